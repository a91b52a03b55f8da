#pragma once
// Our own moves of a checked-out branch (merges by reference), read back from its reflog, and the
// guard that keeps a commit in that folder from undoing them: after such a move the folder's index
// and files may still hold the branch as it was, and committing them would take the merge away.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace velquist::git {

struct RefMove {
  std::string old_id, new_id, message;
};

// The branch HEAD names in `folder` and the unbroken run of our own moves that ended at its tip,
// newest first. Nothing when HEAD is detached or the reflog cannot be read.
struct RecentMoves {
  std::string branch;  // short name
  std::string head;    // the tip
  std::vector<RefMove> moves;
};
std::optional<RecentMoves> recent_moves(const std::filesystem::path& folder);

// What a commit in the folder would take back: the files that one of our moves changed and that
// the folder still holds as they were before it.
struct UndoneMove {
  std::string branch;
  std::string base;                // the tip before that move (full hash)
  std::string what;                // the move's reflog message, without our prefix
  std::vector<std::string> paths;  // some of the files, for the message
  std::size_t count = 0;           // how many files
};

// `staged_only`: what the index holds (a commit of staged changes); otherwise the working tree
// (a commit after "add -A").
Result<std::optional<UndoneMove>> find_undone_move(const std::filesystem::path& folder, bool staged_only);

// The commands that bring such a folder up to its branch and keep the user's own changes.
std::string follow_advice(const std::filesystem::path& folder, const UndoneMove& undone);

// Refuses ("Not committed: ...", with what to do) a commit that would undo one of our moves.
Status check_commit_keeps_moves(const std::filesystem::path& folder, bool staged_only);

}  // namespace velquist::git
