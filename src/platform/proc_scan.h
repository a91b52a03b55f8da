#pragma once
// Walking the processes of the system through /proc.
#include <sys/types.h>

#include <functional>
#include <string_view>

namespace velquist::platform {

struct ProcEntry {
  pid_t pid = 0;
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
};

// Calls `visit` for every process that is neither a zombie nor dead, until it answers false.
// Answers false when /proc cannot be read.
bool for_each_live_process(const std::function<bool(const ProcEntry&)>& visit);
// As for_each_live_process, zombies included.
bool for_each_process(const std::function<bool(const ProcEntry&)>& visit);

// Whether process `pid`'s environment holds `entry` ("NAME=value"), or with `prefix` an entry that
// starts with it. False when the process is gone or not ours to read.
bool process_environment_has(pid_t pid, std::string_view entry, bool prefix = false);

}  // namespace velquist::platform
