#pragma once
// What the page asks to start an agent with: built once per call, from the command's named
// arguments. Code that builds one itself names each field (designated initialisers), so
// `model` and `effort`, both free text, cannot trade places unseen.
#include <optional>
#include <string>
#include <vector>

#include "platform/child_env.h"

namespace velquist::agents {

// One headless agent run.
struct SpawnRequest {
  std::string workstream_id;
  std::string session_id;
  std::string agent_cli;
  std::string worktree_path;
  std::string prompt;
  platform::EnvMap env;  // the identity's secrets: never logged
  bool continue_session = false;
  std::vector<std::string> context_files;
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

// An agent in a terminal the user types into: a new conversation, or with `cli_session_id` the
// CLI's own conversation resumed.
struct TerminalAgentRequest {
  std::string workstream_id;
  std::string agent_cli;
  std::string worktree_path;
  std::optional<std::string> cli_session_id;
  platform::EnvMap env;  // the identity's secrets: never logged
  std::optional<std::string> model;
};

}  // namespace velquist::agents
