#pragma once
// Whole-file reads and atomic replacement for the editor, diff and search: errors carry the
// operating system's text alone, so each command puts its own prefix in front.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace velquist::workspace {

// Reads a regular file whole. Anything else (a folder, a FIFO that would block, a device) is
// refused before a byte is read, and so is a file larger than `max_bytes` when one is given:
// the size comes from fstat, never from reading.
struct ReadLimit {
  std::optional<std::uint64_t> max_bytes;
};
enum class ReadRefusal { None, NotRegular, TooLarge };
Result<std::string> read_regular_file(const std::filesystem::path& path, ReadLimit limit = {},
                                      ReadRefusal* refusal = nullptr);

// The same, and the content must be valid UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Replaces (or creates) the file atomically: a temporary file in the same folder, fsync, rename,
// fsync of the folder. An existing file keeps its permission bits; a link is written through
// to the file it names, so the link stays.
Status replace_file(const std::filesystem::path& path, std::string_view data);

}  // namespace velquist::workspace
