#pragma once
// Running headless agents: spawn id -> session id. The processes themselves live as terminal
// sessions in the PtyManager; this table only remembers which spawn belongs to which session.
// Also the conversations that follow-ups continue.
#include <map>
#include <string>

#include "runtime/guarded.h"

namespace velquist::agents {

struct AgentProcesses {
  runtime::Guarded<std::map<std::string, std::string>> table;
  // The CLI's own conversation id of each chat's latest run, for its follow-ups to resume:
  // conversation_key -> id. Lives as long as the app.
  runtime::Guarded<std::map<std::string, std::string>> conversations;
};

// One chat of one CLI in one folder.
inline std::string conversation_key(const std::string& owner_id, const std::string& cli,
                                    const std::string& folder) {
  return owner_id + '\x1f' + cli + '\x1f' + folder;
}

}  // namespace velquist::agents
