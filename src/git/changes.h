#pragma once
// What a working copy holds: its changes against the index and the default branch, diff
// statistics, and the staging and commit commands. Paths are read from git's NUL-separated
// output, so a name with blanks, quotes or non-ASCII characters comes back as the file's name,
// never in git's quoted form.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::git {

enum class FileStatus { Added, Modified, Deleted, Renamed, Untracked };

struct FileChange {
  std::string path;
  FileStatus status = FileStatus::Modified;
  bool operator==(const FileChange&) const = default;
};

struct CommitSummary {
  std::string hash;
  std::string message;
  bool operator==(const CommitSummary&) const = default;
};

// A rebase that stopped in the working copy (on a conflict, or to edit a commit).
struct RebaseState {
  std::string head_name;    // the branch being rebased, short; empty when it began detached
  std::string onto;         // abbreviated commit the branch is replayed onto
  std::uint32_t step = 0;   // the commit being replayed, from 1; 0 when git does not say
  std::uint32_t total = 0;  // commits to replay; 0 when git does not say
};

struct WorktreeChanges {
  std::string default_branch;
  std::vector<FileChange> against_base;
  std::vector<CommitSummary> commits;
  std::vector<FileChange> staged;
  std::vector<FileChange> unstaged;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::vector<std::string> conflicted;  // unmerged paths, in git's order
  std::optional<RebaseState> rebase;
};

struct FileDiffStat {
  std::string path;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  FileStatus status = FileStatus::Modified;
  bool operator==(const FileDiffStat&) const = default;
};

struct DiffStats {
  std::vector<FileDiffStat> files;
  std::uint32_t total_additions = 0;
  std::uint32_t total_deletions = 0;
};

std::string_view status_name(FileStatus status);
Json to_json(const FileChange& change);
Json to_json(const CommitSummary& commit);
Json to_json(const WorktreeChanges& changes);
Json to_json(const FileDiffStat& stat);
Json to_json(const DiffStats& stats);

// ---- Parsers of git's output (raw bytes of the -z forms; each path decoded on its own) ----

struct StagedUnstaged {
  std::vector<FileChange> staged;
  std::vector<FileChange> unstaged;
  std::vector<std::string> conflicted;  // unmerged ("u") entries
  bool detached = false;                // "# branch.head (detached)" when --branch was given
};
// "status --porcelain=v2 -z" (with or without --branch).
StagedUnstaged parse_porcelain_v2(std::string_view z_output);
// "--name-status -z" (diff, diff-tree). A rename or copy carries its new path.
std::vector<FileChange> parse_name_status(std::string_view z_output);
// One line of "log --format=%h%x1f%s".
std::optional<CommitSummary> parse_oneline_commit(std::string_view line);
std::vector<CommitSummary> parse_oneline_commits(std::string_view output);
// "rev-list --left-right --count": (left, right), (0, 0) unless exactly two tab-separated fields.
std::pair<std::uint32_t, std::uint32_t> parse_left_right_count(std::string_view output);
// A decimal count with an optional "+", at most 4294967295; anything else is 0.
std::uint32_t read_count(std::string_view field);

// One entry of "diff --numstat -z": the counts and the path (the new path of a rename), raw bytes.
struct NumstatEntry {
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  std::string path;
};
std::vector<NumstatEntry> parse_numstat(std::string_view z_output);

// ---- Commands ----

Result<WorktreeChanges> get_worktree_changes(const std::string& worktree_path);
Result<DiffStats> diff_stats(const std::string& worktree_path);

// The rebase in progress in a working copy, read from git's own state folder; nothing when none.
std::optional<RebaseState> read_rebase_state(const std::string& worktree_path);
// git_rebase_abort: gives up a stopped rebase, putting the branch back where it was.
Status rebase_abort(const std::string& worktree_path);

Status stage_file(const std::string& worktree_path, const std::string& file_path);
Status stage_all(const std::string& worktree_path);
Status unstage_file(const std::string& worktree_path, const std::string& file_path);
Result<std::string> commit_staged(const std::string& worktree_path, const std::string& message);
Result<std::vector<FileChange>> commit_files(const std::string& worktree_path, const std::string& hash);

}  // namespace velquist::git
