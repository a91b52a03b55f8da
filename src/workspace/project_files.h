#pragma once
// The built-in editor's file access: the project's file list and whole-file text reads and writes.
#include <string>
#include <vector>

#include "platform/result.h"

namespace velquist::workspace {

// Regular files relative to `path`, sorted by bytes; the project walk's rules apply.
Result<std::vector<std::string>> list_project_files(const std::string& path);

Result<std::string> read_text_file(const std::string& path);
// Replaces the file atomically, so a failed write never leaves it cut short.
Status write_text_file(const std::string& path, const std::string& content);

}  // namespace velquist::workspace
