#pragma once
// How a branch stands against the project's default branch (local rule): its own commits, the
// fork point, ahead/behind counts and how it reached the default branch; the default branch's
// own history; and whether a branch's content is already there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/commit_record.h"
#include "platform/json.h"
#include "platform/result.h"

namespace velquist::git {

struct MergeInfo {
  std::string merge_hash;  // abbreviated; empty when no commit names the branch
  std::string merge_type;  // "merge" or "squash"
  std::string merge_message;
};

struct BranchHistory {
  std::string default_branch;
  std::string branch_name;
  bool branch_exists = false;
  std::vector<CommitInfo> commits;  // the branch's own commits, then the fork point; newest first
  std::optional<MergeInfo> merge_info;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
};

struct DefaultBranchHistory {
  std::string default_branch;
  std::vector<CommitInfo> commits;
};

Json to_json(const MergeInfo& info);
Json to_json(const BranchHistory& history);
Json to_json(const DefaultBranchHistory& history);

// Whether `branch` exists as a local branch; false when git cannot run.
bool branch_exists(const std::filesystem::path& folder, const std::string& branch);

// How a branch whose tip the default branch contains got there; nothing when it is not contained.
std::optional<MergeInfo> detect_merge_info(const std::filesystem::path& folder,
                                           const std::string& default_branch, const std::string& branch);

// The message git_merge gives its commits; detect_merge_info looks for exactly this text.
std::string merge_commit_message(const std::string& branch);

// git_branch_history
Result<BranchHistory> branch_history(const std::string& project_path, const std::string& branch_name);
// git_default_branch_history
Result<DefaultBranchHistory> default_branch_history(const std::string& project_path, std::uint32_t limit);
// git_main_commits_since_fork
Result<std::vector<CommitInfo>> main_commits_since_fork(const std::string& project_path,
                                                        const std::string& branch_name);
// git_branch_content_merged
Result<bool> branch_content_merged(const std::string& project_path, const std::string& branch_name);

}  // namespace velquist::git
