#pragma once
// The one way the program starts other programs: an argument vector (never a shell string),
// an explicit working folder and environment, stdin from /dev/null unless given, both outputs
// captured, and an optional time limit that ends the child's whole process group.
// Every child gets a parent-death signal (SIGKILL) so none outlives us, and runs in a process
// group of its own so that stopping it reaches its descendants too.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace velquist::platform {

using Environment = std::map<std::string, std::string>;

// Whether `name` is one of our own variables that holds a secret (the vault password). No child
// gets these: agents, terminals and dev servers run with every permission of the user.
bool is_own_secret_variable(std::string_view name);

// The current process's environment as a map, without our own secrets: the base of every child's
// environment, and what a child gets when its ProcessSpec names none.
Environment current_environment();

struct ProcessSpec {
  std::string program;  // an absolute path, or a name looked up on the PATH of `env` (or ours)
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::optional<Environment> env;         // the child's whole environment; nullopt inherits ours
  std::optional<std::string> stdin_data;  // nullopt: /dev/null
  std::optional<std::chrono::milliseconds> timeout;
  bool new_session = false;  // setsid(): for long-lived children (own session and group)
};

struct ProcessOutput {
  int exit_code = -1;      // the exit status, or -1 when ended by a signal
  int term_signal = 0;     // the signal that ended it, else 0
  bool timed_out = false;  // the time limit ended it
  bool cancelled = false;  // a CancelToken or the app's shut-down ended it, or kept it from starting
  std::string out;
  std::string err;
  // When the time limit or a cancel began to end the child: the arguments of each other process
  // still in its group (the programs it was waiting for), in pid order.
  std::vector<std::vector<std::string>> left_running;
  bool success() const { return exit_code == 0 && term_signal == 0 && !timed_out && !cancelled; }
};

// How long a child that is being ended (time limit, cancel, shut-down) has after SIGTERM before
// its group gets SIGKILL. TERM first lets git remove its lock files.
inline constexpr std::chrono::milliseconds kStopGrace{2000};

// Runs to completion. Fails only when the program cannot be started: kind failed_to_start, the
// message the operating system's text ("No such file or directory" and the like), which callers
// put after their own wording. A time limit, a cancel and the app's shut-down end the child's
// whole group: SIGTERM, kStopGrace, then SIGKILL.
Result<ProcessOutput> run_process(const ProcessSpec& launch);

// Lets someone else end the programs one call runs. While a CancelScope holding the token lives on
// a thread, run_process on that thread answers to it: cancel() ends the child running at that
// moment (its whole group), or, when none runs, keeps the next one from starting (its output
// says cancelled). The steps after that run as usual, so that a call can still clean up.
class CancelToken {
 public:
  void cancel();
  bool cancelled() const { return state_.load() != kNone; }

 private:
  friend struct CancelAccess;
  static constexpr int kNone = 0, kPending = 1, kSpent = 2;
  std::atomic<int> state_{kNone};
};

class CancelScope {
 public:
  explicit CancelScope(std::shared_ptr<CancelToken> token);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  std::shared_ptr<CancelToken> previous_;
};

// Whether the call on this thread has been cancelled (its CancelScope's token), whichever step the
// cancel ended: a call checks it before a step it could not undo.
bool cancel_requested();

// For the exit: ends every child that run_process is waiting for (each whole group, as a cancel
// does), and from then on run_process starts nothing. Answers once they are all gone, or after
// `wait` with how many were left.
std::size_t end_running_children(std::chrono::milliseconds wait);

// Undoes end_running_children's refusal, for tests that run the exit handler in a process that
// goes on.
void resume_running_children();

// How many children run_process is waiting for now.
std::size_t running_children();

// Looks a program name up on a PATH value (colon-separated); answers the first executable
// regular file. A name with a slash is answered as given when it is executable.
std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& path_value);

// A started child that runs on its own. Its output goes where the caller's file descriptors
// say (or /dev/null); nothing is captured. `stdin_data` and `timeout` are for run_process only
// and make spawn_process fail. Failures are worded as run_process's. The parent-death signal is tied to the
// calling thread: spawn long-lived children from threads that live as long as they should.
struct SpawnIo {
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: /dev/null
  int stderr_fd = -1;  // -1: /dev/null
};
Result<pid_t> spawn_process(const ProcessSpec& launch, const SpawnIo& io = {});

// Waits for a child started by spawn_process; answers its ProcessOutput without output text.
// Fails when the child was already reaped (by an earlier wait or by stop_process_group).
Result<ProcessOutput> wait_process(pid_t pid);

// Whether any process of the group is still there (zombies count as gone). Never reaps.
bool process_group_alive(pid_t pgid);

// Ends a process group: SIGTERM, up to `grace` for it to go, then SIGKILL, and waits up to
// `grace` again. Answers true when no process of the group is left. Reaps `pgid` when it is
// our child.
bool stop_process_group(pid_t pgid, std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

// As stop_process_group, but reaps nothing: for a group whose leader another thread waits for.
bool end_process_group(pid_t pgid, std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

// Ignores SIGPIPE for the whole process (writes to a closed pipe then fail with EPIPE).
void ignore_sigpipe();

}  // namespace velquist::platform
