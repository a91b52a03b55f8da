#pragma once
// git_merge and git_squash_merge: the merged tree is made in the object store (merge-tree), the
// commit with commit-tree, and the default branch moved with update-ref. No working tree or
// index is touched, so a merge works while either branch is checked out anywhere.
#include <string>
#include <string_view>

#include "git/op_result.h"
#include "platform/result.h"

namespace velquist::git {

// How the reflog entries of our own branch moves begin.
inline constexpr std::string_view kRefMoveMessagePrefix = "velquist: ";

Result<GitOpResult> merge(const std::string& project_path, const std::string& branch_name,
                          const std::string& worktree_slug);

Result<GitOpResult> squash_merge(const std::string& project_path, const std::string& branch_name,
                                 const std::string& worktree_slug, const std::string& commit_message);

}  // namespace velquist::git
