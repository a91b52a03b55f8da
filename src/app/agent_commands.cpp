#include "app/agent_commands.h"

#include "agents/spawn.h"
#include "agents/terminal_agents.h"
#include "app/agent_arguments.h"

namespace velquist::app {

Result<std::string> spawn_agent(const agents::SpawnRequest& request, const runtime::AppHandle& app,
                                std::shared_ptr<agents::AgentProcesses> agents,
                                std::shared_ptr<pty::PtyManager> ptys, hooks::HookCleanupRegistry& hooks,
                                processes::DevServerProcesses& dev_servers) {
  VQ_CHECK(check_prompt(request.prompt));
  VQ_CHECK(check_env_names(request.env));
  if (request.model) VQ_CHECK(check_cli_value("model", *request.model));
  if (request.effort) VQ_CHECK(check_cli_value("effort", *request.effort));
  const bool monitoring = dev_servers.error_monitoring && dev_servers.error_monitoring->load();
  return agents::spawn_agent(request, app, std::move(agents), std::move(ptys), hooks, monitoring);
}

Result<std::string> spawn_terminal_agent(const agents::TerminalAgentRequest& request,
                                         const runtime::AppHandle& app, pty::PtyManager& ptys) {
  if (request.cli_session_id) VQ_CHECK(check_cli_value("cliSessionId", *request.cli_session_id));
  VQ_CHECK(check_env_names(request.env));
  if (request.model) VQ_CHECK(check_cli_value("model", *request.model));
  return agents::spawn_terminal_agent(request, app, ptys);
}

}  // namespace velquist::app
