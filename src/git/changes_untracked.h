#pragma once
// The added lines of untracked files, as git's no-index diff against /dev/null counts them, read
// here in one pass instead of one git process per file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquist::git {

// What git's attributes say about a path, as far as the count depends on them.
struct CountAttributes {
  enum class Diff { automatic, text, binary, driver } diff = Diff::automatic;
  bool converted = false;  // a filter or a working-tree encoding rewrites the content first
};

// The output of `git check-attr -z diff filter working-tree-encoding`, by path (raw bytes).
std::vector<std::pair<std::string, CountAttributes>> parse_count_attributes(std::string_view z_output);

// The lines git counts as added for the file at `path`, or nothing when only git itself can tell
// (a diff driver, a filter, a working-tree encoding): the caller asks git for those. A binary file
// (a NUL in the first 8,000 bytes, or larger than git's big-file limit) counts 0, as does a file
// that cannot be read; a symbolic link counts its target's text.
std::optional<std::uint32_t> count_added_lines(const std::filesystem::path& path,
                                               const CountAttributes& attributes);

}  // namespace velquist::git
