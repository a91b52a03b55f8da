#pragma once
// The hook files an agent CLI is started with, per session.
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

// Writes the session's hook documents for `agent_cli` and answers what to pass and clean up.
Result<HookSetup> setup_session_hooks(std::string_view agent_cli, const std::filesystem::path& worktree_path,
                                      std::string_view session_id, bool error_monitoring);

}  // namespace velquist::hooks
