#pragma once
// The indentation and save settings of the user's Cursor or VS Code, for the built-in editor.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace velquist::workspace {

struct EditorSettings {
  std::uint32_t tab_size = 4;
  bool insert_spaces = true;
  bool word_wrap = false;
  bool trim_trailing_whitespace = false;
  bool insert_final_newline = false;
  std::string detected_from = "none";
};

Json to_json(const EditorSettings& settings);

// Strict JSON with the four members the editor honours; nullopt when the text is not such a
// settings file (syntax, a member of the wrong type, a member given twice).
std::optional<EditorSettings> parse_editor_settings(std::string_view text);

EditorSettings detect_editor_settings();

}  // namespace velquist::workspace
