#include "agents/transcripts.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <system_error>

#include "agents/tool_summary.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace velquist::agents {

namespace fs = std::filesystem;

std::string encode_worktree_path(const std::string& path) {
  std::string out;
  out.reserve(path.size() * 3);
  for (unsigned char c : path) {
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::optional<fs::path> transcript_dir_for_cli(const std::string& agent_cli,
                                               const std::string& worktree_path) {
  if (agent_cli != "claude" && agent_cli != "codex") return std::nullopt;
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  if (agent_cli == "claude") return *home / ".claude" / "projects" / encode_worktree_path(worktree_path);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return *home / ".codex" / "sessions" / fmt::format("{:%Y}", local) / fmt::format("{:%m}", local) /
         fmt::format("{:%d}", local);
}

bool is_transcript_file(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.substr(dot + 1) == "jsonl";
}

std::set<fs::path> snapshot_dir_entries(const fs::path& dir) {
  std::set<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_transcript_file(it->path())) out.insert(it->path());
  }
  return out;
}

std::optional<SessionRecord> read_session_record(const fs::path& file, const std::string& agent_cli) {
  auto text = platform::read_file(file);
  if (!text || text->empty()) return std::nullopt;
  std::string_view line(*text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!platform::is_valid_utf8(line)) return std::nullopt;
  JsonValue record = JsonValue::parse(line, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  auto text_of = [](const JsonValue& object, const char* key) -> const std::string* {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* type = text_of(record, "type");
  const std::string* id = nullptr;
  if (agent_cli == "claude") {
    const std::string* subtype = text_of(record, "subtype");
    if (type && *type == "system" && subtype && *subtype == "init") id = text_of(record, "session_id");
  } else if (agent_cli == "codex") {
    if (type && *type == "session_meta") id = text_of(record, "id");
  }
  if (id == nullptr) return std::nullopt;
  SessionRecord out{*id, std::nullopt};
  if (const auto* cwd = text_of(record, "cwd")) {
    out.cwd = *cwd;
  } else if (auto payload = record.find("payload"); payload != record.end() && payload->is_object()) {
    if (const auto* nested = text_of(*payload, "cwd")) out.cwd = *nested;
  }
  return out;
}

bool same_folder(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec) && !ec) return true;
  auto normal = [](const std::string& p) {
    fs::path n = fs::path(p).lexically_normal();
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
  };
  return normal(a) == normal(b);
}

}  // namespace velquist::agents
