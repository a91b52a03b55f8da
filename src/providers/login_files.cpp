/*
 * Tells whether the Claude, Codex, Cursor and OpenCode CLIs hold a sign-in by reading their login
 * files. For the first three, a strict parser turns the file's text into a small record, and a
 * decision function turns the record into a status. OpenCode's file is instead searched leniently
 * by opencode_login_from_text for a usable credential. A missing home, file or login ends as
 * detected false, not as an error.
 */
#include "providers/login_files.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strict_json.h"
#include "platform/utf8.h"
#include "providers/base64url.h"

namespace velquist::providers {

namespace fs = std::filesystem;
using platform::optional_object;
using platform::optional_string;

namespace {

Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

bool blank(std::string_view text) {
  return platform::trim(text).empty();
}

// Valid JSON is not enough: a top-level array or string is refused here, so the parsers can look
// up keys straight away.
Result<Json> read_record_file(std::string_view text) {
  VQ_TRY(Json doc, platform::parse_strict_json(text));
  VQ_CHECK(platform::expect_object(doc, "an object"));
  return doc;
}

std::optional<std::string> read_text(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The first non-blank string among an OpenCode provider entry's credential keys.
bool has_credential(const Json& entry) {
  // Non-string and blank values are passed over, so {"token": " ", "key": "abc"} still counts.
  for (const char* key : {"token", "access", "key", "access_token", "api_key"}) {
    auto it = entry.find(key);
    if (it != entry.end() && it->is_string() && !blank(it->get_ref<const std::string&>())) return true;
  }
  return false;
}

// The lenient counterpart of optional_string: a value of the wrong type counts as absent instead
// of failing the whole file.
std::optional<std::string> string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Json to_json(const ClaudeLoginStatus& status) {
  Json out = Json::object();
  out["detected"] = status.detected;
  out["email"] = nullable(status.email);
  out["orgName"] = nullable(status.org_name);
  return out;
}

Json to_json(const CodexLoginStatus& status) {
  Json out = Json::object();
  out["detected"] = status.detected;
  out["email"] = nullable(status.email);
  out["account_id"] = nullable(status.account_id);
  return out;
}

Json to_json(const CursorLoginStatus& status) {
  Json out = Json::object();
  out["detected"] = status.detected;
  out["email"] = nullable(status.email);
  return out;
}

Json to_json(const OpencodeLoginStatus& status) {
  Json out = Json::object();
  out["detected"] = status.detected;
  out["email"] = nullable(status.email);
  out["provider"] = nullable(status.provider);
  return out;
}

// An empty oauthAccount object still means signed in, with no email or name. A wrong type in a key
// read here fails the parse, and read_claude_login then reports no login.
Result<ClaudeJson> parse_claude_json(std::string_view text) {
  VQ_TRY(Json doc, read_record_file(text));
  // account points into doc, so doc must stay alive and unchanged while the fields are read.
  VQ_TRY(const Json* account, optional_object(doc, "oauthAccount"));
  ClaudeJson file;
  if (account == nullptr) return file;
  file.signed_in = true;
  VQ_TRY(file.email, optional_string(*account, "emailAddress"));
  VQ_TRY(file.org_name, optional_string(*account, "organizationName"));
  return file;
}

Result<CodexAuthJson> parse_codex_auth_json(std::string_view text) {
  VQ_TRY(Json doc, read_record_file(text));
  VQ_TRY(const Json* tokens, optional_object(doc, "tokens"));
  CodexAuthJson file;
  if (tokens == nullptr) return file;
  file.signed_in = true;
  VQ_TRY(file.id_token, optional_string(*tokens, "id_token"));
  VQ_TRY(file.account_id, optional_string(*tokens, "account_id"));
  return file;
}

// Records what is present and leaves the judging to cursor_decision. An email of the wrong type
// fails the file even if authInfo alone would prove a login.
Result<CursorCliConfig> parse_cursor_cli_config(std::string_view text) {
  VQ_TRY(Json doc, read_record_file(text));
  CursorCliConfig file;
  VQ_TRY(file.email, optional_string(doc, "email"));
  VQ_TRY(auto access_token, optional_string(doc, "accessToken"));
  file.has_access_token = access_token.has_value();
  VQ_TRY(const Json* auth, optional_object(doc, "authInfo"));
  if (auth != nullptr) {
    file.has_auth_info = true;
    VQ_TRY(file.auth_email, optional_string(*auth, "email"));
    VQ_TRY(auto auth_id, optional_string(*auth, "authId"));
    file.has_auth_id = auth_id.has_value();
  }
  return file;
}

CursorLoginStatus cursor_decision(const CursorCliConfig& config) {
  // authInfo goes first, and its email is the one reported: with "a" inside it and "b" at the top,
  // the result is "a". An authInfo with neither email nor authId falls through to the top-level
  // keys.
  if (config.has_auth_info && (config.auth_email || config.has_auth_id)) return {true, config.auth_email};
  if (config.has_access_token || config.email) return {true, config.email};
  return {};
}

ClaudeLoginStatus claude_status_of(const ClaudeJson& file) {
  if (!file.signed_in) return {};
  return {true, file.email, file.org_name};
}

CodexLoginStatus codex_status_of(const CodexAuthJson& file) {
  if (!file.signed_in) return {};
  std::optional<std::string> email;
  // The token serves only to find an email to show; when it yields none, the sign-in still counts.
  if (file.id_token) email = email_from_id_token(*file.id_token);
  return {true, email, file.account_id};
}

ClaudeLoginStatus read_claude_login(const std::optional<fs::path>& home) {
  if (!home) return {};
  auto text = read_text(*home / ".claude.json");
  if (!text) return {};
  auto file = parse_claude_json(*text);
  return file ? claude_status_of(*file) : ClaudeLoginStatus{};
}

CodexLoginStatus read_codex_login(const std::optional<fs::path>& home) {
  if (!home) return {};
  auto text = read_text(*home / ".codex" / "auth.json");
  if (!text) return {};
  auto file = parse_codex_auth_json(*text);
  return file ? codex_status_of(*file) : CodexLoginStatus{};
}

CursorLoginStatus read_cursor_login(const std::optional<fs::path>& home) {
  if (!home) return {};
  auto text = read_text(*home / ".cursor" / "cli-config.json");
  if (!text) return {};
  auto file = parse_cursor_cli_config(*text);
  return file ? cursor_decision(*file) : CursorLoginStatus{};
}

std::optional<OpencodeLoginStatus> opencode_login_from_text(std::string_view text) {
  // OpenCode's file is read leniently: a repeated key keeps its last value.
  auto doc = platform::parse_strict_json(text, {.allow_duplicate_keys = true});
  if (!doc || !doc->is_object()) return std::nullopt;
  const Json& top = *doc;

  auto email = string_member(top, "email");
  auto provider = string_member(top, "provider");
  auto token = string_member(top, "token");
  // A top-level login wins over the per-provider entries. An email is enough without a token, but
  // a blank token alone is not.
  if ((token && !blank(*token)) || email) return OpencodeLoginStatus{true, email, provider};

  // The order sets precedence: when both openai and opencode hold credentials, opencode is
  // reported.
  for (const char* known : {"opencode", "openai", "anthropic", "github-copilot", "openrouter"}) {
    auto it = top.find(known);
    if (it != top.end() && it->is_object() && has_credential(*it)) {
      return OpencodeLoginStatus{true, string_member(*it, "email"), std::string(known)};
    }
  }
  // The remaining names are tried in sorted order, so the answer does not depend on how Json
  // orders its keys: "groq" is reported before "mistral". The known names come round again but
  // have already failed, so they change nothing.
  std::vector<const std::string*> keys;
  for (auto it = top.begin(); it != top.end(); ++it) keys.push_back(&it.key());
  std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
  for (const std::string* key : keys) {
    const Json& entry = top.at(*key);
    if (entry.is_object() && has_credential(entry)) {
      return OpencodeLoginStatus{true, string_member(entry, "email"), *key};
    }
  }
  return std::nullopt;
}

OpencodeLoginStatus read_opencode_login(const std::optional<fs::path>& home) {
  std::vector<fs::path> candidates;
  // XDG_DATA_HOME is tried before the home folder, and is ignored when blank or not valid UTF-8.
  if (const char* xdg = std::getenv("XDG_DATA_HOME");
      xdg != nullptr && platform::is_valid_utf8(xdg) && !blank(xdg)) {
    candidates.push_back(fs::path(xdg) / "opencode" / "auth.json");
  }
  if (home) {
    fs::path candidate = *home / ".local" / "share" / "opencode" / "auth.json";
    // With XDG_DATA_HOME set to the home folder's .local/share, both paths are equal and the file
    // is read once.
    if (candidates.empty() || candidates.back() != candidate) candidates.push_back(std::move(candidate));
  }
  for (const auto& candidate : candidates) {
    auto text = read_text(candidate);
    if (!text) continue;
    // A file without a login does not stop the search; the next candidate still gets its turn.
    if (auto login = opencode_login_from_text(*text)) return *login;
  }
  return {};
}

ClaudeLoginStatus detect_claude_login() {
  return read_claude_login(platform::home_dir());
}
CodexLoginStatus detect_codex_login() {
  return read_codex_login(platform::home_dir());
}
CursorLoginStatus detect_cursor_login() {
  return read_cursor_login(platform::home_dir());
}
OpencodeLoginStatus detect_opencode_login() {
  return read_opencode_login(platform::home_dir());
}

}  // namespace velquist::providers
