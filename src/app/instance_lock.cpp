/*
 * Takes a non-blocking flock on one file per folder and uses the same files to tell a refused
 * process who holds them. acquire turns the holder's text into its error, and describe writes that
 * text once the locks are held. The process-wide lock sits in a static behind a mutex, so
 * describe_app_instance does nothing until lock_app_folders has succeeded.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/errno_text.h"
#include "platform/paths.h"

namespace velquist::app {

namespace fs = std::filesystem;

namespace {

// pread with an explicit offset starts at byte 0 wherever the descriptor stands. End of file and a
// read error both end the loop with what was read so far.
std::string read_all(int fd) {
  std::string text;
  char buf[512];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
    // Checked after the append, so at most 4096 + 512 = 4608 bytes come back.
    if (text.size() > 4096) break;
  }
  return text;
}

// "pid 123, serve mode at http://127.0.0.1:5/" from the holder's lines; what is missing is left out.
std::string holder_text(std::string_view lines) {
  std::string pid, mode, url;
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    // Without a newline, end is npos and substr takes the rest, so an unterminated last line still
    // counts.
    const auto line = lines.substr(0, end);
    if (line.starts_with("pid ")) pid = line.substr(4);
    if (line.starts_with("mode ")) mode = line.substr(5);
    if (line.starts_with("url ")) url = line.substr(4);
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  std::string text = pid.empty() ? std::string("pid unknown") : "pid " + pid;
  if (!mode.empty()) text += fmt::format(", {} mode", mode);
  if (!url.empty()) text += fmt::format(" at {}", url);
  return text;
}

}  // namespace

Result<InstanceLock> InstanceLock::acquire(const std::vector<fs::path>& folders) {
  InstanceLock lock;
  std::vector<fs::path> done;
  for (const auto& folder : folders) {
    std::error_code ec;
    // Two opens of one file conflict under flock even within a process, so a folder given under
    // two spellings would be refused by its own first lock.
    const auto same = fs::weakly_canonical(folder, ec);
    if (std::find(done.begin(), done.end(), same) != done.end()) continue;
    done.push_back(same);
    VQ_CHECK(platform::ensure_private_dir(folder));
    const auto file = folder / kLockFileName;
    platform::Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return failf("cannot open {}: {}", file.string(), platform::errno_text(errno));
    int locked = 0;
    while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      if (errno != EWOULDBLOCK)
        return failf("cannot lock {}: {}", file.string(), platform::errno_text(errno));
      // flock is advisory, so the holder's lines can be read here without owning the lock.
      return failf(ErrorKind::refused,
                   "Velquist is already running with these folders ({}). Close it first, or start this one "
                   "with other XDG_CONFIG_HOME and XDG_DATA_HOME folders. (lock file: {})",
                   holder_text(read_all(fd.get())), file.string());
    }
    lock.files_.push_back(std::move(fd));
  }
  return lock;
}

// Emptying each file before writing keeps the tail of a longer earlier text from surviving.
void InstanceLock::describe(std::string_view mode, std::string_view url) {
  std::string text = fmt::format("pid {}\nmode {}\n", ::getpid(), mode);
  if (!url.empty()) text += fmt::format("url {}\n", url);
  for (const auto& fd : files_) {
    // In place: a new file renamed over this one would not be the file that is locked.
    if (::ftruncate(fd.get(), 0) != 0) continue;
    (void)!::pwrite(fd.get(), text.data(), text.size(), 0);
  }
}

namespace {
std::mutex app_lock_mutex;
std::optional<InstanceLock> app_lock;  // never released before the process ends
}  // namespace

// No address is written yet; describe_app_instance rewrites the files with one. A failed acquire
// returns before app_lock is touched.
Status lock_app_folders(std::string_view mode) {
  VQ_TRY(auto lock, InstanceLock::acquire({platform::app_config_dir(), platform::app_data_dir()}));
  lock.describe(mode);
  std::lock_guard guard(app_lock_mutex);
  app_lock = std::move(lock);
  return ok();
}

void describe_app_instance(std::string_view mode, std::string_view url) {
  std::lock_guard guard(app_lock_mutex);
  if (app_lock) app_lock->describe(mode, url);
}

}  // namespace velquist::app
