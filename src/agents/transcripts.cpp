/*
 * Works out where a CLI keeps its conversations, lists the transcript files in such a folder and
 * reads the conversation id out of one. The overloads that take a CLI name look up its row and
 * pass the row's store to the overloads that do the work. Lookups ask the CLI's environment before
 * this process's own. No state is kept between calls, and file errors come back as an empty or
 * partial result rather than an exception.
 */
#include "agents/transcripts.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "agents/cli_table.h"
#include "agents/opencode_sessions.h"
#include "agents/tool_summary.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace velquist::agents {

namespace fs = std::filesystem;

namespace {

// The CLI's view of a variable: its own environment first, then ours; empty counts as unset.
std::optional<std::string> env_value(const platform::EnvMap& env, const char* key) {
  // An empty entry ends the search instead of falling through: CODEX_HOME="" in the CLI's
  // environment hides a value set in ours.
  if (auto it = env.find(key); it != env.end()) {
    if (it->second.empty()) return std::nullopt;
    return it->second;
  }
  if (const char* ours = std::getenv(key); ours != nullptr && *ours != '\0') return std::string(ours);
  return std::nullopt;
}

std::optional<fs::path> home_of(const platform::EnvMap& env) {
  if (auto home = env_value(env, "HOME")) return fs::path(*home);
  return platform::home_dir();
}

// UTF-16 code units of the text, decoded leniently: a byte that starts no valid sequence
// counts as one unit, as a replacement character would.
std::u16string utf16_units(const std::string& text) {
  std::u16string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = bytes[i];
    // Unless a branch below matches, the byte yields one U+FFFD and the loop moves on by one, so
    // bad input cannot stall it.
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    // The bounds test comes first, so a sequence cut off at the end of the text is never read past
    // its last byte.
    auto cont = [&](std::size_t k) { return i + k < n && (bytes[i + k] & 0xC0) == 0x80; };
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0 && cont(1)) {
      cp = ((b & 0x1Fu) << 6) | (bytes[i + 1] & 0x3Fu);
      len = 2;
    } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
      cp = ((b & 0x0Fu) << 12) | ((bytes[i + 1] & 0x3Fu) << 6) | (bytes[i + 2] & 0x3Fu);
      len = 3;
    } else if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
      cp = ((b & 0x07u) << 18) | ((bytes[i + 1] & 0x3Fu) << 12) | ((bytes[i + 2] & 0x3Fu) << 6) |
           (bytes[i + 3] & 0x3Fu);
      len = 4;
    }
    i += len;
    // Above U+FFFF a character takes two units: U+1F600 leaves 0xF600, which splits into 0xD83D
    // and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Digits come out lowest first and are put in front: 1295 gives "z", then "zz". Zero needs its own
// case because the loop would leave the text empty.
std::string base36(std::uint64_t value) {
  if (value == 0) return "0";
  std::string out;
  while (value > 0) {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
    value /= 36;
  }
  return out;
}

// The pointer leads into the object's own string, so it is valid only while that object lives
// unchanged. Null covers a non-object, a missing key and a value that is not a string.
const std::string* text_of(const JsonValue& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

// Works on units rather than bytes, since the count decides the number of dashes: "/srv/é" becomes
// "-srv--", with one dash for the two-byte letter.
std::string claude_project_folder_name(const std::string& path) {
  constexpr std::size_t kLongest = 200;
  const std::u16string units = utf16_units(path);
  std::string out;
  out.reserve(units.size());
  for (char16_t u : units) {
    const bool keep = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
    out += keep ? static_cast<char>(u) : '-';
  }
  if (out.size() <= kLongest) return out;
  // The 32-bit "h * 31 + unit" hash of the path, its magnitude in base 36.
  std::int32_t hash = 0;
  for (char16_t u : units) {
    // Multiplies unsigned so that overflow wraps modulo 2^32, where signed overflow would be
    // undefined. The units "ab" give 97 * 31 + 98 = 3105.
    hash = static_cast<std::int32_t>(static_cast<std::uint32_t>(hash) * 31u + static_cast<std::uint32_t>(u));
  }
  // Widened before negating, because the magnitude of the lowest hash, 2147483648, does not fit in
  // 32 bits.
  const auto magnitude = static_cast<std::uint64_t>(hash < 0 ? -static_cast<std::int64_t>(hash) : hash);
  return out.substr(0, kLongest) + "-" + base36(magnitude);
}

std::optional<fs::path> codex_sessions_root(const platform::EnvMap& env) {
  if (auto given = env_value(env, "CODEX_HOME")) return fs::path(*given) / "sessions";
  auto home = home_of(env);
  if (!home) return std::nullopt;
  return *home / ".codex" / "sessions";
}

std::optional<fs::path> transcript_dir_for_cli(const std::string& agent_cli, const std::string& worktree_path,
                                               const platform::EnvMap& env) {
  const CliRow* row = find_cli_row(agent_cli);
  return row ? transcript_dir(row->transcripts, worktree_path, env) : std::nullopt;
}

std::optional<fs::path> transcript_dir(std::optional<TranscriptStore> store, const std::string& worktree_path,
                                       const platform::EnvMap& env) {
  if (!store) return std::nullopt;
  if (*store == TranscriptStore::ClaudeProjects) {
    std::optional<fs::path> config;
    if (auto given = env_value(env, "CLAUDE_CONFIG_DIR")) {
      config = fs::path(*given);
    } else if (auto home = home_of(env)) {
      config = *home / ".claude";
    }
    if (!config) return std::nullopt;
    // The path text is used exactly as passed: "/a" and "/a/" lead to different folder names.
    return *config / "projects" / claude_project_folder_name(worktree_path);
  }
  if (*store == TranscriptStore::OpencodeDatabase) return opencode_data_dir(env);
  auto root = codex_sessions_root(env);
  if (!root) return std::nullopt;
  // The day is fixed at the moment of the call, so a result kept past midnight still names the
  // previous day's folder.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return *root / fmt::format("{:%Y}", local) / fmt::format("{:%m}", local) / fmt::format("{:%d}", local);
}

bool is_transcript_file(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".jsonl" is refused, "a.b.jsonl"
  // accepted.
  if (dot == std::string::npos || dot == 0) return false;
  return name.substr(dot + 1) == "jsonl";
}

// Looks at this one folder, not below it. A folder that cannot be opened gives an empty set, and
// an error midway ends the walk with the entries gathered so far.
std::set<fs::path> snapshot_dir_entries(const fs::path& dir) {
  std::set<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_transcript_file(it->path())) out.insert(it->path());
  }
  return out;
}

std::optional<SessionRecord> read_session_record(const fs::path& file, const std::string& agent_cli) {
  const CliRow* row = find_cli_row(agent_cli);
  return row ? read_session_record(file, row->transcripts) : std::nullopt;
}

std::optional<SessionRecord> read_session_record(const fs::path& file, std::optional<TranscriptStore> store) {
  // An absent store compares unequal to both values, so it returns nothing here just as the
  // opencode database does.
  const bool claude = store == TranscriptStore::ClaudeProjects;
  if (!claude && store != TranscriptStore::CodexRollouts) return std::nullopt;
  auto text = platform::read_file(file);
  if (!text || text->empty()) return std::nullopt;
  std::optional<SessionRecord> out;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // A last line without its line feed may still be being written.
    if (end == std::string_view::npos && claude) break;
    std::string_view line = rest.substr(0, end);
    // Only codex reaches this without a line feed; a half-written first line then fails to parse
    // and yields nothing.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!platform::is_valid_utf8(line)) break;
    // The last argument turns exceptions off: a malformed line becomes a discarded value, tested
    // below.
    JsonValue record = JsonValue::parse(line, nullptr, false);
    if (!claude) {
      // codex names its conversation in the rollout's first record only.
      if (record.is_discarded() || !record.is_object()) return std::nullopt;
      const std::string* type = text_of(record, "type");
      if (type == nullptr || *type != "session_meta") return std::nullopt;
      auto payload = record.find("payload");
      // The fields are read from "payload" when that is an object, otherwise from the record
      // itself.
      const JsonValue* meta = payload != record.end() && payload->is_object() ? &*payload : &record;
      const std::string* id = text_of(*meta, "id");
      if (id == nullptr) return std::nullopt;
      SessionRecord found{*id, std::nullopt};
      if (const auto* cwd = text_of(*meta, "cwd")) found.cwd = *cwd;
      return found;
    }
    // A bad claude line is skipped and the search goes on, whereas a bad first codex record ends
    // it.
    if (record.is_discarded() || !record.is_object()) continue;
    // The first id found stays; later records are read only for the working folder.
    if (!out) {
      const std::string* id = text_of(record, "sessionId");
      if (id == nullptr) {
        const std::string* type = text_of(record, "type");
        const std::string* subtype = text_of(record, "subtype");
        if (type && *type == "system" && subtype && *subtype == "init") id = text_of(record, "session_id");
      }
      if (id != nullptr) out = SessionRecord{*id, std::nullopt};
    }
    // A "cwd" counts only from the record that gave the id onwards. If none follows, the id is
    // returned without a folder.
    if (out) {
      if (const auto* cwd = text_of(record, "cwd")) {
        out->cwd = *cwd;
        break;
      }
    }
  }
  return out;
}

bool same_folder(const std::string& a, const std::string& b) {
  std::error_code ec;
  // Compares the folders themselves, so a symbolic link matches its target. When a folder does not
  // exist this fails, and the texts decide below.
  if (fs::equivalent(a, b, ec) && !ec) return true;
  auto normal = [](const std::string& p) {
    fs::path n = fs::path(p).lexically_normal();
    // A trailing slash leaves an empty file name, which would make equal folders differ:
    // "/srv/x/../app/" normalises to "/srv/app/" and then loses its slash. The root keeps its own.
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
  };
  return normal(a) == normal(b);
}

}  // namespace velquist::agents
