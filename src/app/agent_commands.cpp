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

Result<std::string> spawn_terminal_agent(const std::string& workstream_id, const std::string& agent_cli,
                                         const std::string& worktree_path, const platform::EnvMap& env,
                                         const std::optional<std::string>& model,
                                         const runtime::AppHandle& app, pty::PtyManager& ptys) {
  VQ_CHECK(check_env_names(env));
  if (model) VQ_CHECK(check_cli_value("model", *model));
  return agents::spawn_terminal_agent(workstream_id, agent_cli, worktree_path, env, model, app, ptys);
}

Result<std::string> resume_terminal_agent(const std::string& workstream_id, const std::string& agent_cli,
                                          const std::string& worktree_path, const std::string& cli_session_id,
                                          const platform::EnvMap& env,
                                          const std::optional<std::string>& model,
                                          const runtime::AppHandle& app, pty::PtyManager& ptys) {
  VQ_CHECK(check_cli_value("cliSessionId", cli_session_id));
  VQ_CHECK(check_env_names(env));
  if (model) VQ_CHECK(check_cli_value("model", *model));
  return agents::resume_terminal_agent(workstream_id, agent_cli, worktree_path, cli_session_id, env, model,
                                       app, ptys);
}

}  // namespace velquist::app
