#include "platform/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/errno_text.h"
#include "platform/exec_child.h"
#include "platform/fd.h"
#include "platform/proc_scan.h"

extern char** environ;

namespace velquist::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return failf("cannot create a pipe: {}", errno_text(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

Result<Fd> open_dev_null(int flags) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return failf("cannot open /dev/null: {}", errno_text(errno));
  return Fd(fd);
}

std::string path_of(const std::optional<Environment>& env) {
  if (env) {
    if (auto it = env->find("PATH"); it != env->end()) return it->second;
  }
  if (const char* ours = std::getenv("PATH"); ours && *ours) return ours;
  return "/usr/local/bin:/usr/bin:/bin";
}

Result<ExecPlan> plan_exec(const ProcessSpec& launch) {
  if (launch.program.empty()) return fail(ErrorKind::failed_to_start, "no program given");
  std::string path = launch.program;
  if (launch.program.find('/') == std::string::npos) {
    auto found = find_program(launch.program, path_of(launch.env));
    if (!found) return fail(ErrorKind::failed_to_start, errno_text(ENOENT));
    path = found->string();
  }
  std::optional<std::string> cwd;
  if (launch.cwd) cwd = launch.cwd->string();
  return make_exec_plan(std::move(path), launch.program, launch.args,
                        launch.env ? *launch.env : current_environment(), std::move(cwd));
}

// The child between fork and exec. Only async-signal-safe calls.
[[noreturn]] void run_child(const ExecPlan& plan, bool new_session, pid_t parent, int in_fd, int out_fd,
                            int err_fd, int report_fd) {
  if (new_session) {
    if (::setsid() < 0) child_fail(report_fd, ChildStage::setup, errno);
  } else if (::setpgid(0, 0) != 0) {
    child_fail(report_fd, ChildStage::setup, errno);
  }
  reset_signals();

  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the line above took effect.
  if (::getppid() != parent) ::_exit(127);

  report_fd = lift_fd(report_fd, report_fd);
  redirect_standard_fds(in_fd, out_fd, err_fd, report_fd);
  exec_plan(plan, report_fd);
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Forks and execs; answers the child's pid once exec has succeeded.
Result<pid_t> start_child(const ProcessSpec& launch, const ExecPlan& plan, int in_fd, int out_fd,
                          int err_fd) {
  const pid_t parent = ::getpid();
  auto pid = fork_exec(
      [&](int report_fd) { run_child(plan, launch.new_session, parent, in_fd, out_fd, err_fd, report_fd); });
  if (pid) return *pid;
  if (pid.error().step == StartFailure::Step::pipe) {
    return failf(ErrorKind::failed_to_start, "cannot create a pipe: {}", errno_text(pid.error().err));
  }
  return fail(ErrorKind::failed_to_start, start_failure_text(pid.error(), plan));
}

ProcessOutput output_of_status(int status) {
  ProcessOutput out;
  if (WIFEXITED(status)) {
    out.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.term_signal = WTERMSIG(status);
  }
  return out;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool exited_without_reaping(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno == ECHILD;
  return info.si_pid == pid;
}

void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Kills the child's group and reaps it if run_process leaves early (an exception).
struct ChildGuard {
  pid_t pid;
  bool done = false;
  ~ChildGuard() {
    if (!done) {
      ::kill(-pid, SIGKILL);
      reap(pid);
    }
  }
};

// Every child run_process waits for, so that a cancel or the exit can reach it. The one who ends
// a child only raises its flag and wakes it: the thread that waits for the child does the
// signalling, and so never signals a group whose leader it has reaped already.
struct Running {
  pid_t pid = -1;
  int wake_fd = -1;  // an eventfd the waiting thread polls
  std::shared_ptr<CancelToken> token;
  std::atomic<bool> stop_requested{false};
  void request_stop() {
    stop_requested = true;
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }
};

struct Registry {
  std::mutex mutex;
  std::condition_variable gone;
  std::vector<Running*> children;
  bool closing = false;  // the app is exiting: nothing new starts
};
Registry registry;

thread_local std::shared_ptr<CancelToken> current_token;

}  // namespace

// A pending cancel is taken by the first run that it ends or keeps from starting. Called with the
// registry's lock held.
struct CancelAccess {
  static bool take_pending(CancelToken* token) {
    if (token == nullptr) return false;
    int pending = CancelToken::kPending;
    return token->state_.compare_exchange_strong(pending, CancelToken::kSpent);
  }
  static void mark(CancelToken& token, bool ended_one) {
    token.state_ = ended_one ? CancelToken::kSpent : CancelToken::kPending;
  }
};

namespace {

struct Registration {
  Running& child;
  explicit Registration(Running& running) : child(running) {
    std::lock_guard lock(registry.mutex);
    registry.children.push_back(&child);
    if (registry.closing || CancelAccess::take_pending(child.token.get())) child.stop_requested = true;
  }
  ~Registration() {
    {
      std::lock_guard lock(registry.mutex);
      std::erase(registry.children, &child);
    }
    registry.gone.notify_all();
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
};

Result<Fd> make_wake_fd() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return failf(ErrorKind::failed_to_start, "cannot create an eventfd: {}", errno_text(errno));
  return Fd(fd);
}

// The arguments of each process in group `pgid` other than its leader.
std::vector<std::vector<std::string>> group_members(pid_t pgid) {
  std::vector<pid_t> pids;
  for_each_live_process([&](const ProcEntry& process) {
    if (process.pgrp == pgid && process.pid != pgid) pids.push_back(process.pid);
    return true;
  });
  std::sort(pids.begin(), pids.end());
  std::vector<std::vector<std::string>> members;
  for (pid_t member : pids) {
    std::ifstream file(fmt::format("/proc/{}/cmdline", member), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t at = 0;
    while (at < bytes.size()) {
      auto end = bytes.find('\0', at);
      if (end == std::string::npos) end = bytes.size();
      args.emplace_back(bytes.substr(at, end - at));
      at = end + 1;
    }
    if (!args.empty()) members.push_back(std::move(args));
  }
  return members;
}

// Ends a running child's group when its time is up or it is cancelled: TERM, then KILL after
// kStopGrace, then a last second of reading for what left the group with our pipes.
struct Stopper {
  enum class Why { none, limit, cancel };
  pid_t pid;
  Why why = Why::none;
  std::optional<Clock::time_point> deadline;  // the time limit, while nothing stops the child
  std::optional<Clock::time_point> kill_at;
  std::optional<Clock::time_point> give_up_at;
  std::vector<std::vector<std::string>> left_running;

  void begin(Why reason) {
    if (why != Why::none) return;
    why = reason;
    left_running = group_members(pid);
    ::kill(-pid, SIGTERM);
    kill_at = Clock::now() + kStopGrace;
  }
  // The next moment something is due, as a poll() timeout.
  int poll_ms() const {
    std::optional<Clock::time_point> next = give_up_at ? give_up_at : kill_at ? kill_at : deadline;
    if (!next) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::max<long>(0, left));
  }
  // A poll timed out: does what is due; false once there is nothing left to wait for.
  bool on_time() {
    const auto now = Clock::now();
    if (give_up_at) return now < *give_up_at;
    if (kill_at) {
      if (now < *kill_at) return true;
      ::kill(-pid, SIGKILL);
      give_up_at = now + std::chrono::seconds(1);
      return true;
    }
    if (deadline && now >= *deadline) begin(Why::limit);
    return true;
  }
};

}  // namespace

bool is_own_secret_variable(std::string_view name) {
  return name == "VELQUIST_VAULT_PASSWORD";
}

Environment current_environment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    if (is_own_secret_variable(entry.substr(0, eq))) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& path_value) {
  auto executable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (executable(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  std::string_view rest(path_value);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Empty and relative entries would mean "the current folder": never look there.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (executable(candidate)) return std::filesystem::path(candidate);
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigemptyset(&ign.sa_mask);
    ::sigaction(SIGPIPE, &ign, nullptr);
  });
}

Result<ProcessOutput> run_process(const ProcessSpec& launch) {
  VQ_TRY(ExecPlan plan, plan_exec(launch));
  if (launch.stdin_data) ignore_sigpipe();  // a child that closes its stdin must not kill us

  Running running;
  running.token = current_token;
  {
    std::lock_guard lock(registry.mutex);
    if (registry.closing || CancelAccess::take_pending(running.token.get())) {
      ProcessOutput refused;
      refused.cancelled = true;
      return refused;
    }
  }
  VQ_TRY(Fd wake, make_wake_fd());
  running.wake_fd = wake.get();

  Fd in_read;
  Fd in_write;
  if (launch.stdin_data) {
    VQ_TRY(Pipe p, make_pipe());
    in_read = std::move(p.read);
    in_write = std::move(p.write);
  } else {
    VQ_TRY(Fd null, open_dev_null(O_RDONLY));
    in_read = std::move(null);
  }
  VQ_TRY(Pipe out, make_pipe());
  VQ_TRY(Pipe err, make_pipe());

  const auto started = Clock::now();
  VQ_TRY(pid_t pid, start_child(launch, plan, in_read.get(), out.write.get(), err.write.get()));
  ChildGuard guard{pid};
  running.pid = pid;
  Registration registered(running);
  in_read.reset();
  out.write.reset();
  err.write.reset();

  Stopper stopper{pid};
  if (launch.timeout) stopper.deadline = started + *launch.timeout;
  auto woken = [&] {
    std::uint64_t count = 0;
    while (::read(wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    if (running.stop_requested.load()) stopper.begin(Stopper::Why::cancel);
  };
  // A cancel that came between the start and the registration.
  if (running.stop_requested.load()) stopper.begin(Stopper::Why::cancel);

  std::string_view to_write = launch.stdin_data ? std::string_view(*launch.stdin_data) : std::string_view();
  if (in_write) {
    if (to_write.empty())
      in_write.reset();
    else
      set_nonblocking(in_write.get());
  }
  set_nonblocking(out.read.get());
  set_nonblocking(err.read.get());

  ProcessOutput result;
  std::array<char, 65536> buf;
  auto drain = [&](Fd& fd, std::string& into) {
    for (;;) {
      ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n > 0) {
        into.append(buf.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      fd.reset();  // EOF or a hard error
      return;
    }
  };

  bool given_up = false;
  while ((out.read || err.read) && !given_up) {
    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out.read) fds[out_i = count++] = {out.read.get(), POLLIN, 0};
    if (err.read) fds[err_i = count++] = {err.read.get(), POLLIN, 0};
    if (in_write) fds[in_i = count++] = {in_write.get(), POLLOUT, 0};
    const int wake_i = count++;
    fds[wake_i] = {wake.get(), POLLIN, 0};
    int ready = ::poll(fds.data(), count, stopper.poll_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // Killed, and something outside the group still holds the pipes: stop reading.
      given_up = !stopper.on_time();
      continue;
    }
    if (fds[wake_i].revents) woken();
    if (out_i >= 0 && fds[out_i].revents) drain(out.read, result.out);
    if (err_i >= 0 && fds[err_i].revents) drain(err.read, result.err);
    if (in_i >= 0 && fds[in_i].revents) {
      ssize_t n = ::write(in_write.get(), to_write.data(), to_write.size());
      if (n > 0) to_write.remove_prefix(static_cast<std::size_t>(n));
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || to_write.empty() ||
          (fds[in_i].revents & (POLLERR | POLLHUP))) {
        in_write.reset();
      }
    }
  }
  in_write.reset();
  out.read.reset();
  err.read.reset();

  // Both outputs are closed; the child may still run (it closed them itself). Its end is waited
  // for here, where the time limit and a cancel still reach it.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // glibc 2.36 lacks a C++ declaration
  while (!given_up && !exited_without_reaping(pid)) {
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    fds[count++] = {wake.get(), POLLIN, 0};
    if (pidfd) fds[count++] = {pidfd.get(), POLLIN, 0};
    int wait_ms = stopper.poll_ms();
    if (!pidfd && (wait_ms < 0 || wait_ms > 10)) wait_ms = 10;
    int ready = ::poll(fds.data(), count, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && fds[0].revents) woken();
    if (ready == 0) given_up = !stopper.on_time();
  }
  // Whatever of an ended group is still there goes now; the leader is not reaped yet, so the
  // group id cannot belong to anybody else.
  if (stopper.why != Stopper::Why::none) ::kill(-pid, SIGKILL);
  int status = wait_status(pid);
  guard.done = true;
  if (status != -1) {
    ProcessOutput ended = output_of_status(status);
    result.exit_code = ended.exit_code;
    result.term_signal = ended.term_signal;
  }
  result.timed_out = stopper.why == Stopper::Why::limit;
  result.cancelled = stopper.why == Stopper::Why::cancel;
  result.left_running = std::move(stopper.left_running);
  return result;
}

void CancelToken::cancel() {
  std::lock_guard lock(registry.mutex);
  bool ended_one = false;
  for (Running* child : registry.children) {
    if (child->token.get() != this) continue;
    child->request_stop();
    ended_one = true;
  }
  CancelAccess::mark(*this, ended_one);
}

CancelScope::CancelScope(std::shared_ptr<CancelToken> token) : previous_(std::move(current_token)) {
  current_token = std::move(token);
}

CancelScope::~CancelScope() {
  current_token = std::move(previous_);
}

bool cancel_requested() {
  return current_token && current_token->cancelled();
}

std::size_t end_running_children(std::chrono::milliseconds wait) {
  std::unique_lock lock(registry.mutex);
  registry.closing = true;
  for (Running* child : registry.children) child->request_stop();
  registry.gone.wait_for(lock, wait, [] { return registry.children.empty(); });
  return registry.children.size();
}

void resume_running_children() {
  std::lock_guard lock(registry.mutex);
  registry.closing = false;
}

std::size_t running_children() {
  std::lock_guard lock(registry.mutex);
  return registry.children.size();
}

Result<pid_t> spawn_process(const ProcessSpec& launch, const SpawnIo& io) {
  if (launch.stdin_data || launch.timeout) {
    return fail(ErrorKind::invalid_argument, "input text and time limits need run_process");
  }
  VQ_TRY(ExecPlan plan, plan_exec(launch));
  Fd null_in, null_out;
  if (io.stdin_fd < 0) {
    VQ_TRY(Fd f, open_dev_null(O_RDONLY));
    null_in = std::move(f);
  }
  if (io.stdout_fd < 0 || io.stderr_fd < 0) {
    VQ_TRY(Fd f, open_dev_null(O_WRONLY));
    null_out = std::move(f);
  }
  int in_fd = io.stdin_fd >= 0 ? io.stdin_fd : null_in.get();
  int out_fd = io.stdout_fd >= 0 ? io.stdout_fd : null_out.get();
  int err_fd = io.stderr_fd >= 0 ? io.stderr_fd : null_out.get();
  return start_child(launch, plan, in_fd, out_fd, err_fd);
}

Result<ProcessOutput> wait_process(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return failf("cannot wait for process {}: {}", pid, errno_text(errno));
  }
  return output_of_status(status);
}

bool process_group_alive(pid_t pgid) {
  if (pgid <= 0) return false;
  if (::kill(-pgid, 0) != 0 && errno == ESRCH) return false;
  // kill() also finds zombies; look for a member that still runs.
  bool alive = false;
  const bool scanned = for_each_live_process([&](const ProcEntry& process) {
    alive = process.pgrp == pgid;
    return !alive;
  });
  return alive || !scanned;
}

bool end_process_group(pid_t pgid, std::chrono::milliseconds grace) {
  // kill(-1) would reach every process we may signal: 1 is never a group of ours to end.
  if (pgid <= 1) return !process_group_alive(pgid);
  auto wait_gone = [pgid](std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
      if (!process_group_alive(pgid)) return true;
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  if (!process_group_alive(pgid)) return true;
  ::kill(-pgid, SIGTERM);
  if (wait_gone(grace)) return true;
  ::kill(-pgid, SIGKILL);
  return wait_gone(grace);
}

bool stop_process_group(pid_t pgid, std::chrono::milliseconds grace) {
  if (pgid <= 0) return true;
  const bool gone = end_process_group(pgid, grace);
  // Reap the leader when it is our child (it is a zombie by now, or waitpid answers ECHILD).
  if (gone) {
    while (::waitpid(pgid, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
  }
  return gone;
}

}  // namespace velquist::platform
