#include "pty/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

namespace velquist::pty {

namespace {

struct StatFields {
  char state = '?';
  pid_t pgrp = 0;
  pid_t session = 0;
};

// Reads /proc/<pid>/stat: "pid (comm) state ppid pgrp session ...". comm may hold blanks and
// parentheses, so fields are counted from the last ')'.
bool read_stat(pid_t pid, StatFields& out) {
  char full[64];
  auto written = fmt::format_to_n(full, sizeof full - 1, "/proc/{}/stat", pid);
  *written.out = '\0';

  int fd = ::open(full, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return false;
  std::string_view text(buf, static_cast<std::size_t>(got));
  auto paren = text.rfind(')');
  if (paren == std::string_view::npos || paren + 2 >= text.size()) return false;
  text.remove_prefix(paren + 2);
  out.state = text.front();
  // state ppid pgrp session
  long fields[3] = {};
  std::size_t pos = 1;
  for (long& field : fields) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), field);
    if (ec != std::errc()) return false;
    pos = static_cast<std::size_t>(ptr - text.data());
  }
  out.pgrp = static_cast<pid_t>(fields[1]);
  out.session = static_cast<pid_t>(fields[2]);
  return true;
}

}  // namespace

std::vector<pid_t> session_members(pid_t leader) {
  std::vector<pid_t> members;
  if (leader <= 0) return members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return members;
  while (dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    std::string_view name = entry->d_name;
    auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || ptr != name.data() + name.size()) continue;
    StatFields stat;
    if (!read_stat(pid, stat) || stat.state == 'Z' || stat.state == 'X') continue;
    if (stat.session == leader || stat.pgrp == leader) members.push_back(pid);
  }
  ::closedir(proc);
  return members;
}

void signal_session(pid_t leader, int sig) {
  if (leader <= 0) return;
  ::kill(-leader, sig);
  for (pid_t pid : session_members(leader)) ::kill(pid, sig);
}

}  // namespace velquist::pty
