#pragma once
// The development servers: running servers by key, the classified error lines of their output,
// and the switch for that classification. Lock order: errors before servers.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "platform/guarded.h"
#include "platform/json.h"

namespace velquist::processes {

// The classified error and warning lines of one server's output (filled by the output readers).
struct ErrorBuffer {
  std::deque<Json> entries;
};

using ErrorTable = Guarded<std::map<std::string, ErrorBuffer>>;

struct DevServerProcesses {
  std::shared_ptr<ErrorTable> errors = std::make_shared<ErrorTable>();
  std::shared_ptr<std::atomic<bool>> error_monitoring = std::make_shared<std::atomic<bool>>(false);
  // key -> process id; each server runs in a process group of its own whose id is its pid.
  Guarded<std::map<std::string, std::uint32_t>> servers;
};

}  // namespace velquist::processes
