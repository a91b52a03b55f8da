/*
 * Picks the editor's settings from the first usable file among the Cursor and VS Code locations.
 * Detection walks an ordered candidate list, reads each file and hands its text to the parser. A
 * file that cannot be read or that the parser rejects is passed over whole, so values from two
 * files are never mixed. The parser knows nothing of where the text came from; detection adds the
 * label of the accepted candidate afterwards.
 */
#include "workspace/editor_settings.h"

#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

#include "platform/paths.h"
#include "platform/utf8.h"
#include "workspace/file_io.h"

namespace velquist::workspace {

namespace fs = std::filesystem;

namespace {

// Serves the duplicate check alone; the parser spells the names again at each lookup, so a new
// member belongs in both places.
constexpr std::array<std::string_view, 4> kMembers = {
    "editor.tabSize", "editor.insertSpaces", "files.trimTrailingWhitespace", "files.insertFinalNewline"};

// An absent or null member leaves `into` at its default and counts as success; false means a value
// of another type.
bool read_bool(const Json& object, std::string_view key, bool& into) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  into = it->get<bool>();
  return true;
}

struct Candidate {
  fs::path path;
  const char* label;
};

// The order is the precedence: the Library paths come before the config ones, and Cursor before VS
// Code in each pair.
std::vector<Candidate> candidates() {
  std::vector<Candidate> list;
  if (auto home = platform::home_dir()) {
    const auto support = *home / "Library" / "Application Support";
    list.push_back({support / "Cursor" / "User" / "settings.json", "cursor"});
    list.push_back({support / "Code" / "User" / "settings.json", "vscode"});
  }
  // Where both editors keep their settings on Linux.
  const auto config = platform::config_home();
  if (!config.empty()) {
    list.push_back({config / "Cursor" / "User" / "settings.json", "cursor"});
    list.push_back({config / "Code" / "User" / "settings.json", "vscode"});
  }
  return list;
}

}  // namespace

Json to_json(const EditorSettings& s) {
  return Json{{"tabSize", s.tab_size},
              {"insertSpaces", s.insert_spaces},
              {"wordWrap", s.word_wrap},
              {"trimTrailingWhitespace", s.trim_trailing_whitespace},
              {"insertFinalNewline", s.insert_final_newline},
              {"detectedFrom", s.detected_from}};
}

std::optional<EditorSettings> parse_editor_settings(std::string_view text) {
  std::map<std::string, int, std::less<>> seen;
  bool repeated = false;
  // Repeats are counted during the parse because the finished object holds one value per key.
  // Depth 1 limits this to the outermost object, so the same name inside a nested object is no
  // repeat.
  const auto track = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (auto member : kMembers) {
        if (key == member && ++seen[key] > 1) repeated = true;
      }
    }
    return true;
  };
  // No comments and no trailing commas: the file must be strict JSON.
  const Json parsed = Json::parse(text.begin(), text.end(), track, false, false);
  if (parsed.is_discarded() || !parsed.is_object() || repeated) return std::nullopt;

  EditorSettings settings;
  if (const auto tab = parsed.find("editor.tabSize"); tab != parsed.end() && !tab->is_null()) {
    if (!tab->is_number_integer()) return std::nullopt;
    // The range is checked before narrowing: 4294967295 fits, while 4294967296 would wrap to 0 and
    // instead rejects the file.
    if (tab->is_number_unsigned()) {
      const auto value = tab->get<std::uint64_t>();
      if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      settings.tab_size = static_cast<std::uint32_t>(value);
    } else {
      const auto value = tab->get<std::int64_t>();
      if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      settings.tab_size = static_cast<std::uint32_t>(value);
    }
  }
  if (!read_bool(parsed, "editor.insertSpaces", settings.insert_spaces) ||
      !read_bool(parsed, "files.trimTrailingWhitespace", settings.trim_trailing_whitespace) ||
      !read_bool(parsed, "files.insertFinalNewline", settings.insert_final_newline)) {
    return std::nullopt;
  }
  return settings;
}

EditorSettings detect_editor_settings() {
  for (const auto& candidate : candidates()) {
    auto text = read_utf8_file(candidate.path);
    if (!text) continue;
    auto settings = parse_editor_settings(*text);
    if (!settings) continue;
    settings->detected_from = candidate.label;
    return *settings;
  }
  // With no usable file the defaults stand, and detected_from stays "none".
  return EditorSettings{};
}

}  // namespace velquist::workspace
