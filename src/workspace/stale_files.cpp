/*
 * Finds leftover session files and attachment folders, deletes them in bulk, and deletes single
 * entries on request. The bulk path has two steps: find_stale_candidates only reads the disk and
 * collects paths, then remove_stale deletes them and reports what stayed, with sizes.
 * clean_stale_file takes a path from its caller instead, so it checks for itself that the entry
 * lies under one of the two roots before deleting. No state is kept between calls.
 */
#include "workspace/stale_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mcp/attachment_root.h"
#include "platform/errno_text.h"
#include "platform/paths.h"
#include "workspace/resources.h"

namespace velquist::workspace {

namespace fs = std::filesystem;

namespace {

// Both sides of a comparison go through this, so two spellings of one location match.
// weakly_canonical accepts a path whose tail does not exist; on an error only the text is tidied
// and links stay unresolved.
fs::path normal(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : canonical;
}

// Whether `path` lies below `root`, compared component by component, and is not `root`.
bool strictly_below(const fs::path& path, const fs::path& root) {
  // With root /a/b, /a/b/c leaves "c" over and passes, /a/b leaves nothing and fails, and /a/bc
  // fails because "bc" differs from "b", which a plain string prefix test would miss.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  for (; p != path.end(); ++p) {
    if (!p->empty()) return true;
  }
  return false;
}

// lstat measures a link itself rather than its target; an entry that cannot be examined counts as
// 0.
std::uint64_t listed_size(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return dir_size_bytes(path);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::optional<fs::path> sessions_folder() {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".velquist" / "sessions";
}

StaleCandidates find_stale_candidates(const std::optional<std::vector<fs::path>>& live_files,
                                      const std::vector<std::string>& staged,
                                      const std::optional<std::set<std::string>>& referenced) {
  StaleCandidates found;
  std::set<fs::path> live;
  if (live_files) {
    for (const auto& file : *live_files) live.insert(normal(file));
  }
  std::error_code ec;
  if (auto sessions = sessions_folder(); sessions && live_files) {
    // A folder that cannot be opened sets ec and ends the loop, so it yields no candidates rather
    // than a failure.
    for (fs::directory_iterator it(*sessions, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      if (live.contains(normal(it->path()))) continue;
      found.files.push_back(it->path());
    }
  }
  std::set<fs::path> staged_folders;
  for (const auto& file : staged) staged_folders.insert(normal(fs::path(file).parent_path()));
  const auto now = fs::file_time_type::clock::now();
  ec.clear();
  // Hook files found above are still returned; only the attachment half is skipped.
  if (!referenced) return found;
  for (fs::directory_iterator it(mcp::attachment_root(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    if (staged_folders.contains(normal(it->path()))) continue;
    if (referenced->contains(it->path().filename().string())) continue;
    const auto modified = fs::last_write_time(it->path(), type_ec);
    // A folder modified 23 hours ago is spared, one modified 25 hours ago is not.
    if (!type_ec && now - modified < kAttachmentGrace) continue;
    found.folders.push_back(it->path());
  }
  return found;
}

std::uint32_t remove_stale(const StaleCandidates& candidates, std::vector<StaleFile>& failed) {
  std::uint32_t removed = 0;
  for (const auto& file : candidates.files) {
    std::error_code ec;
    if (fs::remove(file, ec) && !ec) {
      ++removed;
    } else {
      failed.push_back({file.string(), listed_size(file)});
    }
  }
  for (const auto& folder : candidates.folders) {
    std::error_code ec;
    fs::remove_all(folder, ec);  // links inside are removed, never followed
    if (!ec) {
      ++removed;
    } else {
      // remove_all may have deleted part of the tree before failing, so the size is that of what
      // remains.
      failed.push_back({folder.string(), listed_size(folder)});
    }
  }
  return removed;
}

Status clean_stale_file(const std::string& path) {
  std::error_code ec;
  const fs::path given = fs::absolute(path, ec).lexically_normal();
  struct stat st {};
  if (ec || ::lstat(given.c_str(), &st) != 0) {
    return failf("Invalid path {}: {}", path, platform::errno_text(ec ? ec.value() : errno));
  }
  auto sessions = sessions_folder();
  if (!sessions) return fail("Cannot resolve home directory");
  // The folder that holds the entry is resolved; the entry itself is not, so a link inside a
  // root is judged, and removed, as the link it is.
  fs::path parent = given.parent_path();
  const auto name = given.filename();
  // A trailing slash survives normalisation and leaves an empty name, so "x/" is refused here.
  if (name.empty() || name == "." || name == "..")
    return failf(ErrorKind::refused, "Path is outside allowed directories: {}", path);
  parent = fs::canonical(parent, ec);
  if (ec) return failf("Invalid path {}: {}", path, ec.message());
  const fs::path entry = parent / name;
  bool allowed = false;
  for (const auto& root : {*sessions, mcp::attachment_root()}) {
    std::error_code root_ec;
    const auto canonical_root = fs::canonical(root, root_ec);
    // A root that cannot be resolved, for instance because it does not exist, permits nothing.
    if (!root_ec && strictly_below(entry, canonical_root)) allowed = true;
  }
  if (!allowed) return failf(ErrorKind::refused, "Path is outside allowed directories: {}", path);

  if (::lstat(entry.c_str(), &st) != 0) return fail("Path does not exist");
  // A link to a directory is not S_ISDIR under lstat; it goes to unlink below and its target keeps
  // its contents.
  if (S_ISDIR(st.st_mode)) {
    fs::remove_all(entry, ec);
    if (ec) return failf("Failed to remove dir: {}", ec.message());
    return ok();
  }
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
    if (::unlink(entry.c_str()) != 0) return failf("Failed to remove file: {}", platform::errno_text(errno));
    return ok();
  }
  return fail("Path does not exist");
}

}  // namespace velquist::workspace
