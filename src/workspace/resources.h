#pragma once
// What workstreams leave behind in a project: worktree folders and velquist/ branches that no
// known workstream owns, and stale temporary files (removed on the spot where possible).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::db {
class SqlPoolRegistry;
}
namespace velquist::hooks {
class HookCleanupRegistry;
}
namespace velquist::mcp {
struct AttachmentStore;
}

namespace velquist::workspace {

struct OrphanWorktree {
  std::string dir_name;
  std::string path;
  std::uint64_t size_bytes = 0;
  bool is_dirty = false;
  std::uint64_t last_modified = 0;  // Unix seconds
};

struct OrphanBranch {
  std::string name;
  // Commits on the branch that the base branch lacks; unknown (null) when it could not be
  // counted, which must never read as "merged".
  std::optional<std::uint32_t> ahead_count;
  std::string last_commit_msg;
  std::string last_commit_date;
};

// A worktree git still records whose folder is gone (deleted by hand): its branch counts as
// checked out, so git refuses to delete it until the record is pruned.
struct PrunableWorktree {
  std::string path;
  std::string branch;  // short name; empty on a detached HEAD
  std::string reason;  // git's words
};

struct StaleFile {
  std::string path;
  std::uint64_t size_bytes = 0;
};

struct ResourceScan {
  std::vector<OrphanWorktree> orphan_worktrees;
  std::vector<OrphanBranch> orphan_branches;
  std::vector<StaleFile> stale_files;
  std::uint32_t auto_cleaned_count = 0;
  std::vector<PrunableWorktree> prunable_worktrees;
};

Json to_json(const ResourceScan& scan);

// Recursive size of the files below a folder; links are neither counted nor followed.
std::uint64_t dir_size_bytes(const std::filesystem::path& folder);

// The prunable entries of "git worktree list --porcelain -z".
std::vector<PrunableWorktree> parse_prunable_worktrees(std::string_view z_output);

// git_prune_worktrees: forgets the worktrees whose folders are gone (nothing on disk is touched;
// their branches stay).
Status prune_worktrees(const std::string& project_path);

// A decimal count as rev-list prints it (an optional "+"); nullopt for anything else.
std::optional<std::uint32_t> parse_count(std::string_view text);

ResourceScan scan_project_resources(const std::string& project_path,
                                    const std::vector<std::string>& known_worktree_paths,
                                    const std::vector<std::string>& known_branch_names,
                                    hooks::HookCleanupRegistry& hooks, mcp::AttachmentStore& attachments,
                                    const std::shared_ptr<db::SqlPoolRegistry>& sql);

}  // namespace velquist::workspace
