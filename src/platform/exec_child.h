#pragma once
// The fork/exec steps shared by the process runner and the terminal spawner. Everything the child
// needs is built before fork (an ExecPlan); between fork and exec only async-signal-safe calls
// run, and a failure there reaches the parent through a close-on-exec report pipe.
#include <sys/types.h>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velquist::platform {

struct ExecPlan {
  std::string path;  // what execve runs
  std::optional<std::string> cwd;
  int max_fd = 1024;  // where closing descriptors one by one stops, when close_range is missing
  std::vector<std::string> arg_storage, env_storage;
  std::vector<char*> argv, envp;  // point into the storage: a plan is moved, never copied

  ExecPlan() = default;
  ExecPlan(ExecPlan&&) = default;
  ExecPlan& operator=(ExecPlan&&) = default;
  ExecPlan(const ExecPlan&) = delete;
  ExecPlan& operator=(const ExecPlan&) = delete;
};

// argv is `program` then `args`; envp holds every entry of `env`.
ExecPlan make_exec_plan(std::string path, const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, std::optional<std::string> cwd);

// What the child reports before it dies.
enum class ChildStage : int { setup = 1, chdir = 2, exec = 3 };

// --- In the child, between fork and exec ---
[[noreturn]] void child_fail(int report_fd, ChildStage stage, int err);
// Moves fd to a number >= 3 so that dup2 onto 0..2 cannot clobber another source.
int lift_fd(int fd, int report_fd);
// Ignored signals stay ignored across exec (we ignore SIGPIPE): the program gets the defaults
// and an empty signal mask.
void reset_signals();
// Makes the three descriptors standard input, output and error; `report_fd` must be >= 3.
void redirect_standard_fds(int in_fd, int out_fd, int err_fd, int report_fd);
// Closes everything above 2 but the report pipe, enters the folder and execs.
[[noreturn]] void exec_plan(const ExecPlan& plan, int report_fd);

// --- In the parent ---
struct StartFailure {
  enum class Step { pipe, fork, ended_early, child } step;
  ChildStage stage = ChildStage::setup;  // for Step::child
  int err = 0;
};

// The failure as text, for after the caller's own prefix ("Failed to spawn x: …").
std::string start_failure_text(const StartFailure& failure, const ExecPlan& plan);

using ChildBody = void (*)(const void* context, int report_fd);
std::expected<pid_t, StartFailure> fork_exec_with(ChildBody body, const void* context);

// Forks; the child runs `child(report_fd)`, which must exec or call child_fail. Answers the
// child's pid once exec has succeeded; on a failure the child is reaped.
template <class F>
std::expected<pid_t, StartFailure> fork_exec(const F& child) {
  return fork_exec_with([](const void* c, int report_fd) { (*static_cast<const F*>(c))(report_fd); }, &child);
}

}  // namespace velquist::platform
