#pragma once
// Catches the conversation id of a terminal agent: watches its CLI's transcript folder for a
// new transcript and broadcasts the id of its first record as "session-id-captured".
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/fd.h"
#include "platform/result.h"
#include "runtime/event_hub.h"

namespace velquist::agents {

struct WatcherTimings {
  std::chrono::milliseconds limit{30000};
  std::chrono::milliseconds poll{500};
  std::chrono::milliseconds settle{200};
};

// A watch on a CLI's transcript folder, begun before the CLI starts: the folder's entries are
// noted and its changes recorded from then on, so a CLI that writes its transcript at once is
// neither missed nor taken for an older conversation.
class SessionWatch {
 public:
  static Result<SessionWatch> begin(const std::string& agent_cli, const std::string& worktree_path);

  // Waits for a new transcript; emits "session-id-captured" and answers its id.
  std::optional<std::string> wait(runtime::EventHub& events, const std::string& workstream_id,
                                  WatcherTimings timings = {});

 private:
  SessionWatch(std::string agent_cli, std::string worktree_path, std::filesystem::path dir,
               std::set<std::filesystem::path> before, platform::Fd inotify)
      : agent_cli_(std::move(agent_cli)),
        worktree_path_(std::move(worktree_path)),
        dir_(std::move(dir)),
        before_(std::move(before)),
        inotify_(std::move(inotify)) {}

  std::string agent_cli_;
  std::string worktree_path_;
  std::filesystem::path dir_;
  std::set<std::filesystem::path> before_;
  platform::Fd inotify_;
};

// Waits on a detached thread of its own; answers at once.
void spawn_session_watcher(std::shared_ptr<runtime::EventHub> events, std::string workstream_id,
                           SessionWatch watch, WatcherTimings timings = {});

// Conversation ids captured in this run, by workstream: an id one workstream holds is never
// handed to another (codex keeps every conversation of a day in one folder).
bool claim_cli_session_id(const std::string& cli_session_id, const std::string& workstream_id);

}  // namespace velquist::agents
