#pragma once
// Catches the conversation id of a terminal agent: watches its CLI's transcript folder for a
// new transcript (for opencode, a new conversation of the worktree in its database) and
// broadcasts the conversation id it records as "session-id-captured".
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agents/transcripts.h"
#include "platform/child_env.h"
#include "platform/fd.h"
#include "platform/result.h"
#include "runtime/event_hub.h"

namespace velquist::agents {

// Keeps a captured conversation id where a page that was not listening finds it (its workstream's
// row); called before the id is announced.
using KeepSessionId =
    std::function<void(const std::string& workstream_id, const std::string& cli_session_id)>;

struct WatcherTimings {
  // None: as long as the watch is wanted. claude and codex write their transcript only once the
  // user has sent a first message, which may be long after the start.
  std::optional<std::chrono::milliseconds> limit{30000};
  std::chrono::milliseconds poll{500};
  std::chrono::milliseconds settle{200};
};

// A watch on a CLI's transcript folder, begun before the CLI starts: the folder's entries are
// noted and its changes recorded from then on, so a CLI that writes its transcript at once is
// neither missed nor taken for an older conversation.
class SessionWatch {
 public:
  // `env`: the CLI's environment, which may move its folders (CLAUDE_CONFIG_DIR, CODEX_HOME, HOME).
  static Result<SessionWatch> begin(const std::string& agent_cli, const std::string& worktree_path,
                                    const platform::EnvMap& env = {});

  // Waits for a new transcript while `wanted` holds (and within the limit); keeps its id through
  // `keep`, emits "session-id-captured" and answers the id. codex's folder of the day is followed
  // past midnight.
  std::optional<std::string> wait(runtime::EventHub& events, const std::string& workstream_id,
                                  WatcherTimings timings = {}, const std::function<bool()>& wanted = {},
                                  const KeepSessionId& keep = {});

 private:
  SessionWatch(TranscriptStore store, std::string worktree_path, platform::EnvMap env, platform::Fd inotify)
      : store_(store),
        worktree_path_(std::move(worktree_path)),
        env_(std::move(env)),
        inotify_(std::move(inotify)) {}
  Status watch_folder(const std::filesystem::path& dir);
  // Watches `dir` again after it was removed and made anew; answers the transcripts it already
  // holds, which were written while nothing watched it.
  std::vector<std::filesystem::path> rewatch_folder(const std::filesystem::path& dir);
  // The changes since the last look, following a watched folder that was replaced.
  std::vector<std::filesystem::path> changed_paths();
  // The id of a new conversation of the worktree in opencode's database, claimed.
  std::optional<std::string> new_opencode_session(const std::vector<std::filesystem::path>& changed,
                                                  const std::string& workstream_id,
                                                  const WatcherTimings& timings);

  TranscriptStore store_;
  std::string worktree_path_;
  platform::EnvMap env_;
  std::map<int, std::filesystem::path> dirs_;  // inotify watch -> folder
  // Folders to watch, live or not: another CLI process may remove an empty transcript folder
  // (claude tidies its projects folder at start) and its CLI make it again.
  std::vector<std::filesystem::path> folders_;
  std::map<int, std::filesystem::path> parents_;  // inotify watch -> parent of a folder in folders_
  std::set<std::filesystem::path> before_;
  std::set<std::string> known_sessions_;  // opencode: conversations already in its database
  platform::Fd inotify_;
};

// Waits on a detached thread of its own while `wanted` holds; answers at once.
void spawn_session_watcher(std::shared_ptr<runtime::EventHub> events, std::string workstream_id,
                           SessionWatch watch, WatcherTimings timings = {}, std::function<bool()> wanted = {},
                           KeepSessionId keep = {});

// Conversation ids captured in this run, by workstream: an id one workstream holds is never
// handed to another (codex keeps every conversation of a day in one folder).
bool claim_cli_session_id(const std::string& cli_session_id, const std::string& workstream_id);

}  // namespace velquist::agents
