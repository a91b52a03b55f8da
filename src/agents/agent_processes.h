#pragma once
// Running headless agents: spawn id -> session id. The processes themselves live as terminal
// sessions in the PtyManager; this table only remembers which spawn belongs to which session.
#include <map>
#include <string>

#include "runtime/guarded.h"

namespace velquist::agents {

struct AgentProcesses {
  runtime::Guarded<std::map<std::string, std::string>> table;
};

}  // namespace velquist::agents
