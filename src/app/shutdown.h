#pragma once
#include <chrono>

#include "runtime/app_handle.h"

namespace velquist::app {

// How long an exit step waits for a lock another thread holds before it gives the step up.
inline constexpr std::chrono::milliseconds kExitLockWait{2000};

// The exit handler, run once on the main thread when the event loop ends: stops the checkpoint
// loop, ends every running git (with its hooks) and other helper program, then every terminal
// session and dev server, forgets the agents, deletes the hook files
// and marks active workstreams paused. No step's outcome stops a later one.
void handle_exit(runtime::AppHandle& app, std::chrono::milliseconds lock_wait = kExitLockWait);

}  // namespace velquist::app
