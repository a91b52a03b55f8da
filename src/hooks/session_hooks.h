#pragma once
// The hook files an agent CLI is started with, per session.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace velquist::hooks {

struct HookSetup {
  std::vector<std::filesystem::path> cleanup_files;  // deleted when the session's hooks are cleaned up
  std::optional<std::string> hooks_file;             // set for cursor
  std::vector<std::string> extra_args;               // appended after the CLI's own arguments
};

// How a CLI is told where its hook events go; its row in the agents' CLI table names its style.
enum class HookStyle : std::uint8_t {
  ClaudeSettings,   // a settings file given with --settings
  CursorHooks,      // a hooks file, which the spawn names in CURSOR_HOOKS_FILE
  EnvironmentOnly,  // nothing written: its plugins read VELQUIST_SESSION_ID and VELQUIST_CLI
  None,
};

// Writes the notify script and the session's hook documents of `style`, and answers what to pass
// and clean up.
Result<HookSetup> setup_session_hooks(HookStyle style, const std::filesystem::path& worktree_path,
                                      std::string_view session_id, bool error_monitoring);

}  // namespace velquist::hooks
