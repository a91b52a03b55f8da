/*
 * Reads process state straight from /proc and fetches a page over a plain socket, so that a test
 * can judge a dev server by its effects on the system. The parent, running and group queries share
 * one parser of the stat line. Each call reads afresh, so two calls in a row may disagree while
 * processes come and go.
 */
#pragma once
// What the live dev-server tests look at from outside: /proc, and HTTP on 127.0.0.1.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velquist::processes::testing {

// "pid (comm) state ppid pgrp ..." of a process, or nothing when it is gone.
struct ProcStat {
  char state = 0;
  int ppid = 0;
  int pgrp = 0;
};
inline std::optional<ProcStat> proc_stat(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The command name may itself hold spaces and parentheses, so the fields are read after the last
  // ')': "7 (a) b) S 1 7" gives state S, parent 1 and group 7.
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcStat st;
  if (std::sscanf(text.c_str() + close + 1, " %c %d %d", &st.state, &st.ppid, &st.pgrp) != 3)
    return std::nullopt;
  return st;
}

inline int parent_of(int pid) {
  auto st = proc_stat(pid);
  return st ? st->ppid : 0;
}

// A zombie keeps its /proc entry until its parent reaps it, so an existing entry alone does not
// mean that the process runs.
inline bool running(int pid) {
  auto st = proc_stat(pid);
  return st && st->state != 'Z' && st->state != 'X';
}

// The processes of a group that still run.
inline std::vector<int> group_members(int pgid) {
  std::vector<int> members;
  DIR* proc = ::opendir("/proc");
  while (proc) {
    dirent* e = ::readdir(proc);
    if (!e) break;
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    int pid = std::atoi(e->d_name);
    auto st = proc_stat(pid);
    if (st && st->pgrp == pgid && st->state != 'Z' && st->state != 'X') members.push_back(pid);
  }
  if (proc) ::closedir(proc);
  return members;
}

// The whole answer to GET /, or "" when nothing answers.
inline std::string http_get(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const char request[] = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, request, sizeof request - 1) > 0) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

inline bool eventually(const std::function<bool()>& check,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Catches a condition that came true during the last sleep, and gives a zero limit one check.
  return check();
}

}  // namespace velquist::processes::testing
