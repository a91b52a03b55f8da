/*
 * Reads opencode's SQLite database to find its sessions and to turn the stored parts of a session
 * into transcript actions. A caller can take the known session ids first, and later ask
 * new_opencode_session for one in a folder that is not among them. opencode_actions then reads
 * that session's parts from an offset and returns the offset to pass next time, so repeated calls
 * continue where the last one stopped. Each call opens its own connection, and no state is kept
 * between calls.
 */
#include "agents/opencode_sessions.h"

#include <cstdlib>
#include <system_error>

#include "agents/session_event.h"
#include "db/sqlite.h"
#include "platform/paths.h"

namespace velquist::agents {

namespace fs = std::filesystem;

namespace {

// The pointer refers into `object`, so it is valid only while that value lives unchanged. Null
// covers a non-object, a missing key and a non-string value alike.
const std::string* text_in(const JsonValue& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// An entry in `env` wins over the process environment even when it is empty: XDG_DATA_HOME=""
// there counts as unset and hides a value this process has.
std::optional<std::string> variable(const platform::EnvMap& env, const char* key) {
  if (auto it = env.find(key); it != env.end()) {
    return it->second.empty() ? std::nullopt : std::optional<std::string>(it->second);
  }
  if (const char* ours = std::getenv(key); ours != nullptr && *ours != '\0') return std::string(ours);
  return std::nullopt;
}

// Read-only and never creating: a database opencode has not made yet is simply not there.
Result<std::optional<db::Connection>> open_database(const fs::path& database) {
  // The error_code overload does not throw; a path that cannot be examined is treated like an
  // absent database.
  std::error_code ec;
  if (!fs::is_regular_file(database, ec)) return std::optional<db::Connection>();
  VQ_TRY(auto connection, db::Connection::open(database, SQLITE_OPEN_READONLY));
  return std::optional<db::Connection>(std::move(connection));
}

// The names the rest of the system (tool labels, learning topics) knows these tools by.
std::string tool_name_of(const std::string& tool) {
  // Names not listed pass through unchanged, so "patch" stays lower case and is matched that way
  // in opencode_part_action.
  static const std::pair<const char*, const char*> kKnown[] = {
      {"bash", "Bash"}, {"read", "Read"}, {"write", "Write"}, {"edit", "Edit"},
      {"glob", "Glob"}, {"grep", "Grep"}, {"list", "LS"},     {"multiedit", "MultiEdit"}};
  for (const auto& [theirs, ours] : kKnown) {
    if (tool == theirs) return ours;
  }
  return tool;
}

}  // namespace

std::optional<fs::path> opencode_data_dir(const platform::EnvMap& env) {
  if (auto data = variable(env, "XDG_DATA_HOME")) return fs::path(*data) / "opencode";
  std::optional<fs::path> home;
  if (auto given = variable(env, "HOME")) home = fs::path(*given);
  if (!home) home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / "opencode";
}

// Lists top-level sessions, oldest first; those with a parent are left out. new_opencode_session
// relies on this order. A missing database gives an empty list, not an error.
Result<std::vector<OpencodeSession>> opencode_sessions(const fs::path& database) {
  std::vector<OpencodeSession> out;
  VQ_TRY(auto connection, open_database(database));
  if (!connection) return out;
  VQ_TRY(auto select, connection->prepare("SELECT id, directory FROM session WHERE parent_id IS NULL "
                                          "ORDER BY time_created, id"));
  for (;;) {
    VQ_TRY(bool row, select.step());
    if (!row) break;
    out.push_back({select.column_text(0), select.column_text(1)});
  }
  return out;
}

// A failed read gives the empty set, the same as a database without sessions.
std::set<std::string> opencode_session_ids(const fs::path& database) {
  std::set<std::string> out;
  if (auto sessions = opencode_sessions(database)) {
    for (const auto& session : *sessions) out.insert(session.id);
  }
  return out;
}

std::optional<std::string> new_opencode_session(const fs::path& database, const std::string& directory,
                                                const std::set<std::string>& known) {
  auto sessions = opencode_sessions(database);
  if (!sessions) return std::nullopt;
  // A trailing "/" on either side names the same folder.
  auto folder_of = [](const std::string& path) {
    // The comparison is purely lexical and does not resolve symlinks. "/a/b/" has no file name
    // after normalizing, so its parent "/a/b" is used, which equals the form of "/a/b" itself.
    fs::path p = fs::path(path).lexically_normal();
    return p.has_filename() ? p : p.parent_path();
  };
  const fs::path folder = folder_of(directory);
  // Walks from the back so that the newest unknown session in the folder wins when there are
  // several.
  for (auto it = sessions->rbegin(); it != sessions->rend(); ++it) {
    if (!known.contains(it->id) && folder_of(it->directory) == folder) return it->id;
  }
  return std::nullopt;
}

// Answers only for tool parts that have ended, by completion or error; a part still in progress
// gives nullopt.
std::optional<TranscriptAction> opencode_part_action(const JsonValue& part) {
  const std::string* type = text_in(part, "type");
  if (type == nullptr || *type != "tool") return std::nullopt;
  auto state = part.find("state");
  if (state == part.end() || !state->is_object()) return std::nullopt;
  const std::string* status = text_in(*state, "status");
  if (status == nullptr || (*status != "completed" && *status != "error")) return std::nullopt;
  const std::string* tool = text_in(part, "tool");
  const std::string name = tool_name_of(tool ? *tool : "unknown");
  // A null value stands in for a missing input, so text_in finds no keys in it and the steps below
  // need no separate check.
  static const JsonValue none;
  auto input_it = state->find("input");
  const JsonValue& input = input_it != state->end() ? *input_it : none;
  std::optional<std::string> path;
  for (const char* key : {"filePath", "path"}) {
    if (const auto* p = text_in(input, key)) {
      path = *p;
      break;
    }
  }
  // The time is when the part is read here, not when the tool ran.
  TranscriptAction action{"tool_call", "", name, path, now_millis()};
  // File changes carry the tool name as content and keep the path in its own field. Other calls
  // show the first detail found: a grep with both path and pattern shows the path, and one with
  // none of these keys keeps empty content.
  if (name == "Write" || name == "Edit" || name == "MultiEdit" || name == "patch") {
    action.event_type = "file_change";
    action.content = name;
  } else if (path) {
    action.content = *path;
  } else if (const auto* pattern = text_in(input, "pattern")) {
    action.content = *pattern;
  } else if (const auto* command = text_in(input, "command")) {
    action.content = shorten_text(*command);
  } else if (const auto* url = text_in(input, "url")) {
    action.content = *url;
  }
  return action;
}

// The offset counts rows of `part`, not bytes or actions. From offset 5, a finished tool, a text
// part and a running tool give one action and the new offset 7.
Result<std::pair<std::vector<TranscriptAction>, std::uint64_t>> opencode_actions(
    const fs::path& database, const std::string& session_id, std::uint64_t offset) {
  std::pair<std::vector<TranscriptAction>, std::uint64_t> out{{}, offset};
  VQ_TRY(auto connection, open_database(database));
  if (!connection) return fail("Transcript file not found");
  // Tells an unknown session, which is an error, from a known one with no further parts, which
  // returns an empty list and the same offset.
  VQ_TRY(auto known, connection->prepare("SELECT 1 FROM session WHERE id = ?1"));
  VQ_CHECK(known.bind_text(1, session_id));
  VQ_TRY(bool found, known.step());
  if (!found) return fail("Transcript file not found");
  // SQLite accepts OFFSET only after a LIMIT, and -1 means no limit. The fixed order by id is what
  // lets a row count serve as a position.
  VQ_TRY(auto select, connection->prepare("SELECT data FROM part WHERE session_id = ?1 ORDER BY id "
                                          "LIMIT -1 OFFSET ?2"));
  VQ_CHECK(select.bind_text(1, session_id));
  VQ_CHECK(select.bind_int64(2, static_cast<std::int64_t>(offset)));
  for (;;) {
    VQ_TRY(bool row, select.step());
    if (!row) break;
    // Parsing without exceptions marks malformed text as discarded; such a row yields no action
    // but is still counted, so it cannot hold up later reads.
    JsonValue part = JsonValue::parse(select.column_text(0), nullptr, false);
    if (!part.is_discarded()) {
      const std::string* type = text_in(part, "type");
      const auto state = part.is_object() ? part.find("state") : part.end();
      const std::string* status = state != part.end() ? text_in(*state, "status") : nullptr;
      // Stops before counting an unfinished tool, so the next call starts at that row and reports
      // it once it has ended. Later parts wait behind it, which keeps the actions in order.
      if (type && *type == "tool" && status && (*status == "pending" || *status == "running")) break;
      if (auto action = opencode_part_action(part)) out.first.push_back(std::move(*action));
    }
    ++out.second;
  }
  return out;
}

}  // namespace velquist::agents
