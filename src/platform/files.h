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

}  // namespace velquist::platform
