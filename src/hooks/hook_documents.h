#pragma once
// The per-session hook documents the agent CLIs are started with, as exact text.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace velquist::hooks {

// The text a hook runs through the CLI's shell: the notify script's path and one event name.
// The path is single-quoted only when it holds characters outside [A-Za-z0-9/._+-].
std::string hook_command(const std::filesystem::path& notify_script, std::string_view event);

// The Claude settings document (hooks and the system-prompt suffix), without a final line feed.
// Fails only when a path is not UTF-8 text (JSON cannot carry it).
Result<std::string> claude_settings_document(const std::filesystem::path& notify_script,
                                             bool error_monitoring);

// The Cursor hooks document (version 1), without a final line feed.
Result<std::string> cursor_hooks_document(const std::filesystem::path& notify_script);

}  // namespace velquist::hooks
