#pragma once
// The development servers: running servers by key, the classified error lines of their output,
// the switch for that classification, and the threads that read and watch each server.
// Lock order: errors before servers; no other lock is held with either.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "processes/error_buffer.h"
#include "processes/server_workers.h"
#include "runtime/guarded.h"

namespace velquist::processes {

// How long a stopping server gets after TERM, and again after KILL. Its exit watcher reaps it.
inline constexpr std::chrono::milliseconds kDevServerStopGrace{3000};
inline constexpr std::uint32_t kStartingPid = 0;

using ErrorTable = runtime::Guarded<std::map<std::string, ErrorBuffer>>;

struct DevServerProcesses : std::enable_shared_from_this<DevServerProcesses> {
  // key -> the classified lines of that server; shared with its output readers.
  std::shared_ptr<ErrorTable> errors = std::make_shared<ErrorTable>();
  std::shared_ptr<std::atomic<bool>> error_monitoring = std::make_shared<std::atomic<bool>>(false);
  // key -> process id; each server runs in a session of its own, so its process group id is its
  // pid. kStartingPid holds a key while its server is being started.
  runtime::Guarded<std::map<std::string, std::uint32_t>> servers;
  // Last: its threads are joined before the tables above go.
  ServerWorkers workers;
};

}  // namespace velquist::processes
