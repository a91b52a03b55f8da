#include "git/runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/process.h"
#include "platform/utf8.h"

namespace velquist::git {

namespace {

platform::Environment git_environment() {
  auto env = platform::current_environment();
  env["GIT_TERMINAL_PROMPT"] = "0";
  // A status read would otherwise take the index lock to save its refreshed stat data, and a
  // commit or checkout the user starts at that moment fails on "index.lock: File exists".
  env["GIT_OPTIONAL_LOCKS"] = "0";
  return env;
}

std::atomic<std::int64_t> local_limit_ms{StepLimits{}.local.count()};
std::atomic<std::int64_t> network_limit_ms{StepLimits{}.network.count()};

// The subcommand: the first argument that is no option of git itself ("-c x", "-C dir" skipped).
std::string_view subcommand(const Args& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-c" || args[i] == "-C") {
      ++i;
      continue;
    }
    if (!args[i].starts_with('-')) return args[i];
  }
  return {};
}

bool goes_over_network(std::string_view sub) {
  return sub == "fetch" || sub == "pull" || sub == "push" || sub == "ls-remote" || sub == "clone";
}

constexpr std::array<std::string_view, 28> kHookNames = {"applypatch-msg",
                                                         "pre-applypatch",
                                                         "post-applypatch",
                                                         "pre-commit",
                                                         "pre-merge-commit",
                                                         "prepare-commit-msg",
                                                         "commit-msg",
                                                         "post-commit",
                                                         "pre-rebase",
                                                         "post-checkout",
                                                         "post-merge",
                                                         "pre-push",
                                                         "pre-receive",
                                                         "update",
                                                         "proc-receive",
                                                         "post-receive",
                                                         "post-update",
                                                         "reference-transaction",
                                                         "push-to-checkout",
                                                         "pre-auto-gc",
                                                         "post-rewrite",
                                                         "sendemail-validate",
                                                         "fsmonitor-watchman",
                                                         "p4-changelist",
                                                         "p4-prepare-changelist",
                                                         "p4-post-changelist",
                                                         "p4-pre-submit",
                                                         "post-index-change"};

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A hook runs as its own path, or as an interpreter's first argument when it is a script.
std::optional<std::string_view> hook_of(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < std::min<std::size_t>(args.size(), 2); ++i) {
    const auto name = base_name(args[i]);
    if (std::find(kHookNames.begin(), kHookNames.end(), name) != kHookNames.end()) return name;
  }
  return std::nullopt;
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit < std::chrono::seconds(1) || limit.count() % 1000 != 0)
    return fmt::format("{} ms", limit.count());
  return fmt::format("{} s", limit.count() / 1000);
}

Result<GitOutput> run_once(const std::filesystem::path& folder, const Args& args, Form form, bool raw,
                           std::optional<std::chrono::milliseconds> limit, std::optional<std::string> input) {
  if (!limit) {
    limit = std::chrono::milliseconds(goes_over_network(subcommand(args)) ? network_limit_ms.load()
                                                                          : local_limit_ms.load());
  }
  platform::ProcessSpec launch;
  launch.program = "git";
  if (form == Form::DashC) {
    launch.args.reserve(args.size() + 2);
    launch.args.push_back("-C");
    launch.args.push_back(folder.string());
  } else {
    launch.cwd = folder;
  }
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.env = git_environment();
  launch.timeout = limit;
  launch.stdin_data = std::move(input);
  // A failure here is git not starting (kind failed_to_start); its text is the system's reason.
  VQ_TRY(auto done, platform::run_process(launch));
  GitOutput result;
  const bool stopped = done.timed_out || done.cancelled;
  result.status = done.term_signal != 0 || stopped ? -1 : done.exit_code;
  result.timed_out = done.timed_out;
  result.cancelled = done.cancelled;
  result.out = raw ? std::move(done.out) : platform::utf8_lossy(done.out);
  // What git printed as it was being killed is noise; why it was killed is the answer.
  result.err =
      stopped ? stopped_reason(done.timed_out, *limit, done.left_running) : platform::utf8_lossy(done.err);
  return result;
}

// Another git in the same folder (a shell prompt's status, an editor, a test harness) holds the
// index lock for a moment, and git does not wait for it: it fails before it changes anything.
bool index_lock_busy(const GitOutput& r) {
  return !r.ok() && !r.timed_out && !r.cancelled &&
         r.err.find("index.lock': File exists") != std::string::npos;
}

// How long a step waits for another git's index lock before it reports git's refusal. A lock
// left behind by a crashed git never goes, and then the refusal (which names the file) is right.
constexpr auto kIndexLockWait = std::chrono::seconds(3);

Result<GitOutput> run(const std::filesystem::path& folder, const Args& args, Form form, bool raw,
                      std::optional<std::chrono::milliseconds> limit = std::nullopt,
                      std::optional<std::string> input = std::nullopt) {
  const auto give_up = std::chrono::steady_clock::now() + kIndexLockWait;
  auto pause = std::chrono::milliseconds(20);
  while (true) {
    VQ_TRY(auto result, run_once(folder, args, form, raw, limit, input));
    if (!index_lock_busy(result) || std::chrono::steady_clock::now() + pause > give_up) return result;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
  }
}

}  // namespace

std::string GitOutput::out_trimmed() const {
  return trimmed(out);
}
std::string GitOutput::err_trimmed() const {
  auto text = trimmed(err);
  if (text.empty() && !ok()) return trimmed(out);
  return text;
}

StepLimits step_limits() {
  return {std::chrono::milliseconds(local_limit_ms.load()),
          std::chrono::milliseconds(network_limit_ms.load())};
}

void set_step_limits(StepLimits limits) {
  local_limit_ms = limits.local.count();
  network_limit_ms = limits.network.count();
}

std::string stopped_reason(bool timed_out, std::chrono::milliseconds limit,
                           const std::vector<std::vector<std::string>>& left_running) {
  std::string what = timed_out ? fmt::format("timed out after {}", duration_text(limit)) : "cancelled";
  // The hook first: it is what the user can mend. Else the first program that is not git.
  for (const auto& member : left_running) {
    if (auto hook = hook_of(member)) return fmt::format("{} while the {} hook was running", what, *hook);
  }
  for (const auto& member : left_running) {
    const auto name = base_name(member.front());
    if (name != "git" && !name.starts_with("git-")) return fmt::format("{} while {} was running", what, name);
  }
  return what;
}

Result<GitOutput> run_git(const std::filesystem::path& folder, const Args& args, Form form) {
  return run(folder, args, form, false);
}

Result<GitOutput> run_git_limited(const std::filesystem::path& folder, const Args& args, Form form,
                                  std::chrono::milliseconds limit) {
  return run(folder, args, form, false, limit);
}

Result<GitOutput> run_git_raw(const std::filesystem::path& folder, const Args& args, Form form) {
  return run(folder, args, form, true);
}

Result<GitOutput> run_git_raw_input(const std::filesystem::path& folder, const Args& args, Form form,
                                    std::string input) {
  return run(folder, args, form, true, std::nullopt, std::move(input));
}

std::string decode(std::string_view bytes) {
  return platform::utf8_lossy(bytes);
}

std::string trimmed(std::string_view text) {
  return std::string(platform::trim(text));
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> nul_fields(std::string_view bytes) {
  std::vector<std::string_view> fields;
  while (!bytes.empty()) {
    const auto end = bytes.find('\0');
    fields.push_back(bytes.substr(0, end));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return fields;
}

Status check_not_option(std::string_view what, std::string_view value) {
  if (value.starts_with('-')) return failf("Invalid {}: '{}' must not start with '-'", what, value);
  return {};
}

Status check_branch_name(const std::filesystem::path& folder, std::string_view branch) {
  VQ_CHECK(check_not_option("branch name", branch));
  auto checked = run_git(folder, {"check-ref-format", "--branch", std::string(branch)}, Form::WorkingDir);
  if (!checked) return failf("git check-ref-format failed: {}", checked.error());
  if (!checked->ok()) return failf("Invalid branch name: '{}'", branch);
  return {};
}

void exclude_app_folder(const std::filesystem::path& folder, Args& args) {
  auto ignored =
      run_git(folder, {"check-ignore", "-q", "--", fmt::format(":/{}", kAppFolder)}, Form::WorkingDir);
  if (ignored && ignored->ok()) return;
  args.insert(args.end(), {"--", ":/", fmt::format(":(top,exclude){}", kAppFolder)});
}

Args without_user_hooks(Args args) {
  args.insert(args.begin(), {"-c", "core.hooksPath=/dev/null"});
  return args;
}

std::string redact_credentials(std::string_view text) {
  // "scheme://user:secret@host" and "scheme://token@host": everything between "://" and the
  // last "@" before the end of the authority is the credential part, and it is dropped.
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const auto scheme = text.find("://", pos);
    if (scheme == std::string_view::npos) break;
    const auto start = scheme + 3;
    auto end = start;
    while (end < text.size() && text[end] != '/' && text[end] != ' ' && text[end] != '\n' &&
           text[end] != '\t' && text[end] != '\'' && text[end] != '"') {
      ++end;
    }
    auto at = text.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos && text.substr(start, end - start).find(':') != std::string_view::npos) {
      // "user:pa/ss@host": a password with a raw "/" ends the authority early for us, not for
      // the credential; the "@" that follows (before any blank or quote) still closes it.
      auto stop = end;
      while (stop < text.size() && text[stop] != ' ' && text[stop] != '\n' && text[stop] != '\t' &&
             text[stop] != '\'' && text[stop] != '"') {
        ++stop;
      }
      const auto later = text.substr(end, stop - end).find('@');
      if (later != std::string_view::npos) {
        end = end + later + 1;
        while (end < text.size() && text[end] != '/' && text[end] != ' ' && text[end] != '\n' &&
               text[end] != '\t' && text[end] != '\'' && text[end] != '"') {
          ++end;
        }
        at = text.substr(start, end - start).rfind('@');
      }
    }
    result.append(text.substr(pos, start - pos));
    if (at != std::string_view::npos) {
      result.append(text.substr(start + at + 1, end - start - at - 1));
    } else {
      result.append(text.substr(start, end - start));
    }
    pos = end;
  }
  result.append(text.substr(pos));
  return result;
}

}  // namespace velquist::git
