#pragma once
// The default branch is never stored: each command works it out with one of three rules, each
// ending in "main". They are not interchangeable (see each caller).
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace velquist::git {

// origin's declared HEAD, else the first of main/master that exists as a local branch, else "main".
// Used by merge, squash-merge, rebase and the changed-files query.
std::string resolve_default_branch(const std::filesystem::path& folder);

// origin's declared HEAD, else the first of main/master that exists as a branch of origin, else
// the local rule. Used by the worktree change listing and the diff statistics.
std::string resolve_remote_default_branch(const std::filesystem::path& folder);

// The first of main/master that exists as a local branch, else "main". Used by the history
// commands and the pull of the main working copy.
std::string resolve_local_default_branch(const std::filesystem::path& folder);

// A reference as a commit hash ("git rev-parse <ref>").
Result<std::string> resolve_ref(const std::filesystem::path& folder, const std::string& ref);

// The branch name of a symbolic ref such as "refs/remotes/origin/release/2.x" ("release/2.x").
std::string branch_of_origin_head(std::string_view ref);

}  // namespace velquist::git
