/*
 * Builds the JSON texts that make the agent CLIs call the notify script on their events. Each
 * document function wraps the shell line from hook_command in the nesting of its CLI, then passes
 * the tree to pretty, which turns it into text or a failure. Nothing is written to disk and no
 * state is kept.
 */
#include "hooks/hook_documents.h"

#include "platform/json.h"

namespace velquist::hooks {

namespace {

constexpr std::string_view kCommitText =
    "IMPORTANT: Commit your changes after completing a coherent set of related edits \u2014 not after "
    "individual file changes. Ensure all related files are updated consistently before committing (e.g. "
    "update both function signatures and all call sites together). Use descriptive commit messages. Never "
    "leave work uncommitted for long \u2014 the user relies on regular commits for safety.";

// Starts with a blank line because it is appended directly to kCommitText.
constexpr std::string_view kMonitoringNote =
    "\n\nNote: Dev server error monitoring is active. If you suspect your changes caused build or runtime "
    "errors, ask the user to check the dev server error panel and share any errors with you.";

bool plain_path_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '+' || c == '-';
}

// An empty path is not plain, so it becomes '' and still counts as one shell word.
std::string shell_word(std::string_view path) {
  bool plain = !path.empty();
  for (unsigned char c : path) plain = plain && plain_path_char(c);
  if (plain) return std::string(path);
  std::string quoted = "'";
  for (char c : path) {
    // Single quotes allow no escape inside, so each quote closes the string, adds an escaped quote
    // and reopens it: /a b/it's becomes '/a b/it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

// Keys are inserted in ascending byte order, which is the order the documents are read in.
Json command_hook(const std::filesystem::path& script, std::string_view event) {
  return Json{{"command", hook_command(script, event)}, {"type", "command"}};
}

Json cursor_hook(const std::filesystem::path& script, std::string_view event) {
  return Json::array({Json{{"command", hook_command(script, event)}, {"timeout", 10}, {"type", "command"}}});
}

Result<std::string> pretty(const Json& document) {
  // Two-space indentation, UTF-8 unescaped, no line feed after the final brace.
  try {
    // The strict handler throws on bytes that are not UTF-8 instead of replacing them, which would
    // silently change the script's path.
    return document.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

std::string hook_command(const std::filesystem::path& notify_script, std::string_view event) {
  // The event is appended unquoted, so it must be a single word without shell characters:
  // /x/notify and stop give "/x/notify stop".
  return shell_word(notify_script.native()) + " " + std::string(event);
}

Result<std::string> claude_settings_document(const std::filesystem::path& notify_script,
                                             bool error_monitoring) {
  std::string suffix(kCommitText);
  if (error_monitoring) suffix += kMonitoringNote;
  // Unlike the Cursor document, hooks sit one level deeper here, in groups; only this group
  // carries a matcher.
  Json post_tool_use = Json::array(
      {Json{{"hooks", Json::array({command_hook(notify_script, "post_tool_use")})}, {"matcher", "*"}}});
  Json stop = Json::array({Json{{"hooks", Json::array({command_hook(notify_script, "stop")})}}});
  Json document{{"hooks", Json{{"PostToolUse", post_tool_use}, {"Stop", stop}}},
                {"systemPromptSuffix", suffix}};
  return pretty(document);
}

Result<std::string> cursor_hooks_document(const std::filesystem::path& notify_script) {
  // The script receives the second name, not the CLI's key: preToolUse is reported as
  // permission_request and afterFileEdit as file_change.
  Json hooks{{"afterFileEdit", cursor_hook(notify_script, "file_change")},
             {"postToolUse", cursor_hook(notify_script, "post_tool_use")},
             {"preToolUse", cursor_hook(notify_script, "permission_request")},
             {"stop", cursor_hook(notify_script, "stop")}};
  return pretty(Json{{"hooks", hooks}, {"version", 1}});
}

}  // namespace velquist::hooks
