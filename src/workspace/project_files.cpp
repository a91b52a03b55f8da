/*
 * File access for an editor: a sorted listing built on the project walk, and whole-file reads and
 * writes that add the path to the error text.
 */
#include "workspace/project_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/utf8.h"
#include "workspace/file_io.h"
#include "workspace/project_walk.h"

namespace velquist::workspace {

Result<std::vector<std::string>> list_project_files(const std::string& path) {
  // The walk's status is dropped below, so a missing path has to be reported here.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return failf(ErrorKind::not_found, "Project path does not exist: {}", path);
  std::vector<std::string> files;
  (void)walk_project(path, [&](std::string_view rel) {
    // Names that are not UTF-8 are listed in a lossy form, which may not open the file again.
    files.push_back(platform::is_valid_utf8(rel) ? std::string(rel) : platform::utf8_lossy(rel));
  });
  // The walk reports in file system order, with tracked files it did not reach last.
  std::sort(files.begin(), files.end());
  return files;
}

Result<std::string> read_text_file(const std::string& path) {
  auto text = read_utf8_file(path);
  if (!text) return failf("Failed to read {}: {}", path, text.error());
  return text;
}

Status write_text_file(const std::string& path, const std::string& content) {
  auto written = replace_file(path, content);
  if (!written) return failf("Failed to write {}: {}", path, written.error());
  return ok();
}

}  // namespace velquist::workspace
