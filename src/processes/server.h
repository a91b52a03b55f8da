#pragma once
// The dev-server commands: start on a free port, stop with the whole process tree, the error
// report of the running servers, and the error-monitoring switch.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/result.h"
#include "processes/dev_server_processes.h"
#include "runtime/app_handle.h"

namespace velquist::processes {

// Starts `command` in `cwd` under `key` with "--port N" for a port that was free a moment ago
// (PORT=N in its environment too), and answers once it runs; readiness comes as "ready".
Status start_dev_server(const std::string& key, const std::string& command, const std::string& cwd,
                        const runtime::AppHandle& app, DevServerProcesses& devs);

// Ends the server's process group; the entry goes only once no process of it is left.
Status stop_dev_server(const std::string& key, const runtime::AppHandle& app, DevServerProcesses& devs);

void set_error_monitoring(bool enabled, DevServerProcesses& devs);

// {devServers: [{projectId, status: "running", errors, summary}]} for the running servers.
Result<Json> get_dev_server_errors(const std::optional<std::string>& key,
                                   const std::optional<std::string>& severity,
                                   const std::optional<std::int64_t>& since_minutes,
                                   DevServerProcesses& devs);

}  // namespace velquist::processes
