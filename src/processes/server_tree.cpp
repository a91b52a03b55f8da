/*
 * Finds and ends the processes of a dev server. A scan of the live processes gives the parent
 * links and the starting points, from which a walk collects the tree. Ending it repeats that scan
 * while it signals and waits, because the tree changes as its members exit or fork.
 */
#include "processes/server_tree.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "platform/proc_scan.h"

namespace velquist::processes {

namespace {

using Clock = std::chrono::steady_clock;

// Zombies count as gone: their parent (we, or the server) reaps them.
bool alive(pid_t pid) {
  const auto file = fmt::format("/proc/{}/stat", pid);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  // The name in parentheses may itself hold spaces or ")", so the last ")" is the one that ends
  // it. In "42 (a) b) S 1" the state letter S stands two places after it.
  const auto paren = text.rfind(')');
  return paren != std::string_view::npos && paren + 2 < text.size() && text[paren + 2] != 'Z' &&
         text[paren + 2] != 'X';
}

}  // namespace

std::string server_mark(std::string_view key) {
  // The app's own pid keeps two running apps with the same key apart: pid 4000 and key "web" give
  // "4000:web".
  return fmt::format("{}:{}", ::getpid(), key);
}

std::vector<pid_t> server_tree(pid_t leader, std::string_view mark) {
  const pid_t self = ::getpid();
  std::map<pid_t, std::vector<pid_t>> children;
  std::vector<pid_t> roots;
  platform::for_each_live_process([&](const platform::ProcEntry& process) {
    children[process.ppid].push_back(process.pid);
    // Group and session still match when the leader itself has exited.
    if (process.pid == leader || process.pgrp == leader || process.session == leader)
      roots.push_back(process.pid);
    return true;
  });
  // What detached and was adopted hangs under us now: only our own descendants are looked at.
  const std::string entry = fmt::format("{}={}", kServerMarkName, mark);
  std::vector<pid_t> ours = children[self];
  // Walks by index because `ours` grows inside the loop.
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const pid_t pid = ours[i];
    if (platform::process_environment_has(pid, entry)) roots.push_back(pid);
    for (pid_t child : children[pid]) ours.push_back(child);
  }
  std::set<pid_t> tree;
  while (!roots.empty()) {
    const pid_t pid = roots.back();
    roots.pop_back();
    // Pids 0 and 1 and the app itself must never be signalled. A failed insert means the pid was
    // already visited by another route.
    if (pid <= 1 || pid == self || !tree.insert(pid).second) continue;
    for (pid_t child : children[pid]) roots.push_back(child);
  }
  return {tree.begin(), tree.end()};
}

bool end_server_tree(pid_t leader, std::string_view mark, std::chrono::milliseconds grace) {
  // Negated for kill, 0 would mean our own group and 1 every process we may signal.
  if (leader <= 1) return true;
  // Only grows: a member whose parent has died may no longer be found by a scan, yet must still be
  // waited for.
  std::set<pid_t> seen;
  auto gather = [&] {
    for (pid_t pid : server_tree(leader, mark)) seen.insert(pid);
  };
  auto signal_all = [&](int sig) {
    ::kill(-leader, sig);
    for (pid_t pid : seen) ::kill(pid, sig);
  };
  auto wait_gone = [&](std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
      // Late finds get no SIGTERM of their own, but the SIGKILL round covers them.
      gather();  // a process started while the tree was going is part of it too
      if (std::none_of(seen.begin(), seen.end(), alive)) return true;
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  gather();
  bool gone = std::none_of(seen.begin(), seen.end(), alive);
  if (!gone) {
    signal_all(SIGTERM);
    gone = wait_gone(grace);
  }
  if (!gone) {
    signal_all(SIGKILL);
    gone = wait_gone(grace);
  }
  // Adopted members are our children now; a pid that is not ours answers ECHILD.
  for (pid_t pid : seen) {
    // Reaping the leader here would cost its watcher the exit status, and "stopped" would report
    // -1.
    if (pid == leader) continue;
    while (::waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
  }
  return gone;
}

}  // namespace velquist::processes
