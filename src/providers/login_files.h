#pragma once
// The agent CLIs' own login files, read to tell whether each CLI holds a sign-in. Nothing is
// started, sent or written; the records carry addresses, names and ids, never a token.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::providers {

struct ClaudeLoginStatus {
  bool detected = false;
  std::optional<std::string> email;
  std::optional<std::string> org_name;
};
struct CodexLoginStatus {
  bool detected = false;
  std::optional<std::string> email;
  std::optional<std::string> account_id;
};
struct CursorLoginStatus {
  bool detected = false;
  std::optional<std::string> email;
};
struct OpencodeLoginStatus {
  bool detected = false;
  std::optional<std::string> email;
  std::optional<std::string> provider;
};

Json to_json(const ClaudeLoginStatus& status);    // {detected, email, orgName}
Json to_json(const CodexLoginStatus& status);     // {detected, email, account_id}
Json to_json(const CursorLoginStatus& status);    // {detected, email}
Json to_json(const OpencodeLoginStatus& status);  // {detected, email, provider}

// Claude Code's ".claude.json", as far as we read it.
struct ClaudeJson {
  bool signed_in = false;  // `oauthAccount` present
  std::optional<std::string> email;
  std::optional<std::string> org_name;
};
// Codex's "auth.json".
struct CodexAuthJson {
  bool signed_in = false;  // `tokens` present
  std::optional<std::string> id_token;
  std::optional<std::string> account_id;
};
// The Cursor agent CLI's "cli-config.json".
struct CursorCliConfig {
  std::optional<std::string> email;
  bool has_access_token = false;
  bool has_auth_info = false;
  std::optional<std::string> auth_email;
  bool has_auth_id = false;
};

// Strict readers: one UTF-8 JSON object, no BOM, no trailing text, no key twice, named keys
// of the right type (null counts as absent).
Result<ClaudeJson> parse_claude_json(std::string_view text);
Result<CodexAuthJson> parse_codex_auth_json(std::string_view text);
Result<CursorCliConfig> parse_cursor_cli_config(std::string_view text);
CursorLoginStatus cursor_decision(const CursorCliConfig& config);

ClaudeLoginStatus claude_status_of(const ClaudeJson& file);
CodexLoginStatus codex_status_of(const CodexAuthJson& file);

// The four readers, on the user's home folder (nullopt: no home, so no login).
ClaudeLoginStatus read_claude_login(const std::optional<std::filesystem::path>& home);
CodexLoginStatus read_codex_login(const std::optional<std::filesystem::path>& home);
CursorLoginStatus read_cursor_login(const std::optional<std::filesystem::path>& home);
OpencodeLoginStatus read_opencode_login(const std::optional<std::filesystem::path>& home);
// One OpenCode "auth.json" text; nullopt when it yields no login.
std::optional<OpencodeLoginStatus> opencode_login_from_text(std::string_view text);

// The commands: the readers on the current user's home folder.
ClaudeLoginStatus detect_claude_login();
CodexLoginStatus detect_codex_login();
CursorLoginStatus detect_cursor_login();
OpencodeLoginStatus detect_opencode_login();

}  // namespace velquist::providers
