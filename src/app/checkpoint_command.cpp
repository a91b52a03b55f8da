#include "app/checkpoint_command.h"

#include "git/ref_moves.h"
#include "hooks/builtin_git_commands.h"

namespace velquist::app {

Result<std::string> guarded_git_checkpoint(const std::string& worktree_path,
                                           const std::optional<std::string>& message) {
  // The checkpoint stages the working tree, so the working tree is what is judged.
  VQ_CHECK(git::check_commit_keeps_moves(worktree_path, false));
  return hooks::git_checkpoint(worktree_path, message);
}

}  // namespace velquist::app
