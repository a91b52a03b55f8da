#include "app/agent_commands.h"

#include "agents/spawn.h"

namespace velquist::app {

Result<std::string> spawn_agent(const std::string& workstream_id, const std::string& session_id,
                                const std::string& agent_cli, const std::string& worktree_path,
                                const std::string& prompt, const platform::EnvMap& env, bool continue_session,
                                const std::vector<std::string>& context_files,
                                const std::optional<std::string>& model,
                                const std::optional<std::string>& effort, const runtime::AppHandle& app,
                                agents::AgentProcesses& agents, processes::DevServerProcesses& dev_servers) {
  const bool monitoring = dev_servers.error_monitoring && dev_servers.error_monitoring->load();
  return agents::spawn_agent(workstream_id, session_id, agent_cli, worktree_path, prompt, env,
                             continue_session, context_files, model, effort, app, agents, monitoring);
}

}  // namespace velquist::app
