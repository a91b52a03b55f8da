#include "agents/session_watcher.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "agents/transcripts.h"
#include "platform/errno_text.h"
#include "platform/fd.h"
#include "platform/json.h"

namespace velquist::agents {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void log_line(std::string_view line) {
  fmt::print(stderr, "[session_watcher] {}\n", line);
  std::fflush(stderr);
}

struct Claims {
  std::mutex mutex;
  std::map<std::string, std::string> owner;  // cli session id -> workstream id
};

Claims& claims() {
  static Claims instance;
  return instance;
}

// Paths of creations, modifications and renames into the folder, in event order.
std::vector<fs::path> changed_paths(int fd, const fs::path& dir) {
  std::vector<fs::path> out;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
      if ((event->mask & (IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE)) != 0 && event->len > 0) {
        out.push_back(dir / event->name);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return out;
}

}  // namespace

bool claim_cli_session_id(const std::string& cli_session_id, const std::string& workstream_id) {
  auto& c = claims();
  std::lock_guard lock(c.mutex);
  auto [it, inserted] = c.owner.try_emplace(cli_session_id, workstream_id);
  return inserted || it->second == workstream_id;
}

Result<SessionWatch> SessionWatch::begin(const std::string& agent_cli, const std::string& worktree_path) {
  const auto dir = transcript_dir_for_cli(agent_cli, worktree_path);
  if (!dir) return failf("unsupported CLI: {}", agent_cli);
  std::error_code ec;
  fs::create_directories(*dir, ec);
  // Watched first, then listed: nothing made meanwhile slips between the two.
  platform::Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return failf("failed to create watcher: {}", platform::errno_text(errno));
  if (::inotify_add_watch(inotify.get(), dir->c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE) <
      0) {
    return failf("failed to watch {}: {}", dir->string(), platform::errno_text(errno));
  }
  auto before = snapshot_dir_entries(*dir);
  return SessionWatch(agent_cli, worktree_path, *dir, std::move(before), std::move(inotify));
}

std::optional<std::string> SessionWatch::wait(runtime::EventHub& events, const std::string& workstream_id,
                                              WatcherTimings timings) {
  const auto deadline = Clock::now() + timings.limit;
  while (Clock::now() < deadline) {
    pollfd pfd{inotify_.get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(timings.poll.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    std::vector<fs::path> seen;
    for (const auto& path : changed_paths(inotify_.get(), dir_)) {
      if (!is_transcript_file(path) || before_.contains(path)) continue;
      // One burst of writes to a file is read once.
      if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
      seen.push_back(path);
      std::this_thread::sleep_for(timings.settle);
      auto record = read_session_record(path, agent_cli_);
      if (!record) continue;
      // A conversation of another folder (codex shares one folder per day) is not ours.
      if (record->cwd && !same_folder(*record->cwd, worktree_path_)) continue;
      if (!claim_cli_session_id(record->id, workstream_id)) continue;
      Json payload = Json::object();
      payload["workstreamId"] = workstream_id;
      payload["cliSessionId"] = record->id;
      (void)events.emit("session-id-captured", payload);
      return record->id;
    }
  }
  log_line("timeout waiting for session ID");
  return std::nullopt;
}

void spawn_session_watcher(std::shared_ptr<runtime::EventHub> events, std::string workstream_id,
                           SessionWatch watch, WatcherTimings timings) {
  try {
    std::thread([events = std::move(events), workstream_id = std::move(workstream_id),
                 watch = std::move(watch), timings]() mutable {
      (void)watch.wait(*events, workstream_id, timings);
    }).detach();
  } catch (const std::system_error& err) {
    // The terminal runs all the same; only its id goes uncaught.
    log_line(fmt::format("failed to start: {}", err.what()));
  }
}

}  // namespace velquist::agents
