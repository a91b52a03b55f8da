/*
 * Finds and ends what agents leave running by walking the process tree down from this process and
 * checking each environment for a mark. Ending repeats that walk while it waits, so marked
 * processes started meanwhile still count as left over. No tree is kept between walks.
 */
#include "agents/agent_tree.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "platform/child_reaper.h"
#include "platform/proc_scan.h"

namespace velquist::agents {

// For pid 412 an empty spawn id gives "412:", a prefix of every mark made here; the colon keeps it
// from matching "4120:x".
std::string agent_mark(std::string_view spawn_id) {
  return fmt::format("{}:{}", ::getpid(), spawn_id);
}

std::vector<pid_t> marked_descendants(std::string_view mark, bool prefix) {
  const pid_t self = ::getpid();
  std::map<pid_t, std::vector<pid_t>> children;
  platform::for_each_live_process([&](const platform::ProcEntry& process) {
    children[process.ppid].push_back(process.pid);
    return true;
  });
  const std::string entry = fmt::format("{}={}", kAgentMarkName, mark);
  std::vector<pid_t> found;
  std::vector<pid_t> ours = children[self];
  std::set<pid_t> seen;
  // Walked by index because the loop appends to the vector; an unmarked process is still searched
  // for marked children.
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const pid_t pid = ours[i];
    if (pid <= 1 || pid == self || !seen.insert(pid).second) continue;
    if (platform::process_environment_has(pid, entry, prefix)) found.push_back(pid);
    for (pid_t child : children[pid]) ours.push_back(child);
  }
  return found;
}

bool end_marked_processes(std::string_view mark, bool prefix, std::chrono::milliseconds grace) {
  std::set<pid_t> all;
  auto gather = [&] {
    const auto now = marked_descendants(mark, prefix);
    all.insert(now.begin(), now.end());
    return now;
  };
  auto wait_gone = [&](std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (gather().empty()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  bool gone = gather().empty();
  for (int sig : {SIGTERM, SIGKILL}) {
    if (gone) break;
    // KILL also reaches processes first gathered during the wait after TERM.
    for (pid_t pid : all) ::kill(pid, sig);
    gone = wait_gone(grace);
  }
  // The adopted ones are our children now; the agents themselves are their terminals' to reap.
  (void)platform::reap_adopted_orphans();
  return gone;
}

}  // namespace velquist::agents
