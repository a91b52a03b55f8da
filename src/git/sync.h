#pragma once
// Around a merge: deleting a branch, bringing the project folder's files to its HEAD after a
// ref-only merge, and bringing origin's work into the project's own repository.
#include <optional>
#include <string>

#include "git/op_result.h"
#include "platform/result.h"

namespace velquist::git {

// git_delete_branch: force-deletes a local branch; with `only_if_merged`, only when the branch is
// merged into the default branch at this moment (refused, with how many commits it holds, if not).
Status delete_branch(const std::string& project_path, const std::string& branch_name,
                     const std::optional<bool>& only_if_merged = std::nullopt);

// git_sync_working_dir: moves the index and the tracked files from the commit they were checked
// out at to HEAD, keeping local edits; refuses (changing nothing) when an edit is in the way.
Status sync_working_dir(const std::string& project_path);

// git_pull_main: fast-forwards the default branch from origin, checked out or not.
Result<GitOpResult> pull_main(const std::string& project_path);

// git_fetch_all: fetches every remote and prunes deleted remote branches.
Result<GitOpResult> fetch_all(const std::string& project_path);

}  // namespace velquist::git
