#include "agents/transcript_reader.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "agents/session_event.h"
#include "agents/transcripts.h"
#include "platform/errno_text.h"
#include "platform/utf8.h"

namespace velquist::agents {

namespace {

namespace fs = std::filesystem;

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

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

std::optional<fs::path> find_transcript_file(const std::string& cli, const std::string& worktree_path,
                                             const std::string& cli_session_id) {
  auto dir = transcript_dir_for_cli(cli, worktree_path);
  if (!dir) return std::nullopt;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_transcript_file(it->path())) continue;
    if (auto id = read_session_id(it->path(), cli); id && *id == cli_session_id) return it->path();
  }
  return std::nullopt;
}

std::vector<TranscriptAction> parse_claude_transcript_line(const JsonValue& line) {
  std::vector<TranscriptAction> out;
  const std::string* type = text_at(line, "type");
  if (type == nullptr || *type != "assistant") return out;
  auto message = line.find("message");
  if (message == line.end() || !message->is_object()) return out;
  auto content = message->find("content");
  if (content == message->end() || !content->is_array()) return out;
  const std::uint64_t now = now_millis();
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

std::vector<TranscriptAction> parse_codex_transcript_line(const JsonValue& line) {
  const std::string* type = text_at(line, "type");
  if (type == nullptr || *type != "item.completed") return {};
  auto item = line.find("item");
  if (item == line.end()) return {};
  const std::string* item_type = text_at(*item, "type");
  if (item_type == nullptr || *item_type != "command_execution") return {};
  const std::string* command = text_at(*item, "command");
  return {TranscriptAction{"tool_call", command ? shorten_text(*command) : "", "Bash", std::nullopt,
                           now_millis()}};
}

Result<Json> read_transcript_actions(const std::string& cli, const std::string& worktree_path,
                                     const std::string& cli_session_id, std::uint64_t offset) {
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
  if (length <= offset) return Json::array({std::move(actions), offset});
  if (::fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
    return failf("Failed to seek: {}", platform::errno_text(errno));
  }
  std::setvbuf(file.get(), nullptr, _IOFBF, 8192);

  char* raw = nullptr;
  std::size_t capacity = 0;
  for (;;) {
    const ssize_t got = ::getline(&raw, &capacity, file.get());
    if (got <= 0) break;
    const std::string_view bytes(raw, static_cast<std::size_t>(got));
    if (!platform::is_valid_utf8(bytes)) {
      fmt::print(stderr, "[transcript_reader] read error: stream did not contain valid UTF-8\n");
      std::fflush(stderr);
      break;
    }
    const std::string_view line = platform::trim(bytes);
    if (line.empty()) continue;
    JsonValue value = JsonValue::parse(line, nullptr, false);
    if (value.is_discarded()) continue;
    auto found = cli == "claude"  ? parse_claude_transcript_line(value)
                 : cli == "codex" ? parse_codex_transcript_line(value)
                                  : std::vector<TranscriptAction>{};
    for (const auto& action : found) actions.push_back(to_json(action));
  }
  std::free(raw);
  const off_t position = ::ftello(file.get());
  const std::uint64_t next = position < 0 ? length : static_cast<std::uint64_t>(position);
  return Json::array({std::move(actions), next});
}

}  // namespace velquist::agents
