#pragma once
// git_merge_preflight: four read-only checks before a workstream's branch is applied to the
// default branch: the worktree and the main working copy are clean, the default branch is not
// behind its upstream, and the branch merges into the default branch without conflicts.
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::git {

struct PreflightCheck {
  std::string key;  // "worktree_dirty", "main_dirty", "main_behind" or "conflicts"
  bool passed = false;
  std::string message;
  std::vector<std::string> files;
};

struct MergeReadiness {
  std::vector<PreflightCheck> checks;
  bool ready = false;
};

Json to_json(const PreflightCheck& check);
Json to_json(const MergeReadiness& readiness);

// Entries of `git status --porcelain -z`: one per path, a rename as "old -> new".
std::vector<std::string> status_entries(std::string_view raw);
// The files of content conflicts in `git merge-tree --write-tree -z --name-only` output.
std::vector<std::string> content_conflicts(std::string_view raw);

Result<MergeReadiness> merge_preflight(const std::string& project_path, const std::string& worktree_path,
                                       const std::string& branch_name);

}  // namespace velquist::git
