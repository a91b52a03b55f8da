#include "agents/session_watcher.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "agents/cli_table.h"
#include "agents/opencode_sessions.h"
#include "agents/transcripts.h"
#include "platform/errno_text.h"
#include "platform/fd.h"
#include "platform/json.h"
#include "platform/log.h"

namespace velquist::agents {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Claims {
  std::mutex mutex;
  std::map<std::string, std::string> owner;  // cli session id -> workstream id
};

Claims& claims() {
  static Claims instance;
  return instance;
}

constexpr std::uint32_t kFileEvents = IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE;

// Whether opencode wrote its database: a read-only look of ours, when no other connection is
// open, resets the "-shm" index and closes the log it opened for writing, and must not count.
bool opencode_wrote(const inotify_event& event) {
  return (event.mask & (IN_CREATE | IN_MODIFY | IN_MOVED_TO)) != 0 &&
         !std::string_view(event.name).ends_with("-shm");
}

}  // namespace

bool claim_cli_session_id(const std::string& cli_session_id, const std::string& workstream_id) {
  auto& c = claims();
  std::lock_guard lock(c.mutex);
  auto [it, inserted] = c.owner.try_emplace(cli_session_id, workstream_id);
  return inserted || it->second == workstream_id;
}

Status SessionWatch::watch_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  folders_.push_back(dir);
  // The parent tells when the folder is made anew; a watch on the removed one sees nothing more.
  if (const int parent =
          ::inotify_add_watch(inotify_.get(), dir.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
      parent >= 0) {
    parents_[parent] = dir.parent_path();
  }
  // Watched first, then listed: nothing made meanwhile slips between the two.
  const int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), kFileEvents);
  if (wd < 0) return failf("failed to watch {}: {}", dir.string(), platform::errno_text(errno));
  dirs_[wd] = dir;
  before_.merge(snapshot_dir_entries(dir));
  return ok();
}

std::vector<fs::path> SessionWatch::rewatch_folder(const fs::path& dir) {
  for (const auto& [wd, watched] : dirs_) {
    if (watched == dir) return {};
  }
  const int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), kFileEvents);
  if (wd < 0) return {};  // gone again: its parent tells when it is back
  dirs_[wd] = dir;
  platform::log("[session_watcher] watching {} again: it was made anew", dir.string());
  // Listed after the watch: all made while the folder went unwatched is here or comes as events.
  const auto entries = snapshot_dir_entries(dir);
  return {entries.begin(), entries.end()};
}

// Paths of creations, modifications and renames into the watched folders, in event order.
std::vector<fs::path> SessionWatch::changed_paths() {
  std::vector<fs::path> out;
  std::vector<fs::path> reborn;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    const ssize_t got = ::read(inotify_.get(), buf, sizeof buf);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (auto dir = dirs_.find(event->wd); dir != dirs_.end()) {
        if ((event->mask & IN_IGNORED) != 0) {
          // The folder was removed (or replaced): watched again once it is back.
          reborn.push_back(dir->second);
          dirs_.erase(dir);
        } else if ((event->mask & kFileEvents) != 0 && event->len > 0) {
          if (store_ == TranscriptStore::OpencodeDatabase && !opencode_wrote(*event)) continue;
          out.push_back(dir->second / event->name);
        }
      } else if (auto parent = parents_.find(event->wd); parent != parents_.end() &&
                                                         (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
                                                         event->len > 0) {
        reborn.push_back(parent->second / event->name);
      }
    }
  }
  for (const auto& dir : reborn) {
    if (std::find(folders_.begin(), folders_.end(), dir) == folders_.end()) continue;
    auto found = rewatch_folder(dir);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

Result<SessionWatch> SessionWatch::begin(const std::string& agent_cli, const std::string& worktree_path,
                                         const platform::EnvMap& env) {
  const CliRow* row = find_cli_row(agent_cli);
  const auto dir = row ? transcript_dir(row->transcripts, worktree_path, env) : std::nullopt;
  if (!dir) return failf("unsupported CLI: {}", agent_cli);
  platform::Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return failf("failed to create watcher: {}", platform::errno_text(errno));
  SessionWatch watch(*row->transcripts, worktree_path, env, std::move(inotify));
  VQ_CHECK(watch.watch_folder(*dir));
  if (watch.store_ == TranscriptStore::OpencodeDatabase) {
    // Noted after the watch is set, as the folder's files are: a conversation opencode starts
    // now is either in this list or announced by a change of the database.
    auto known = opencode_sessions(*dir / kOpencodeDatabase);
    if (!known) platform::log("[session_watcher] {}", known.error().message);
    for (const auto& session : known.value_or(std::vector<OpencodeSession>{}))
      watch.known_sessions_.insert(session.id);
  }
  return watch;
}

std::optional<std::string> SessionWatch::wait(runtime::EventHub& events, const std::string& workstream_id,
                                              WatcherTimings timings, const std::function<bool()>& wanted,
                                              const KeepSessionId& keep) {
  const auto captured = [&](std::string id) {
    platform::log("[session_watcher] conversation {} of workstream {} seen", id, workstream_id);
    if (keep) keep(workstream_id, id);
    Json payload = Json::object();
    payload["workstreamId"] = workstream_id;
    payload["cliSessionId"] = id;
    (void)events.emit("session-id-captured", payload);
    return std::optional<std::string>(std::move(id));
  };
  const auto started = Clock::now();
  while ((!timings.limit || Clock::now() < started + *timings.limit) && (!wanted || wanted())) {
    if (store_ == TranscriptStore::CodexRollouts) {
      // A new day has a folder of its own; the first day's stays watched.
      if (auto today = transcript_dir(store_, worktree_path_, env_)) {
        bool known = false;
        for (const auto& dir : folders_) known = known || dir == *today;
        if (!known) {
          if (auto added = watch_folder(*today); !added)
            platform::log("[session_watcher] {}", added.error().message);
        }
      }
    }
    pollfd pfd{inotify_.get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(timings.poll.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const auto changed = changed_paths();
    if (store_ == TranscriptStore::OpencodeDatabase) {
      if (auto id = new_opencode_session(changed, workstream_id, timings)) return captured(std::move(*id));
      continue;
    }
    std::vector<fs::path> seen;
    for (const auto& path : changed) {
      if (!is_transcript_file(path) || before_.contains(path)) continue;
      // One burst of writes to a file is read once.
      if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
      seen.push_back(path);
      std::this_thread::sleep_for(timings.settle);
      auto record = read_session_record(path, store_);
      if (!record) continue;
      // A conversation of another folder (codex shares one folder per day) is not ours.
      if (record->cwd && !same_folder(*record->cwd, worktree_path_)) continue;
      if (!claim_cli_session_id(record->id, workstream_id)) continue;
      return captured(std::move(record->id));
    }
  }
  platform::log("[session_watcher] {}", wanted && !wanted() ? "session ended before its ID was seen"
                                                            : "timeout waiting for session ID");
  return std::nullopt;
}

std::optional<std::string> SessionWatch::new_opencode_session(const std::vector<fs::path>& changed,
                                                              const std::string& workstream_id,
                                                              const WatcherTimings& timings) {
  // The database and its write-ahead log change with every part opencode stores; one look per
  // burst of changes is enough.
  const bool touched = std::any_of(changed.begin(), changed.end(), [](const fs::path& path) {
    return path.filename().string().starts_with(kOpencodeDatabase);
  });
  if (!touched || folders_.empty()) return std::nullopt;
  std::this_thread::sleep_for(timings.settle);
  auto sessions = opencode_sessions(folders_.front() / kOpencodeDatabase);
  if (!sessions) {
    platform::log("[session_watcher] {}", sessions.error().message);
    return std::nullopt;
  }
  for (const auto& session : *sessions) {
    if (known_sessions_.contains(session.id) || !same_folder(session.directory, worktree_path_)) continue;
    // Another workstream's conversation in the same folder stays its own.
    known_sessions_.insert(session.id);
    if (!claim_cli_session_id(session.id, workstream_id)) continue;
    return session.id;
  }
  return std::nullopt;
}

void spawn_session_watcher(std::shared_ptr<runtime::EventHub> events, std::string workstream_id,
                           SessionWatch watch, WatcherTimings timings, std::function<bool()> wanted,
                           KeepSessionId keep) {
  try {
    // Detached: it owns copies of all it uses and ends once the limit passes or `wanted` fails.
    std::thread([events = std::move(events), workstream_id = std::move(workstream_id),
                 watch = std::move(watch), timings, wanted = std::move(wanted),
                 keep = std::move(keep)]() mutable {
      (void)watch.wait(*events, workstream_id, timings, wanted, keep);
    }).detach();
  } catch (const std::system_error& err) {
    // The terminal runs all the same; only its id goes uncaught.
    platform::log("[session_watcher] failed to start: {}", err.what());
  }
}

}  // namespace velquist::agents
