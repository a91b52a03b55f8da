#pragma once
// The one way every git step runs: "git" from our own PATH, an argument vector, either a working
// folder or "-C <folder>", stdin from /dev/null and GIT_TERMINAL_PROMPT=0 so that no step can hang
// on a credential prompt, GIT_OPTIONAL_LOCKS=0 so that reads never hold the index lock, both outputs
// captured and decoded lossily as UTF-8. A step refused because another git holds the index lock is
// run again for up to a few seconds. Every step has a time limit: git runs the user's hooks,
// filters and signing programs, and one that hangs must not hold its call for ever. A step ended
// by its limit or by a cancel of its call has the reason, naming the hook that was running, as
// its standard error.
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace velquist::git {

// Where git works: the process's working directory, or "-C <folder>" ahead of the arguments.
enum class Form { WorkingDir, DashC };

struct GitOutput {
  int status = -1;         // exit status; -1 when a signal ended git
  std::string out;         // decoded standard output, untrimmed
  std::string err;         // decoded standard error, untrimmed
  bool timed_out = false;  // ended by its time limit
  bool cancelled = false;  // ended (or never started) because its call was cancelled or the app exits
  bool ok() const { return status == 0; }
  std::string out_trimmed() const;
  // git's reason for a failure: standard error, trimmed; where git said nothing there (a commit
  // with nothing staged, some refusals after a failed add), its standard output.
  std::string err_trimmed() const;
};

// The limits every step runs under: one for steps that go over the network (fetch, pull, push,
// ls-remote, clone), one for the rest. Tests shorten them.
struct StepLimits {
  std::chrono::milliseconds local{std::chrono::minutes(5)};
  std::chrono::milliseconds network{std::chrono::minutes(20)};
};
StepLimits step_limits();
void set_step_limits(StepLimits limits);

// The reason put in place of standard error when a step was ended: "timed out after 5 s while
// the pre-commit hook was running", "cancelled while gpg was running", "cancelled".
std::string stopped_reason(bool timed_out, std::chrono::milliseconds limit,
                           const std::vector<std::vector<std::string>>& left_running);

using Args = std::vector<std::string>;

// Runs one step. Fails only when git cannot be started; the message is the operating system's
// text alone, so that each caller puts its own fixed prefix in front of it.
Result<GitOutput> run_git(const std::filesystem::path& folder, const Args& args, Form form);

// As run_git with a limit of the caller's own (background steps keep theirs short): git and its
// children are ended once `limit` has passed (status -1, timed_out).
Result<GitOutput> run_git_limited(const std::filesystem::path& folder, const Args& args, Form form,
                                  std::chrono::milliseconds limit);

// As run_git, for output that holds NUL-separated records: the raw bytes are kept in `out` (each
// record is decoded on its own by the caller with decode()).
Result<GitOutput> run_git_raw(const std::filesystem::path& folder, const Args& args, Form form);

// As run_git_raw, with `input` on git's standard input.
Result<GitOutput> run_git_raw_input(const std::filesystem::path& folder, const Args& args, Form form,
                                    std::string input);

// Lossy UTF-8 decoding and Unicode trimming, as used for every value git prints.
std::string decode(std::string_view bytes);
std::string trimmed(std::string_view text);

// Output lines: split at "\n", one "\r" before it dropped; a final line without a line break is a
// line, the empty text after a final line break is not.
std::vector<std::string_view> lines_of(std::string_view text);

// NUL-separated fields (-z output); an empty text after the final NUL is not a field.
std::vector<std::string_view> nul_fields(std::string_view bytes);

// Callers' values that become git arguments. A value that starts with "-" would be read as an
// option, so it is refused before git sees it; `what` names the value in the message.
Status check_not_option(std::string_view what, std::string_view value);
// A branch name: not an option, and accepted by `git check-ref-format --branch`.
Status check_branch_name(const std::filesystem::path& folder, std::string_view branch);

// The app keeps its worktrees under ".velquist/" in the project folder: a step that stages or
// stashes "everything" in `folder` appends these, so that the app's own folder never enters the
// user's history, whatever the ignore files say. Where the folder is ignored already nothing is
// appended: git then fails an add whose pathspec names an ignored path, even to exclude it.
inline constexpr std::string_view kAppFolder = ".velquist";
void exclude_app_folder(const std::filesystem::path& folder, Args& args);

// The clean-up after a cancelled step (a rebase abort, putting a ref back) runs without the
// user's hooks: the hook that hung the step would hang its undoing too, with no cancel left.
Args without_user_hooks(Args args);

// Removes "user:password@" / "token@" credentials from URLs inside a text (remote URLs, git's
// error output) before it is shown.
std::string redact_credentials(std::string_view text);

}  // namespace velquist::git
