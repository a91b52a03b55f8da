#pragma once
// The paths a repository's index holds, read from the index file itself: a git child costs the
// file listing more than its whole walk on a large project.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquist::workspace {

// The index file of the worktree whose top folder is `top` (its ".git" folder, or the private
// git folder a linked worktree's ".git" file names); nothing when `top` has no ".git".
std::optional<std::filesystem::path> index_file_of(const std::filesystem::path& top);

// The paths in the index `bytes` (relative to the worktree's top, in the index's order) for
// which `keep` says yes. Nothing when the index is of a form this does not read: a version other
// than 2 to 4, a split or sparse index, a hash other than SHA-1, or damaged; git itself must
// be asked then.
std::optional<std::vector<std::string>> index_paths(std::string_view bytes,
                                                    const std::function<bool(std::string_view)>& keep);

}  // namespace velquist::workspace
