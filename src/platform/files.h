#pragma once
// Files the app writes for itself: temp file beside the target, fsync, rename, fsync the folder.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace velquist::platform {

Status write_file_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);
Result<std::string> read_file(const std::filesystem::path& path);

// Renames a damaged file to "<path>.damaged-<UTC time>" (then "-2", "-3", ...) so a fresh one can
// take its place; the rename never replaces an existing file. `what` names it in messages.
// Answers the new path.
Result<std::filesystem::path> move_damaged_aside(const std::filesystem::path& path, std::string_view what);

}  // namespace velquist::platform
