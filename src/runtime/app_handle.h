#pragma once
// The running application as commands and workers see it: event emission, managed state by
// type, the shell's windows, and the task runtime.
#include <functional>
#include <memory>
#include <string_view>

#include "runtime/event_hub.h"
#include "runtime/state_registry.h"
#include "runtime/task_pool.h"
#include "runtime/window_host.h"

namespace velquist::runtime {

struct AppHandle {
  std::shared_ptr<StateRegistry> state = std::make_shared<StateRegistry>();
  std::shared_ptr<EventHub> events = std::make_shared<EventHub>();
  std::shared_ptr<TaskPool> tasks = std::make_shared<TaskPool>();
  std::shared_ptr<WindowHost> windows;  // null until the shell provides windows

  Status emit(std::string_view name, const Json& payload) const { return events->emit(name, payload); }
};

}  // namespace velquist::runtime
