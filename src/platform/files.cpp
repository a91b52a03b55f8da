/*
 * Replaces files as a whole, reads them as a whole and renames damaged ones out of the way. A
 * write goes to a temporary file beside the target, is synced, and only then takes the target's
 * name, so readers see either the old content or the new. The folder is synced last to make the
 * rename itself durable.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/errno_text.h"
#include "platform/uuid.h"

namespace velquist::platform {

namespace {

Status fsync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failf("cannot open folder {}: {}", dir.string(), errno_text(errno));
  int rc = ::fsync(fd);
  // Saved before close, which may change errno.
  int err = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the rename itself has happened.
  if (rc != 0 && err != EINVAL && err != EROFS)
    return failf("cannot sync folder {}: {}", dir.string(), errno_text(err));
  return ok();
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  const auto temp = dir / ("." + path.filename().string() + ".tmp-" + uuid_v4().substr(0, 8));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return failf("cannot write {}: {}", path.string(), errno_text(errno));

  auto give_up = [&](int err) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return failf("cannot write {}: {}", path.string(), errno_text(err));
  };
  // The umask may have cut the mode at creation.
  if (::fchmod(fd, mode) != 0) return give_up(errno);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    // A write may take only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (::fsync(fd) != 0) return give_up(errno);
  int rc = ::close(fd);
  // The descriptor is given up even if close failed, so give_up must not close it again.
  fd = -1;
  if (rc != 0) return give_up(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(errno);
  // An error from here means that the new file is already in place but its folder could not be
  // synced.
  return fsync_dir(dir);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failf("cannot read {}: {}", path.string(), errno_text(errno));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return failf("cannot read {}: {}", path.string(), errno_text(EISDIR));
  }
  // The size is only a hint for the allocation. Reading goes on until read answers 0, so a file
  // that grows or reports size 0 is still read to its end.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return failf("cannot read {}: {}", path.string(), errno_text(err));
  }
  ::close(fd);
  return out;
}

Result<std::filesystem::path> move_damaged_aside(const std::filesystem::path& path, std::string_view what) {
  const std::string stem =
      fmt::format("{}.damaged-{:%Y%m%d-%H%M%S}", path.string(),
                  std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string target = attempt == 1 ? stem : fmt::format("{}-{}", stem, attempt);
    // RENAME_NOREPLACE tests for an existing target and renames in one step, so an earlier copy is
    // not overwritten. A taken name leads to the next one, with "-2" added on the second attempt;
    // other errors end the search.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno != EEXIST) return failf("failed to move {} aside: {}", what, std::strerror(errno));
  }
  return failf("failed to move {} aside: too many earlier copies", what);
}

}  // namespace velquist::platform
