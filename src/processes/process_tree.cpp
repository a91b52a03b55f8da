/*
 * Ends a process group by request, then by force, polling after each signal until the group is
 * gone or the grace runs out.
 */
#include "processes/process_tree.h"

#include <signal.h>

#include <thread>

#include "platform/process.h"

namespace velquist::processes {

namespace {

bool wait_gone(pid_t pgid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looked at before the clock, so a group that goes during the last sleep still counts as gone.
    if (!platform::process_group_alive(pgid)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

bool end_process_group(pid_t pgid, std::chrono::milliseconds grace) {
  if (pgid <= 1) return !platform::process_group_alive(pgid);  // never signal "every process"
  if (!platform::process_group_alive(pgid)) return true;
  ::kill(-pgid, SIGTERM);
  if (wait_gone(pgid, grace)) return true;
  ::kill(-pgid, SIGKILL);
  return wait_gone(pgid, grace);
}

}  // namespace velquist::processes
