#pragma once
// git_rebase_onto_main: replays a worktree's branch on the default branch after refreshing the
// local default branch from origin. A rebase that stops is left in progress for the agent or the
// user to finish, and its unmerged paths are reported.
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::git {

struct RebaseResult {
  bool success = false;
  std::string message;
  std::vector<std::string> conflict_files;
};

Json to_json(const RebaseResult& result);

Result<RebaseResult> rebase_onto_main(const std::string& worktree_path);

}  // namespace velquist::git
