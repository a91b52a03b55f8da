#include "pty/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/process.h"
#include "pty/process_tree.h"

namespace velquist::pty {

namespace {

enum class Stage : int { setup = 1, chdir = 2, exec = 3 };
struct ChildError {
  int stage;
  int err;
};

std::string os_error(int err) {
  return std::strerror(err);
}

struct Terminal {
  Fd master, slave;
};

Result<Terminal> open_terminal(std::uint16_t cols, std::uint16_t rows) {
  auto failed = [](int err) { return failf("Failed to open PTY: {}", os_error(err)); };
  Terminal t;
  t.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!t.master) return failed(errno);
  if (::grantpt(t.master.get()) != 0 || ::unlockpt(t.master.get()) != 0) return failed(errno);
  char name[128];
  if (::ptsname_r(t.master.get(), name, sizeof name) != 0) return failed(errno);
  t.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!t.slave) return failed(errno);
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  if (::ioctl(t.master.get(), TIOCSWINSZ, &size) != 0) return failed(errno);
  return t;
}

// Everything the child needs, made before fork: after it only async-signal-safe calls run.
struct ExecPlan {
  std::string path;
  std::vector<std::string> arg_storage, env_storage;
  std::vector<char*> argv, envp;
  std::string cwd;
};

Result<ExecPlan> plan_exec(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, const platform::EnvMap& given) {
  // Our own environment, then TERM, then the caller's map: later entries win.
  platform::EnvMap env = platform::current_environment();
  env["TERM"] = "xterm-256color";
  for (const auto& [key, value] : given) env[key] = value;

  ExecPlan plan;
  if (program.find('/') != std::string::npos) {
    plan.path = program;
  } else {
    auto path = env.find("PATH");
    VQ_TRY(plan.path, platform::find_in_path(program, path == env.end() ? "" : path->second));
    std::error_code ec;
    // An empty PATH entry means our working folder, not the child's.
    if (auto absolute = std::filesystem::absolute(plan.path, ec); !ec) plan.path = absolute.string();
  }
  plan.arg_storage.push_back(program);
  plan.arg_storage.insert(plan.arg_storage.end(), args.begin(), args.end());
  for (auto& a : plan.arg_storage) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  for (const auto& [key, value] : env) plan.env_storage.push_back(key + "=" + value);
  for (auto& e : plan.env_storage) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  plan.cwd = cwd;
  return plan;
}

[[noreturn]] void child_fail(int report_fd, Stage stage, int err) {
  ChildError e{static_cast<int>(stage), err};
  [[maybe_unused]] auto n = ::write(report_fd, &e, sizeof e);
  ::_exit(127);
}

int lift(int fd, int report_fd) {
  if (fd >= 3) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) child_fail(report_fd, Stage::setup, errno);
  return moved;
}

// Between fork and exec.
[[noreturn]] void run_child(const ExecPlan& plan, int slave, int report_fd) {
  if (::setsid() < 0) child_fail(report_fd, Stage::setup, errno);
  report_fd = lift(report_fd, report_fd);
  slave = lift(slave, report_fd);
  if (::ioctl(slave, TIOCSCTTY, 0) != 0) child_fail(report_fd, Stage::setup, errno);
  if (::dup2(slave, 0) < 0 || ::dup2(slave, 1) < 0 || ::dup2(slave, 2) < 0) {
    child_fail(report_fd, Stage::setup, errno);
  }
  // Ignored signals stay ignored across exec (we ignore SIGPIPE): give the program defaults.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing of ours but the three standard descriptors (and the report pipe, close-on-exec).
  if (report_fd > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report_fd - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(report_fd + 1), ~0u, 0u);
  if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) child_fail(report_fd, Stage::chdir, errno);
  ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  child_fail(report_fd, Stage::exec, errno);
}

// Ends whatever a half-built session started; the child is reaped when its handle goes.
void abandon(const std::shared_ptr<PtyChild>& child) {
  signal_session(child->pid(), SIGKILL);
  child->signal(SIGKILL);
}

Result<std::shared_ptr<PtySession>> start(const std::string& program, const std::vector<std::string>& args,
                                          const std::string& cwd, const platform::EnvMap& env,
                                          std::uint16_t cols, std::uint16_t rows, ReaderBody body,
                                          std::string_view what) {
  VQ_TRY(Terminal terminal, open_terminal(cols, rows));
  auto plan = plan_exec(program, args, cwd, env);
  if (!plan) return failf("Failed to spawn {}: {}", what, plan.error());

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return failf("Failed to spawn {}: {}", what, os_error(errno));
  Fd report_read(report[0]), report_write(report[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return failf("Failed to spawn {}: {}", what, os_error(errno));
  if (pid == 0) run_child(*plan, terminal.slave.get(), report_write.get());
  report_write.reset();
  terminal.slave.reset();  // the program holds its own

  ChildError e{};
  ssize_t n;
  do {
    n = ::read(report_read.get(), &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  if (n != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof e)) return failf("Failed to spawn {}: the child ended early", what);
    if (static_cast<Stage>(e.stage) == Stage::chdir) {
      return failf("Failed to spawn {}: cannot enter {}: {}", what, cwd, os_error(e.err));
    }
    return failf("Failed to spawn {}: {}", what, os_error(e.err));
  }
  auto child = std::make_shared<PtyChild>(pid);

  Fd writer(::fcntl(terminal.master.get(), F_DUPFD_CLOEXEC, 0));
  if (!writer) {
    abandon(child);
    return failf("Failed to take PTY writer: {}", os_error(errno));
  }
  Fd reader_fd(::fcntl(terminal.master.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader_fd) {
    abandon(child);
    return failf("Failed to clone PTY reader: {}", os_error(errno));
  }
  // One open file: the flag holds for the master, the writer and the reader alike.
  ::fcntl(terminal.master.get(), F_SETFL, ::fcntl(terminal.master.get(), F_GETFL) | O_NONBLOCK);

  auto reader_stop = std::make_shared<WakeFd>();
  std::thread thread;
  try {
    thread = std::thread([reader = PtyOutputReader(std::move(reader_fd), reader_stop, child), child,
                          body = std::move(body)]() mutable {
      try {
        body(reader, std::move(child));
      } catch (...) {
        // A failing body ends its thread only; the session is released as usual.
      }
    });
  } catch (const std::system_error& err) {
    abandon(child);
    return failf("Failed to spawn {}: cannot start the output reader: {}", what, err.what());
  }
  return std::make_shared<PtySession>(std::move(terminal.master), std::move(writer), std::move(child),
                                      std::move(thread), std::move(reader_stop));
}

}  // namespace

Result<std::shared_ptr<PtySession>> spawn_shell_session(const std::string& cwd, const platform::EnvMap& env,
                                                        std::uint16_t cols, std::uint16_t rows,
                                                        PtyEventContext context) {
  const std::string shell = platform::child_env_detail::login_shell_program();
  return start(shell, {"-l"}, cwd, env, cols, rows, shell_body(std::move(context)), "shell");
}

Result<std::shared_ptr<PtySession>> spawn_command_session(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const std::string& cwd, const platform::EnvMap& env,
                                                          std::uint16_t cols, std::uint16_t rows,
                                                          ReaderBody body) {
  return start(program, args, cwd, env, cols, rows, std::move(body), "command");
}

}  // namespace velquist::pty
