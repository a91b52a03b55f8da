#include "workspace/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/errno_text.h"
#include "platform/utf8.h"
#include "platform/uuid.h"

namespace velquist::workspace {

namespace fs = std::filesystem;
using platform::errno_text;

namespace {

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// New files get what open() would give them: 0666 under the process's umask. umask() itself
// cannot be read without being set, which races with other threads.
mode_t creation_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:"))
      return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 0644;
}

}  // namespace

Result<std::string> read_regular_file(const fs::path& path, ReadLimit limit, ReadRefusal* refusal) {
  if (refusal) *refusal = ReadRefusal::None;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused right after.
  FdCloser fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) {
    if (refusal) *refusal = ReadRefusal::NotRegular;
    return fail(errno_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  if (limit.max_bytes && static_cast<std::uint64_t>(st.st_size) > *limit.max_bytes) {
    if (refusal) *refusal = ReadRefusal::TooLarge;
    return fail(errno_text(EFBIG));
  }
  // Room for the read that finds the end: growing the string then would copy the whole file.
  // The buffer is handed to read() unfilled, so the file's pages are touched once, not twice.
  std::string out;
  std::size_t room = static_cast<std::size_t>(st.st_size) + 65536;
  std::size_t filled = 0;
  int error = 0;
  for (bool done = false; !done;) {
    out.resize_and_overwrite(room, [&](char* data, std::size_t size) {
      while (filled < size) {
        const ssize_t n = ::read(fd.get(), data + filled, size - filled);
        if (n > 0) {
          filled += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
          error = n == 0 ? 0 : errno;
          done = true;
          break;
        }
      }
      return filled;
    });
    room = filled + 65536;  // full: the file may have grown
  }
  if (error != 0) return fail(errno_text(error));
  if (limit.max_bytes && filled > *limit.max_bytes) {
    if (refusal) *refusal = ReadRefusal::TooLarge;
    return fail(errno_text(EFBIG));
  }
  return out;
}

Result<std::string> read_utf8_file(const fs::path& path) {
  VQ_TRY(auto text, read_regular_file(path));
  if (!platform::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

Status replace_file(const fs::path& path, std::string_view data) {
  fs::path target = path;
  struct stat st {};
  std::optional<mode_t> mode;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    target = fs::canonical(path, ec);
    if (ec) return fail(ec.message());
  }
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
    mode = st.st_mode & 07777;
  }
  const auto dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const auto temp =
      dir / ("." + target.filename().string() + ".velquist-" + platform::uuid_v4().substr(0, 8));
  const mode_t final_mode = mode.value_or(creation_mode());
  FdCloser fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(errno_text(errno));
  auto give_up = [&](int err) -> Status {
    ::close(fd.release());
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  };
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fchmod(fd.get(), final_mode) != 0) return give_up(errno);
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (::close(fd.release()) != 0) {
    ::unlink(temp.c_str());
    return fail(errno_text(errno));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  }
  FdCloser folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) (void)::fsync(folder.get());  // some file systems cannot sync a folder
  return ok();
}

}  // namespace velquist::workspace
