/*
 * Builds a terminal session in steps: open the terminal pair, prepare the exec plan, fork the
 * program onto the slave side, then give the master side to a writer, a reader thread and the
 * session. Both public spawners go through start() and differ in the program, the reader body and
 * the word used in error messages. Once the fork has succeeded, each later failure must call
 * abandon() before returning, or the program would be left running.
 */
#include "pty/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/errno_text.h"
#include "platform/exec_child.h"
#include "platform/process.h"
#include "pty/process_tree.h"

namespace velquist::pty {

namespace {

using platform::ChildStage;
using platform::errno_text;
using platform::ExecPlan;

// Each side is held in an Fd, so an early return from a half-opened terminal gives back what was
// opened.
struct Terminal {
  Fd master, slave;
};

Result<Terminal> open_terminal(std::uint16_t cols, std::uint16_t rows) {
  auto failed = [](int err) { return failf("Failed to open PTY: {}", errno_text(err)); };
  Terminal t;
  // O_NOCTTY on both opens keeps the terminal from becoming our own controlling terminal; the
  // child claims it later.
  t.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!t.master) return failed(errno);
  // The slave side can be opened only after it is granted and unlocked.
  if (::grantpt(t.master.get()) != 0 || ::unlockpt(t.master.get()) != 0) return failed(errno);
  char name[128];
  if (::ptsname_r(t.master.get(), name, sizeof name) != 0) return failed(errno);
  t.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!t.slave) return failed(errno);
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  // Set before the fork, so the program finds the right size at its first query.
  if (::ioctl(t.master.get(), TIOCSWINSZ, &size) != 0) return failed(errno);
  return t;
}

// Runs before the fork because it allocates and searches folders, which is not allowed between
// fork and exec when other threads may hold locks.
Result<ExecPlan> plan_exec(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, const platform::EnvMap& given) {
  // Our own environment, then TERM, then the caller's map: later entries win.
  platform::EnvMap env = platform::current_environment();
  // A caller's TERM=dumb replaces this value, while a TERM inherited from us does not.
  env["TERM"] = "xterm-256color";
  for (const auto& [key, value] : given) env[key] = value;

  std::string path = program;
  // "bash" is looked up, but "./run" contains a slash and is passed on as given. The search uses
  // the merged environment, so a PATH from the caller decides which program is found.
  if (program.find('/') == std::string::npos) {
    auto entry = env.find("PATH");
    VQ_TRY(path, platform::find_in_path(program, entry == env.end() ? "" : entry->second));
    std::error_code ec;
    // An empty PATH entry means our working folder, not the child's.
    if (auto absolute = std::filesystem::absolute(path, ec); !ec) path = absolute.string();
  }
  return platform::make_exec_plan(std::move(path), program, args, env,
                                  cwd.empty() ? std::nullopt : std::optional<std::string>(cwd));
}

// Between fork and exec.
[[noreturn]] void run_child(const ExecPlan& plan, int slave, int report_fd) {
  // A process can take a controlling terminal only as a session leader without one, so setsid
  // comes before TIOCSCTTY.
  if (::setsid() < 0) platform::child_fail(report_fd, ChildStage::setup, errno);
  // Descriptors 0, 1 and 2 are about to be replaced, so both descriptors are lifted first. The
  // report descriptor goes first because the later calls need its new number.
  report_fd = platform::lift_fd(report_fd, report_fd);
  slave = platform::lift_fd(slave, report_fd);
  if (::ioctl(slave, TIOCSCTTY, 0) != 0) platform::child_fail(report_fd, ChildStage::setup, errno);
  platform::redirect_standard_fds(slave, slave, slave, report_fd);
  // Ignored signals and the signal mask survive exec, so the program would otherwise inherit ours.
  platform::reset_signals();
  platform::exec_plan(plan, report_fd);
}

// Ends whatever a half-built session started; the child is reaped when its handle goes.
void abandon(const std::shared_ptr<PtyChild>& child) {
  // No grace period: no session exists yet that could show the program's last output.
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

  auto pid = platform::fork_exec([&](int report_fd) { run_child(*plan, terminal.slave.get(), report_fd); });
  // While we hold a slave descriptor, the terminal counts as open and the reader would not see its
  // end when the program exits. The reset precedes the check so that it covers a failed start too.
  terminal.slave.reset();  // the program holds its own
  if (!pid) return failf("Failed to spawn {}: {}", what, platform::start_failure_text(pid.error(), *plan));
  auto child = std::make_shared<PtyChild>(*pid);

  // Separate descriptors let the session close its writer and master while the reader goes on
  // draining its own.
  Fd writer(::fcntl(terminal.master.get(), F_DUPFD_CLOEXEC, 0));
  if (!writer) {
    abandon(child);
    return failf("Failed to take PTY writer: {}", errno_text(errno));
  }
  Fd reader_fd(::fcntl(terminal.master.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader_fd) {
    abandon(child);
    return failf("Failed to clone PTY reader: {}", errno_text(errno));
  }
  // One open file: the flag holds for the master, the writer and the reader alike.
  ::fcntl(terminal.master.get(), F_SETFL, ::fcntl(terminal.master.get(), F_GETFL) | O_NONBLOCK);

  // The reader and the session share these two: the session signals the stop and takes snapshots,
  // the reader waits and appends.
  auto reader_stop = std::make_shared<WakeFd>();
  auto scrollback = std::make_shared<Scrollback>();
  std::thread thread;
  try {
    // The thread may run before the session below exists, so its body gets the reader and the
    // child but no session. The child is copied into the lambda, not moved, because the catch
    // block and the session still need it.
    thread = std::thread([reader = PtyOutputReader(std::move(reader_fd), reader_stop, child, scrollback),
                          child, body = std::move(body)]() mutable {
      try {
        body(reader, std::move(child));
      } catch (...) {
        // A failing body ends its thread only; the session is released as usual.
      }
    });
  } catch (const std::system_error& err) {
    // The program is already running when the thread fails to start, so it has to be killed here.
    abandon(child);
    return failf("Failed to spawn {}: cannot start the output reader: {}", what, err.what());
  }
  return std::make_shared<PtySession>(std::move(terminal.master), std::move(writer), std::move(child),
                                      std::move(thread), std::move(reader_stop), std::move(scrollback));
}

}  // namespace

Result<std::shared_ptr<PtySession>> spawn_shell_session(const std::string& cwd, const platform::EnvMap& env,
                                                        std::uint16_t cols, std::uint16_t rows,
                                                        PtyEventContext context) {
  // A failure to start reads "Failed to spawn shell: ...", whichever shell program this returns.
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
