/*
 * Scans the live processes for a terminal's members and signals them after their leader's group.
 */
#include "pty/process_tree.h"

#include <signal.h>

#include "platform/proc_scan.h"

namespace velquist::pty {

std::vector<pid_t> session_members(pid_t leader) {
  std::vector<pid_t> members;
  if (leader <= 0) return members;
  platform::for_each_live_process([&](const platform::ProcEntry& process) {
    if (process.session == leader || process.pgrp == leader) members.push_back(process.pid);
    return true;
  });
  return members;
}

void signal_session(pid_t leader, int sig) {
  // A leader of 0 would make kill signal our own process group.
  if (leader <= 0) return;
  ::kill(-leader, sig);
  // The sweep reaches jobs with process groups of their own; members of the leader's group can get
  // the signal twice.
  for (pid_t pid : session_members(leader)) ::kill(pid, sig);
}

}  // namespace velquist::pty
