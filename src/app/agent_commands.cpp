/*
 * Checks the arguments of the two commands that start agents, then passes them to the agents
 * subsystem with something from outside it: the error-monitoring state for one, a callback that
 * stores the conversation id for the other. The checks run first, so a refused argument returns
 * its message before anything is started.
 */
#include "app/agent_commands.h"

#include <chrono>

#include "agents/spawn.h"
#include "agents/terminal_agents.h"
#include "app/agent_arguments.h"
#include "app/migrations.h"
#include "platform/log.h"

namespace velquist::app {

Result<std::string> spawn_agent(const agents::SpawnRequest& request, const runtime::AppHandle& app,
                                std::shared_ptr<agents::AgentProcesses> agents,
                                std::shared_ptr<pty::PtyManager> ptys, hooks::HookCleanupRegistry& hooks,
                                processes::DevServerProcesses& dev_servers) {
  VQ_CHECK(check_prompt(request.prompt));
  VQ_CHECK(check_env_names(request.env));
  if (request.model) VQ_CHECK(check_cli_value("model", *request.model));
  if (request.effort) VQ_CHECK(check_cli_value("effort", *request.effort));
  // A missing switch counts as off. The value is read once, so a later change does not alter what
  // this call passed on.
  const bool monitoring = dev_servers.error_monitoring && dev_servers.error_monitoring->load();
  return agents::spawn_agent(request, app, std::move(agents), std::move(ptys), hooks, monitoring);
}

Result<std::string> spawn_terminal_agent(const agents::TerminalAgentRequest& request,
                                         const runtime::AppHandle& app, pty::PtyManager& ptys,
                                         std::shared_ptr<db::SqlPoolRegistry> sql) {
  if (request.cli_session_id) VQ_CHECK(check_cli_value("cliSessionId", *request.cli_session_id));
  VQ_CHECK(check_env_names(request.env));
  if (request.model) VQ_CHECK(check_cli_value("model", *request.model));
  // Weak: a watcher that outlives the exit must not hold the database open.
  auto keep = [weak = std::weak_ptr<db::SqlPoolRegistry>(sql)](const std::string& workstream_id,
                                                               const std::string& cli_session_id) {
    // The lock keeps the registry alive for the length of the write. If it is gone, or has no
    // database under the key, the id is dropped silently.
    const auto registry = weak.lock();
    const auto database = registry ? registry->find(kDatabaseKey) : nullptr;
    if (!database) return;
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Values bind by position, and not in the callback's parameter order: swapping the two ids
    // would still compile.
    auto kept = database->execute("UPDATE workstreams SET cli_session_id = ?, updated_at = ? WHERE id = ?",
                                  Json::array({cli_session_id, now_ms, workstream_id}));
    if (!kept)
      platform::log("[session_watcher] could not keep {}'s conversation id: {}", workstream_id, kept.error());
  };
  return agents::spawn_terminal_agent(request, app, ptys, std::move(keep));
}

}  // namespace velquist::app
