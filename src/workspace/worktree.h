#pragma once
// A workstream's worktree and branch: created from the local default branch, recreated from a
// kept branch, removed again (saving uncommitted work as a commit first).
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::workspace {

struct WorktreeInfo {
  std::string path;
  std::string branch_name;
};

Json to_json(const WorktreeInfo& info);

// The ignore block appended to the repository's .git/info/exclude (unless .gitignore names the
// folder already).
inline constexpr std::string_view kIgnoreBlock = "\n# Velquist worktrees\n.velquist/\n";

// A slug names a folder under .velquist/worktrees and the branch velquist/<slug>: anything that
// could step out of that folder or read as an option is refused ("Invalid slug: ...").
Status check_slug(std::string_view slug);

// <project>/.velquist/worktrees/<slug>
std::filesystem::path worktree_folder(const std::string& project_path, const std::string& slug);

Result<WorktreeInfo> create_worktree(const std::string& project_path, const std::string& slug);
Result<WorktreeInfo> reopen_worktree(const std::string& project_path, const std::string& slug,
                                     const std::string& branch_name);
Status remove_worktree(const std::string& project_path, const std::string& slug);

}  // namespace velquist::workspace
