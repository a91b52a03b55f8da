#pragma once
// The project walk behind the file listing and the file search: git's ignore rules (.gitignore
// at every level, the repository's info/exclude, linked worktrees included, the global excludes
// file) inside a repository, .ignore files everywhere, ignore files of the folders above the
// walked one too; hidden entries pruned; at most 8 levels deep; no link followed. The files git
// tracks under the folder are listed as well, however deep or hidden.
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/result.h"

namespace velquist::workspace {

inline constexpr int kMaxWalkDepth = 8;

// Calls `on_file` with the path of each regular file relative to `root` ("a/b.txt"), in the
// order in which the file system lists each folder, depth first, then the tracked files the
// walk did not reach in git's order. Unreadable entries are left out. Fails only when `root`
// cannot be opened as a folder.
Status walk_project(const std::filesystem::path& root,
                    const std::function<void(std::string_view rel)>& on_file);

}  // namespace velquist::workspace
