#pragma once
// Setting work aside with git's stash. git keeps one stash per repository, shared by the main
// folder and every worktree, so the list and the pop keep to the entries made on the working
// copy's own branch: "Restore" in one workstream never applies another workstream's work. The
// project's own folder also sees the entries whose branch no worktree has checked out, so an
// entry never becomes unreachable when that folder switches branches.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::git {

struct StashEntry {
  std::uint32_t index = 0;  // the entry's number in git's stash ("stash@{index}")
  std::string message;      // git's reflog subject, as printed
  bool operator==(const StashEntry&) const = default;
};

Json to_json(const StashEntry& entry);

// The branch a stash subject was made on: "WIP on <branch>: ..." or "On <branch>: ...";
// "(no branch)" for a detached HEAD. Nothing for subjects of another shape.
std::optional<std::string_view> stash_branch(std::string_view subject);

Status stash_push(const std::string& worktree_path, const std::optional<std::string>& message);
Status stash_pop(const std::string& worktree_path);
Result<std::vector<StashEntry>> stash_list(const std::string& worktree_path);

}  // namespace velquist::git
