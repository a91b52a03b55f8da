#pragma once
// One file of a worktree as a before/after pair: working copy, index, against the default
// branch, or a commit against its first parent.
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::workspace {

struct FileDiff {
  std::string old_content;
  std::string new_content;
  bool is_new_file = false;
};

Json to_json(const FileDiff& diff);

Result<FileDiff> get_file_diff(const std::string& worktree_path, const std::string& file_path,
                               const std::optional<std::string>& diff_mode);

// The working copy's baseline alone, for an editor that holds the current text: the file as HEAD
// has it, empty for a file HEAD lacks. Fails as get_file_diff's working-copy mode does.
Result<std::string> get_file_baseline(const std::string& worktree_path, const std::string& file_path);

// The path of `file_path` relative to the worktree, after a purely textual normalisation of "."
// and ".." ("a/b" with "/" separators); nullopt when it leaves the worktree.
std::optional<std::string> relative_inside(const std::string& worktree_path, const std::string& file_path);

}  // namespace velquist::workspace
