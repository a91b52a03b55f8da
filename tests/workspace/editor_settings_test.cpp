// detect_editor_settings: the candidate files in order and the strict reading of each.
#include "workspace/editor_settings.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "workspace/project_tree.h"

namespace velquist::workspace {
namespace {

namespace fs = std::filesystem;
using fixtures::put;

// Runs the parser alone on texts, without files. Unknown members are ignored, even when repeated,
// while a known member that is repeated or has the wrong type refuses the whole text. Null counts
// as not set, so the defaults of 4 and true remain.
TEST(EditorSettingsParse, StrictJsonWithTypedMembers) {
  // Among the refused numbers, 2.0 is not written as an integer and 4294967296 is 2^32, one more
  // than a 32-bit unsigned value can hold.
  const struct {
    const char* text;
    std::optional<std::uint32_t> tab_size;  // nullopt: the file is refused
    bool insert_spaces = true;
  } cases[] = {
      {"{}", 4},
      {R"({"editor.tabSize": 2, "editor.insertSpaces": false, "editor.wordWrap": "on"})", 2, false},
      {R"({"editor.tabSize": null, "editor.insertSpaces": null})", 4},
      {R"({"other": 1, "other": 2})", 4},
      {R"({"editor.tabSize": "2"})", std::nullopt},
      {R"({"editor.tabSize": 2.0})", std::nullopt},
      {R"({"editor.tabSize": -1})", std::nullopt},
      {R"({"editor.tabSize": 4294967296})", std::nullopt},
      {R"({"editor.tabSize": 2, "editor.tabSize": 3})", std::nullopt},
      {R"({"editor.insertSpaces": "yes"})", std::nullopt},
      {"// comment\n{}", std::nullopt},
      {R"({"editor.tabSize": 2,})", std::nullopt},
      {"{} x", std::nullopt},
      {"[]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_editor_settings(c.text);
    ASSERT_EQ(parsed.has_value(), c.tab_size.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->tab_size, *c.tab_size) << c.text;
    EXPECT_EQ(parsed->insert_spaces, c.insert_spaces) << c.text;
    // Holds for the row with "editor.wordWrap": "on" too, so that text does not switch wrapping
    // on.
    EXPECT_FALSE(parsed->word_wrap);
  }
  const auto saving =
      parse_editor_settings(R"({"files.trimTrailingWhitespace":true,"files.insertFinalNewline":true})");
  ASSERT_TRUE(saving);
  EXPECT_TRUE(saving->trim_trailing_whitespace);
  EXPECT_TRUE(saving->insert_final_newline);
}

// Files are added from the lowest priority to the highest, so each new one must take over the
// answer from those already there. Adding them the other way round would leave the result
// unchanged and prove nothing.
TEST(EditorSettingsDetect, CursorThenCodeThenTheLinuxFolders) {
  testing::TempHome home;
  const auto library = home.home() / "Library" / "Application Support";
  const auto xdg = home.config_home();
  // With no candidate present the defaults come back marked "none". Comparing the dumped text also
  // fixes the order of the members.
  EXPECT_EQ(to_json(detect_editor_settings()).dump(),
            R"({"tabSize":4,"insertSpaces":true,"wordWrap":false,"trimTrailingWhitespace":false,)"
            R"("insertFinalNewline":false,"detectedFrom":"none"})");

  put(xdg / "Code" / "User" / "settings.json", R"({"editor.tabSize": 8})");
  EXPECT_EQ(detect_editor_settings().detected_from, "vscode");
  EXPECT_EQ(detect_editor_settings().tab_size, 8u);
  put(xdg / "Cursor" / "User" / "settings.json", R"({"editor.tabSize": 6})");
  EXPECT_EQ(detect_editor_settings().tab_size, 6u);
  EXPECT_EQ(detect_editor_settings().detected_from, "cursor");
  put(library / "Code" / "User" / "settings.json", R"({"editor.tabSize": 3})");
  EXPECT_EQ(detect_editor_settings().tab_size, 3u);
  EXPECT_EQ(detect_editor_settings().detected_from, "vscode");
  // The refused Cursor file is skipped as a whole, so the answer stays 3 from Code in the same
  // folder. Once the file is valid, below, its 2 wins.
  put(library / "Cursor" / "User" / "settings.json", "// a comment\n{\"editor.tabSize\": 2}");
  EXPECT_EQ(detect_editor_settings().tab_size, 3u) << "a malformed file moves on to the next candidate";
  put(library / "Cursor" / "User" / "settings.json", R"({"editor.tabSize": 2})");
  EXPECT_EQ(detect_editor_settings().tab_size, 2u);
  EXPECT_EQ(detect_editor_settings().detected_from, "cursor");
}

}  // namespace
}  // namespace velquist::workspace
