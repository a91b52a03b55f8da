#pragma once
// A repository's life around a project: whether a folder is one, turning a plain folder into
// one with a first commit, and three single facts (branch, head, paths changed since the fork).
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::git {

struct GitRepoStatus {
  bool is_git_repo = false;
  bool has_commits = false;
};

Json to_json(const GitRepoStatus& status);

// The commit message of init_git_repo: "Initial checkpoint — " and the folder's own name.
std::string initial_checkpoint_message(const std::string& path);

GitRepoStatus check_git_repo(const std::string& path);
Status init_git_repo(const std::string& path);
Result<std::string> current_branch(const std::string& path);
Result<std::string> head_hash(const std::string& repo_path);
Result<std::vector<std::string>> changed_files_vs_main(const std::string& worktree_path);

}  // namespace velquist::git
