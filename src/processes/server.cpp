/*
 * Starts and stops dev servers and reports their errors, with `devs` as the state that commands
 * and worker threads share. A start reserves the key with kStartingPid, picks a port, builds the
 * words, spawns on a worker thread, records the pid, starts two output readers and last releases
 * the exit watcher; if it fails before the spawn succeeds, the reservation is taken back. A stop
 * reads the pid, ends the process tree and drops the entry. Slow work runs outside the servers
 * lock, so an entry is erased only if it still holds the expected pid.
 */
#include "processes/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>

#include "platform/child_env.h"
#include "platform/errno_text.h"
#include "platform/fd.h"
#include "platform/log.h"
#include "platform/process.h"
#include "processes/server_command.h"
#include "processes/server_output.h"
#include "processes/server_tree.h"

namespace velquist::processes {

namespace {

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

using platform::errno_text;
using platform::Fd;

// A port the system had free at this moment; it is not held for the server.
Result<std::uint16_t> free_port() {
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return failf("Cannot allocate port: {}", errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel choose a free port, which getsockname reads back below. The answer is
  // in network byte order: 8080 (0x1F90) sits in memory as 1F 90, hence the ntohs. The socket
  // closes on return, so that the server can bind the port itself.
  addr.sin_port = 0;
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return failf("Cannot allocate port: {}", errno_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return failf("Cannot allocate port: {}", errno_text(errno));
  return ntohs(addr.sin_port);
}

struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps both ends out of other children being started at the same time. A stray
  // copy of a write end would keep the reader from seeing the end of the output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return failf("Failed to spawn: {}", errno_text(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// A program word with a slash names a file (relative ones from the server's folder, as a shell
// would take them: "bin/dev"); any other word is looked up on the login shell's PATH.
Result<std::string> resolve_program(const std::string& word, const std::string& cwd) {
  if (word.find('/') != std::string::npos) {
    std::filesystem::path path(word);
    if (path.is_relative()) path = std::filesystem::path(cwd) / path;
    struct stat st {};
    // stat follows links, so a link to a regular file passes while a folder does not. With cwd
    // "/srv/app", "bin/dev" becomes "/srv/app/bin/dev"; the error still quotes the word as it was
    // typed.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path.string();
    return failf("Cannot find '{}': no such file", word);
  }
  auto found = platform::find_in_shell_path(word);
  if (!found) return failf("Cannot find '{}': {}", word, found.error());
  return *found;
}

platform::Environment server_environment(std::uint16_t port, const std::string& key) {
  platform::Environment env = platform::current_environment();
  // Later writes win: the child values replace inherited ones, and PORT and the mark come last so
  // that neither source can override them.
  for (auto& [name, value] : platform::build_child_env({})) env[name] = value;
  env["PORT"] = std::to_string(port);  // for servers that take their port from the environment
  // Found again in whatever the server detaches, so that a stop reaches it too.
  env[std::string(kServerMarkName)] = server_mark(key);
  return env;
}

struct Started {
  pid_t pid;
  Fd out, err;
  std::shared_ptr<std::promise<void>> go;  // lets the exit watcher begin
};

// Spawns on the exit watcher's own thread: a child's parent-death signal belongs to the thread
// that started it, and that thread lives exactly as long as the child.
Result<Started> launch(platform::ProcessSpec program, const std::string& key, const runtime::AppHandle& app,
                       DevServerProcesses& devs) {
  VQ_TRY(Pipe out, make_pipe());
  VQ_TRY(Pipe err, make_pipe());
  // Two promises cross between the threads: `spawned` carries the pid or the error back to this
  // caller, and `go` holds the watcher until the caller has recorded that pid.
  auto spawned = std::make_shared<std::promise<Result<pid_t>>>();
  auto go = std::make_shared<std::promise<void>>();
  ExitWatch watch{.key = key, .events = app.events, .errors = devs.errors, .table = devs.weak_from_this()};
  devs.workers.add([program = std::move(program), out_w = std::move(out.write), err_w = std::move(err.write),
                    spawned, go, watch](std::stop_token stop) mutable {
    auto pid = platform::spawn_process(program,
                                       {.stdin_fd = -1, .stdout_fd = out_w.get(), .stderr_fd = err_w.get()});
    // The child has its own copies by now. While ours stay open the pipes never reach their end,
    // and the readers would wait on after the server is gone.
    out_w.reset();
    err_w.reset();
    const bool ok = pid.has_value();
    if (ok) watch.pid = *pid;
    spawned->set_value(std::move(pid));
    if (!ok) return;
    try {
      // Were the watcher to run before the pid is in the table, a server that exits at once would
      // find kStartingPid there, take the key for another server's and leave an entry behind that
      // nothing removes.
      go->get_future().get();
    } catch (const std::future_error&) {
    }
    wait_dev_server_exit(watch, stop);
  });
  // Blocks until the worker has tried the spawn, so a program that cannot be started fails the
  // start command itself instead of showing up later as an event.
  auto pid = spawned->get_future().get();
  if (!pid) return failf("Failed to spawn: {}", pid.error());
  return Started{*pid, std::move(out.read), std::move(err.read), go};
}

}  // namespace

Status start_dev_server(const std::string& key, const std::string& command, const std::string& cwd,
                        const runtime::AppHandle& app, DevServerProcesses& devs) {
  if (devs.servers.poisoned()) return fail(kPoisoned);
  // The key is reserved (pid 0) in one critical section with the check, so two starts of a key
  // never both pass; the spawn, which waits on another thread, runs outside the lock.
  auto reserved = devs.servers.with([&](auto& servers) -> Status {
    if (servers.contains(key)) return fail("Dev server already running for this project");
    servers.emplace(key, kStartingPid);
    return ok();
  });
  if (!reserved) return reserved;
  auto release_reservation = [&] {
    if (devs.servers.poisoned()) return;
    devs.servers.with([&](auto& servers) {
      // Only a reservation is erased; an entry that already holds a real pid stays.
      if (auto it = servers.find(key); it != servers.end() && it->second == kStartingPid) servers.erase(it);
    });
  };
  // The steps run in a lambda called on the spot, so an early return from VQ_TRY lands in
  // `started` and one place below gives the reservation back, whichever step failed.
  auto started = [&]() -> Result<Started> {
    VQ_TRY(std::uint16_t port, free_port());
    VQ_TRY(auto words, dev_server_words(command, port));
    VQ_TRY(std::string program, resolve_program(words.front(), cwd));
    // The first word became the program, so the arguments start at the second. The new session
    // matters to the stop, which looks for the leader's pid as group and session id and signals
    // the group -pid.
    platform::ProcessSpec child{.program = std::move(program),
                                .args = {words.begin() + 1, words.end()},
                                .cwd = std::filesystem::path(cwd),
                                .env = server_environment(port, key),
                                .new_session = true};
    return launch(std::move(child), key, app, devs);
  }();
  if (!started) {
    release_reservation();
    return fail(std::move(started).error());
  }
  if (!devs.servers.poisoned()) {
    // Replaces the reservation with the real pid. Until then a stop of this key is refused, since
    // there is no process to signal yet.
    devs.servers.with([&](auto& servers) { servers[key] = static_cast<std::uint32_t>(started->pid); });
  }

  (void)app.emit(kDevServerEvent, dev_server_event(key, "starting", "Starting: " + command));
  // A buffer left by an earlier server of this key is not this server's.
  devs.errors->with([&](auto& table) { table.erase(key); });
  // Each pipe gets a reader of its own, so an error block on stderr is not broken up by lines from
  // stdout. The old error buffer has to be gone before these threads start, or the erase could
  // take this server's first errors with it.
  for (Fd* fd : {&started->out, &started->err}) {
    OutputReader reader{
        .key = key, .events = app.events, .errors = devs.errors, .monitoring = devs.error_monitoring};
    devs.workers.add([fd = std::move(*fd), reader](std::stop_token stop) mutable {
      stream_dev_server_output(std::move(fd), reader, stop);
    });
  }
  // Comes last: the watcher emits "stopped" and clears the entry and the errors, which must not
  // happen before "starting" is sent and the entry is in place.
  started->go->set_value();
  return ok();
}

Status stop_dev_server(const std::string& key, const runtime::AppHandle& app, DevServerProcesses& devs) {
  if (devs.servers.poisoned()) return fail(kPoisoned);
  auto pid = devs.servers.with([&](auto& servers) -> std::optional<std::uint32_t> {
    auto it = servers.find(key);
    if (it == servers.end()) return std::nullopt;
    return it->second;
  });
  if (!pid) return fail("No dev server running for this project");
  if (*pid == kStartingPid) return fail("Dev server is still starting; try again in a moment");

  // May block for about twice the grace time, so the lock is not held here. On failure the entry
  // stays, and the caller can try the stop again.
  if (!end_server_tree(static_cast<pid_t>(*pid), server_mark(key), kDevServerStopGrace)) {
    return failf("Failed to stop dev server: processes of server {} are still running", *pid);
  }
  if (devs.servers.poisoned()) return fail(kPoisoned);
  devs.servers.with([&](auto& servers) {
    // A server started again under this key in the meantime keeps its entry.
    if (auto it = servers.find(key); it != servers.end() && it->second == *pid) servers.erase(it);
  });
  (void)app.emit(kDevServerEvent, dev_server_event(key, "stopped", "Server stopped"));
  return ok();
}

void set_error_monitoring(bool enabled, DevServerProcesses& devs) {
  // Running readers share this flag and load it for each line, so the switch reaches them without
  // a restart.
  devs.error_monitoring->store(enabled);
  platform::log("[velquist] error monitoring: {}", enabled ? "enabled" : "disabled");
}

Result<Json> get_dev_server_errors(const std::optional<std::string>& key,
                                   const std::optional<std::string>& severity,
                                   const std::optional<std::int64_t>& since_minutes,
                                   DevServerProcesses& devs) {
  // Stays empty for a missing or unknown severity, which then filters nothing.
  std::optional<ErrorSeverity> wanted;
  if (severity == "error") wanted = ErrorSeverity::Error;
  if (severity == "warning") wanted = ErrorSeverity::Warning;
  const std::optional<std::int64_t>& window = since_minutes;
  // Takes the errors lock first and the servers lock inside it. Code that needs both at once must
  // keep this order, or two threads could each wait for the other.
  return devs.errors->with([&](auto& buffers) -> Result<Json> {
    if (devs.servers.poisoned()) return fail(kPoisoned);
    return devs.servers.with([&](auto& servers) -> Result<Json> {
      Json list = Json::array();
      for (const auto& [server_key, pid] : servers) {
        // Servers still starting are left out. A key that matches no running server gives an empty
        // list, not an error.
        if ((key && *key != server_key) || pid == kStartingPid) continue;
        Json report{{"projectId", server_key},
                    {"status", "running"},
                    {"errors", Json::array()},
                    {"summary", "0 errors, 0 warnings"}};
        if (auto it = buffers.find(server_key); it != buffers.end()) {
          // The query returns pointers into the buffer, so the entries are turned into JSON while
          // the errors lock is held.
          for (const ErrorEntry* entry : it->second.query(wanted, window))
            report["errors"].push_back(to_json(*entry));
          // The summary takes the time window but not the severity, so it is not narrowed to the
          // severity asked for.
          report["summary"] = it->second.summary(window);
        }
        list.push_back(std::move(report));
      }
      return Json{{"devServers", std::move(list)}};
    });
  });
}

}  // namespace velquist::processes
