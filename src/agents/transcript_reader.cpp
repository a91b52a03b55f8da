/*
 * Finds the transcript of one conversation and reports the tool uses recorded in it from a given
 * offset on. read_transcript_actions chooses the way by the CLI's store: an opencode database is
 * queried directly, while the line-based files are located by find_transcript_file, read from the
 * byte offset and handed line by line to the claude or codex parser. A parser turns one JSON
 * record into zero or more actions, which to_json shapes for the caller. Nothing is remembered
 * between calls, so the caller must keep the returned offset and pass it to the next one.
 */
#include "agents/transcript_reader.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "agents/cli_table.h"
#include "agents/opencode_sessions.h"
#include "agents/session_event.h"
#include "agents/transcripts.h"
#include "platform/errno_text.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace velquist::agents {

namespace {

namespace fs = std::filesystem;

// Anything but an object yields null, including JSON null and the discarded value of a failed
// parse, so callers can ask without checking first. The pointer refers into the object.
const std::string* text_at(const JsonValue& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

Json to_json(const TranscriptAction& a) {
  Json out = Json::object();
  out["eventType"] = a.event_type;
  out["content"] = a.content;
  out["toolName"] = a.tool_name ? Json(*a.tool_name) : Json(nullptr);
  out["filePath"] = a.file_path ? Json(*a.file_path) : Json(nullptr);
  out["timestamp"] = a.timestamp;
  return out;
}

// Lets a unique_ptr own the FILE, so that each early return closes it.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

std::optional<fs::path> find_transcript_file(const std::string& cli, const std::string& worktree_path,
                                             const std::string& cli_session_id) {
  const CliRow* row = find_cli_row(cli);
  if (!row) return std::nullopt;
  const auto store = row->transcripts;
  auto dir = transcript_dir(store, worktree_path);
  if (!dir) return std::nullopt;
  if (store == TranscriptStore::OpencodeDatabase) {
    // One database holds every conversation.
    const fs::path database = *dir / kOpencodeDatabase;
    auto sessions = opencode_sessions(database);
    if (!sessions) return std::nullopt;
    // The database is the answer only if it lists the conversation; an id it does not know ends as
    // "not found", as with the other stores.
    for (const auto& session : *sessions) {
      if (session.id == cli_session_id) return database;
    }
    return std::nullopt;
  }
  // The id recorded in the file decides, not the file's name; the searches by name below only pick
  // candidates.
  auto holds = [&](const fs::path& path) {
    auto record = read_session_record(path, store);
    auto id = record ? std::optional(record->id) : std::nullopt;
    return id && *id == cli_session_id;
  };
  std::error_code ec;
  // Both CLIs name the file after the conversation: claude "<id>.jsonl", codex
  // "rollout-<time>-<id>.jsonl" in the folder of the day it began, which may be any day.
  if (store == TranscriptStore::ClaudeProjects && !cli_session_id.empty()) {
    const fs::path named = *dir / (cli_session_id + ".jsonl");
    if (fs::is_regular_file(named, ec) && holds(named)) return named;
  } else if (store == TranscriptStore::CodexRollouts && !cli_session_id.empty()) {
    const std::string suffix = "-" + cli_session_id + ".jsonl";
    if (auto root = codex_sessions_root()) {
      // Errors land in ec instead of being thrown; one that stops the walk leads on to the plain
      // scan further down.
      fs::recursive_directory_iterator it(*root, fs::directory_options::skip_permission_denied, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        // Entries directly under the root have depth 0, so a file inside three nested folders has
        // depth 3. Folders at depth 4 are still seen but not entered.
        if (it.depth() > 3) it.disable_recursion_pending();
        const std::string name = it->path().filename().string();
        // The order keeps the walk cheap: a file is opened by holds only once its name and type
        // fit.
        if (name.ends_with(suffix) && it->is_regular_file(ec) && holds(it->path())) return it->path();
      }
    }
  }
  // The fallback checks each transcript directly in the folder by its record, whatever its name.
  // An error from the search by name must not carry over into it.
  ec.clear();
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_transcript_file(it->path()) && holds(it->path())) return it->path();
  }
  return std::nullopt;
}

// Only assistant messages count, and in them only the tool_use blocks, so one line may yield
// several actions or none. Missing or mistyped parts lead to an empty result, not an error.
std::vector<TranscriptAction> parse_claude_transcript_line(const JsonValue& line) {
  std::vector<TranscriptAction> out;
  const std::string* type = text_at(line, "type");
  if (type == nullptr || *type != "assistant") return out;
  auto message = line.find("message");
  if (message == line.end() || !message->is_object()) return out;
  auto content = message->find("content");
  if (content == message->end() || !content->is_array()) return out;
  // The timestamp says when the line was read, not when the tool ran, and is the same for all
  // blocks of the line.
  const std::uint64_t now = now_millis();
  // Stands in for a block without input. It is static so that the reference bound to it below
  // stays valid, and text_at finds nothing in it.
  static const JsonValue null_input;
  for (const JsonValue& block : *content) {
    const std::string* block_type = text_at(block, "type");
    if (block_type == nullptr || *block_type != "tool_use") continue;
    const std::string* name_text = text_at(block, "name");
    const std::string name = name_text ? *name_text : "unknown";
    auto input_it = block.find("input");
    const JsonValue& input = input_it != block.end() ? *input_it : null_input;
    std::optional<std::string> path;
    for (const char* key : {"file_path", "notebook_path", "path"}) {
      if (const auto* p = text_at(input, key)) {
        path = *p;
        break;
      }
    }
    TranscriptAction action{"tool_call", "", name, path, now};
    // The content is the detail to show: the tool's name for an edit, else the path, the pattern
    // or the command, in that order. A search with both a path and a pattern therefore shows its
    // path.
    if (name == "Edit" || name == "Write" || name == "NotebookEdit") {
      action.event_type = "file_change";
      action.content = name;
    } else if (path) {
      action.content = *path;
    } else if (const auto* pattern = text_at(input, "pattern")) {
      action.content = *pattern;
    } else if (const auto* command = text_at(input, "command")) {
      action.content = shorten_text(*command);
    }
    out.push_back(std::move(action));
  }
  return out;
}

namespace {

// The command a codex shell call ran, without the "bash -lc" it is wrapped in.
std::string codex_command(const JsonValue& command) {
  if (command.is_string()) return command.get<std::string>();
  if (!command.is_array()) return "";
  std::vector<std::string> words;
  for (const auto& word : command) {
    if (word.is_string()) words.push_back(word.get<std::string>());
  }
  // Example: ["bash", "-lc", "ls -la"] gives "ls -la", and ["git", "status"] gives "git status".
  // Words are joined without quoting, so the result is text to show, not a command to run again.
  if (words.size() == 3 && (words[1] == "-lc" || words[1] == "-c")) return words[2];
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// One file_change per file that an apply_patch text adds, updates or deletes.
std::vector<TranscriptAction> patch_actions(const std::string& patch, std::uint64_t now) {
  // Only the header lines matter and the hunks are passed over: "*** Update File: src/a.cpp" gives
  // one change with the path src/a.cpp. A patch without such a header gives no action at all.
  std::vector<TranscriptAction> out;
  static constexpr std::string_view kHeads[] = {"*** Add File: ", "*** Update File: ", "*** Delete File: "};
  std::string_view rest(patch);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line needs its own case: npos + 1 wraps to 0, which would keep the whole rest and
    // loop forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    for (auto head : kHeads) {
      if (line.starts_with(head)) {
        out.push_back(
            {"file_change", "apply_patch", "apply_patch", std::string(line.substr(head.size())), now});
      }
    }
  }
  return out;
}

}  // namespace

// A recognised call gives one action, except a patch with readable input, which gives one per file
// header. Shell calls are reported as "Bash", whatever the codex tool is called.
std::vector<TranscriptAction> parse_codex_transcript_line(const JsonValue& line) {
  const std::string* type = text_at(line, "type");
  if (type == nullptr) return {};
  const std::uint64_t now = now_millis();
  if (*type == "item.completed") {
    // What `codex exec --json` prints.
    auto item = line.find("item");
    if (item == line.end()) return {};
    const std::string* item_type = text_at(*item, "type");
    if (item_type == nullptr || *item_type != "command_execution") return {};
    // The type found above proves that the item is an object, so find can be used on it.
    auto command = item->find("command");
    return {TranscriptAction{"tool_call", command != item->end() ? shorten_text(codex_command(*command)) : "",
                             "Bash", std::nullopt, now}};
  }
  // The rollout the TUI keeps: the model's calls are its response_item records (their results
  // and the event_msg records that retell them add no call of their own).
  if (*type != "response_item") return {};
  auto payload_it = line.find("payload");
  if (payload_it == line.end() || !payload_it->is_object()) return {};
  const JsonValue& payload = *payload_it;
  const std::string* kind = text_at(payload, "type");
  // May be null; the branches that report a tool by this name fall back to "unknown".
  const std::string* name = text_at(payload, "name");
  if (kind == nullptr) return {};
  if (*kind == "local_shell_call") {
    auto action = payload.find("action");
    std::string command;
    if (action != payload.end() && action->is_object()) {
      if (auto c = action->find("command"); c != action->end()) command = codex_command(*c);
    }
    return {TranscriptAction{"tool_call", shorten_text(command), "Bash", std::nullopt, now}};
  }
  if (*kind == "custom_tool_call") {
    const std::string* input = text_at(payload, "input");
    // A custom call carries the patch as plain text, while a function_call wraps it in its JSON
    // arguments.
    if (name && *name == "apply_patch" && input) return patch_actions(*input, now);
    return {TranscriptAction{"tool_call", "", name ? *name : "unknown", std::nullopt, now}};
  }
  if (*kind != "function_call") return {};
  JsonValue arguments;
  // The arguments are JSON text inside a JSON string, hence the second parse. If it fails, the
  // discarded value is no object, and the checks below treat it like missing arguments.
  if (const std::string* text = text_at(payload, "arguments"))
    arguments = JsonValue::parse(*text, nullptr, false);
  const std::string tool = name ? *name : "unknown";
  if (tool == "apply_patch") {
    // Without a string "input" the call falls through and is reported as an ordinary tool call.
    if (const std::string* input = text_at(arguments, "input")) return patch_actions(*input, now);
  }
  if (tool == "exec_command" || tool == "shell" || tool == "shell_command" || tool == "local_shell") {
    std::string command;
    if (arguments.is_object()) {
      // The first key present decides, whatever its type; codex_command turns a value that is
      // neither string nor array into empty text.
      for (const char* key : {"cmd", "command"}) {
        if (auto c = arguments.find(key); c != arguments.end()) {
          command = codex_command(*c);
          break;
        }
      }
    }
    return {TranscriptAction{"tool_call", shorten_text(command), "Bash", std::nullopt, now}};
  }
  std::optional<std::string> path;
  for (const char* key : {"path", "file_path"}) {
    if (const auto* p = text_at(arguments, key)) {
      path = *p;
      break;
    }
  }
  return {TranscriptAction{"tool_call", path.value_or(""), tool, path, now}};
}

Result<Json> read_transcript_actions(const std::string& cli, const std::string& worktree_path,
                                     const std::string& cli_session_id, std::uint64_t offset) {
  const CliRow* row = find_cli_row(cli);
  // An unknown CLI has no store here and ends below as "Transcript file not found".
  const auto store = row ? row->transcripts : std::nullopt;
  if (store == TranscriptStore::OpencodeDatabase) {
    // The offset counts the conversation's parts, not bytes.
    auto dir = transcript_dir(store, worktree_path);
    if (!dir) return fail("Transcript file not found");
    VQ_TRY(auto read, opencode_actions(*dir / kOpencodeDatabase, cli_session_id, offset));
    Json actions = Json::array();
    for (const auto& action : read.first) actions.push_back(to_json(action));
    return Json::array({std::move(actions), read.second});
  }
  auto path = find_transcript_file(cli, worktree_path, cli_session_id);
  if (!path) return fail("Transcript file not found");
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path->c_str(), "rbe"));
  if (!file) return failf("Failed to open transcript: {}", platform::errno_text(errno));
  struct stat st {};
  if (::fstat(::fileno(file.get()), &st) != 0) {
    return failf("Failed to read file metadata: {}", platform::errno_text(errno));
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  Json actions = Json::array();
  // With nothing new, or a file now shorter than the offset, the caller's offset goes back
  // unchanged.
  if (length <= offset) return Json::array({std::move(actions), offset});
  // The offset should be one that an earlier call returned, or 0; any other value may start in the
  // middle of a line.
  if (::fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
    return failf("Failed to seek: {}", platform::errno_text(errno));
  }
  std::setvbuf(file.get(), nullptr, _IOFBF, 8192);

  // getline allocates this buffer, enlarges it when needed and reuses it for each line, so the
  // views into it hold only until the next call. It is freed once after the loop, which is why the
  // loop is left by break and not by return.
  char* raw = nullptr;
  std::size_t capacity = 0;
  for (;;) {
    const ssize_t got = ::getline(&raw, &capacity, file.get());
    if (got <= 0) break;
    const std::string_view bytes(raw, static_cast<std::size_t>(got));
    // The line is already consumed at this point, so the returned offset lies behind it and the
    // next call goes on after it.
    if (!platform::is_valid_utf8(bytes)) {
      platform::log_line("[transcript_reader] read error: stream did not contain valid UTF-8");
      break;
    }
    const std::string_view line = platform::trim(bytes);
    if (line.empty()) continue;
    JsonValue value = JsonValue::parse(line, nullptr, false);
    // Skipped lines still count towards the offset and are not read again.
    if (value.is_discarded()) continue;
    auto found = store == TranscriptStore::ClaudeProjects  ? parse_claude_transcript_line(value)
                 : store == TranscriptStore::CodexRollouts ? parse_codex_transcript_line(value)
                                                           : std::vector<TranscriptAction>{};
    for (const auto& action : found) actions.push_back(to_json(action));
  }
  std::free(raw);
  // ftello gives the position behind the last consumed line, not how far the buffer has read
  // ahead: from offset 100, lines of 40 and 60 bytes give 200. Should it fail, the size measured
  // at the start is returned.
  const off_t position = ::ftello(file.get());
  const std::uint64_t next = position < 0 ? length : static_cast<std::uint64_t>(position);
  return Json::array({std::move(actions), next});
}

}  // namespace velquist::agents
