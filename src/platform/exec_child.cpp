#include "platform/exec_child.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/child_reaper.h"
#include "platform/errno_text.h"
#include "platform/fd.h"

namespace velquist::platform {

namespace {

struct ChildError {
  int stage;
  int err;
};

}  // namespace

ExecPlan make_exec_plan(std::string path, const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, std::optional<std::string> cwd) {
  ExecPlan plan;
  plan.path = std::move(path);
  plan.cwd = std::move(cwd);
  plan.arg_storage.reserve(args.size() + 1);
  plan.arg_storage.push_back(program);
  plan.arg_storage.insert(plan.arg_storage.end(), args.begin(), args.end());
  for (auto& a : plan.arg_storage) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  plan.env_storage.reserve(env.size() + 1);
  for (const auto& [key, value] : env) {
    if (key != "PWD" || !plan.cwd) plan.env_storage.push_back(key + "=" + value);
  }
  // As a shell's cd would: programs that trust PWD over the working folder (opencode does)
  // must not work in the folder the app itself was started in.
  if (plan.cwd && plan.cwd->starts_with('/')) plan.env_storage.push_back("PWD=" + *plan.cwd);
  for (auto& e : plan.env_storage) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    plan.max_fd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20));
  }
  return plan;
}

[[noreturn]] void child_fail(int report_fd, ChildStage stage, int err) {
  ChildError e{static_cast<int>(stage), err};
  [[maybe_unused]] auto n = ::write(report_fd, &e, sizeof e);
  ::_exit(127);
}

int lift_fd(int fd, int report_fd) {
  if (fd >= 3) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) child_fail(report_fd, ChildStage::setup, errno);
  return moved;
}

void reset_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void redirect_standard_fds(int in_fd, int out_fd, int err_fd, int report_fd) {
  in_fd = lift_fd(in_fd, report_fd);
  out_fd = lift_fd(out_fd, report_fd);
  err_fd = lift_fd(err_fd, report_fd);
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
    child_fail(report_fd, ChildStage::setup, errno);
  }
}

[[noreturn]] void exec_plan(const ExecPlan& plan, int report_fd) {
  ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
  // Nothing of ours but the three standard descriptors and the report pipe (close-on-exec).
  if (report_fd > 3 && ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report_fd - 1), 0u) != 0) {
    for (int fd = 3; fd < report_fd; ++fd) ::close(fd);
  }
  if (::syscall(SYS_close_range, static_cast<unsigned>(report_fd + 1), ~0u, 0u) != 0) {
    for (int fd = report_fd + 1; fd < plan.max_fd; ++fd) ::close(fd);
  }
  if (plan.cwd && ::chdir(plan.cwd->c_str()) != 0) child_fail(report_fd, ChildStage::chdir, errno);
  ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  child_fail(report_fd, ChildStage::exec, errno);
}

std::string start_failure_text(const StartFailure& failure, const ExecPlan& plan) {
  if (failure.step == StartFailure::Step::ended_early) return "the child ended early";
  if (failure.step == StartFailure::Step::child && failure.stage == ChildStage::chdir) {
    return fmt::format("cannot enter {}: {}", plan.cwd.value_or(""), errno_text(failure.err));
  }
  return errno_text(failure.err);
}

std::expected<pid_t, StartFailure> fork_exec_with(ChildBody body, const void* context) {
  using Step = StartFailure::Step;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(StartFailure{.step = Step::pipe, .err = errno});
  Fd report_read(fds[0]), report_write(fds[1]);
  // vfork: the child borrows our memory until it execs, which saves copying the page tables of a
  // large process for every git call. Every signal stays blocked until the child has set its
  // handlers to the defaults (each body calls reset_signals), so no handler of ours can run in it.
  sigset_t all, old;
  ::sigfillset(&all);
  // The orphan reaper must know this child is ours before it could see it as a zombie.
  auto own = lock_for_fork();
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::vfork();
  if (pid == 0) {
    body(context, report_write.get());
    child_fail(report_write.get(), ChildStage::setup, ENOEXEC);  // a body must exec or report
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  record_own_child(pid, own);
  own.unlock();
  if (pid < 0) return std::unexpected(StartFailure{.step = Step::fork, .err = fork_error});
  report_write.reset();

  ChildError e{};
  ssize_t n;
  do {
    n = ::read(report_read.get(), &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return pid;  // exec closed the pipe
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof e)) return std::unexpected(StartFailure{.step = Step::ended_early});
  return std::unexpected(
      StartFailure{.step = Step::child, .stage = static_cast<ChildStage>(e.stage), .err = e.err});
}

}  // namespace velquist::platform
