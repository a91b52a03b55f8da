/*
 * Turns the numeric folders of /proc into ProcEntry values and hands them one at a time to a
 * callback, which can stop the walk by answering false. The walk that leaves out zombies is a
 * filter around the full one. Nothing is a snapshot: processes may start or end while the folder
 * is read. A separate lookup searches one process's environment block.
 */
#include "platform/proc_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

namespace velquist::platform {

namespace {

// Reads /proc/<pid>/stat: "pid (comm) state ppid pgrp session ...". comm may hold blanks and
// parentheses, so fields are counted from the last ')'.
bool read_stat(int proc_fd, pid_t pid, ProcEntry& out) {
  char name[32];
  auto written = fmt::format_to_n(name, sizeof name - 1, "{}/stat", pid);
  *written.out = '\0';

  int fd = ::openat(proc_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return false;
  std::string_view text(buf, static_cast<std::size_t>(got));
  // With "7 (a) b) S 1 7 7", the last ')' is the one before " S"; skipping two characters leaves
  // "S 1 7 7", so the state is at index 0 and the numbers follow.
  auto paren = text.rfind(')');
  if (paren == std::string_view::npos || paren + 2 >= text.size()) return false;
  text.remove_prefix(paren + 2);
  out.pid = pid;
  out.state = text.front();
  long fields[3] = {};  // ppid pgrp session
  std::size_t pos = 1;
  for (long& field : fields) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), field);
    if (ec != std::errc()) return false;
    pos = static_cast<std::size_t>(ptr - text.data());
  }
  out.ppid = static_cast<pid_t>(fields[0]);
  out.pgrp = static_cast<pid_t>(fields[1]);
  out.session = static_cast<pid_t>(fields[2]);
  return true;
}

}  // namespace

bool for_each_process(const std::function<bool(const ProcEntry&)>& visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  while (dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    std::string_view name = entry->d_name;
    auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number, which passes over entries such as "self" and "meminfo".
    if (ec != std::errc() || ptr != name.data() + name.size()) continue;
    ProcEntry stat;
    // A process that ended since readdir listed it is skipped; the walk goes on.
    if (!read_stat(::dirfd(proc), pid, stat)) continue;
    if (!visit(stat)) break;
  }
  ::closedir(proc);
  // Also true when `visit` stopped the walk early.
  return true;
}

bool for_each_live_process(const std::function<bool(const ProcEntry&)>& visit) {
  return for_each_process([&](const ProcEntry& process) {
    // True here means "go on": the caller's `visit` doesn't see this process.
    if (process.state == 'Z' || process.state == 'X') return true;
    return visit(process);
  });
}

bool process_environment_has(pid_t pid, std::string_view entry, bool prefix) {
  const auto file = fmt::format("/proc/{}/environ", pid);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[16384];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  for (std::size_t start = 0; start < text.size();) {
    // Entries are separated by NUL bytes; the clamp to the size covers a last entry without one.
    const auto end = std::min(text.find('\0', start), text.size());
    const std::string_view item = std::string_view(text).substr(start, end - start);
    if (prefix ? item.starts_with(entry) : item == entry) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace velquist::platform
