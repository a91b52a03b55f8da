/*
 * Works out the PATH and HOME that child programs get, and finds programs on that PATH. The first
 * caller of login_shell_path() runs the user's shell as a login shell, cuts the PATH out from
 * between two markers in its output and keeps it; later callers read the kept text. If the shell
 * cannot run, takes too long, fails or prints no markers, a list of usual folders built from HOME
 * takes its place. Starting the resolution early on a thread spares a later caller some or all of
 * the wait.
 */
#include "platform/child_env.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace velquist::platform {

namespace {

namespace fs = std::filesystem;

// Start-up files may print banners; only the text between these markers is the PATH.
constexpr std::string_view kStartMarker = "\036velquist-path=";
constexpr char kEndMarker = '\036';
constexpr auto kShellTimeLimit = std::chrono::seconds(10);

// A value that is not valid UTF-8 is treated as if the variable were unset, so callers fall
// through to their next choice.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Empty entries are kept because they have a meaning in look-ups: "a::b" gives three entries, and
// an empty text gives one empty entry.
std::vector<std::string_view> split_path(std::string_view text) {
  std::vector<std::string_view> entries;
  for (;;) {
    auto colon = text.find(':');
    entries.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return entries;
}

// Answers nullopt only when a marker is missing. An empty PATH between the markers is still an
// answer, so the caller does not fall back.
std::optional<std::string> marked_path(const std::string& out) {
  auto start = out.find(kStartMarker);
  if (start == std::string::npos) return std::nullopt;
  // The start marker begins with the same byte as kEndMarker, so the search for the end must start
  // after it or it would find the start marker itself.
  start += kStartMarker.size();
  auto end = out.find(kEndMarker, start);
  if (end == std::string::npos) return std::nullopt;
  return std::string(trim(utf8_lossy(std::string_view(out).substr(start, end - start))));
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

namespace child_env_detail {

std::string login_shell_program() {
  if (auto shell = unicode_env("SHELL"); shell && !shell->empty()) return *shell;
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The strings in `entry` live in `buf`, so the shell name has to be copied into the returned
  // string before `buf` goes.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_shell != nullptr && found->pw_shell[0] != '\0' && is_valid_utf8(found->pw_shell)) {
    return found->pw_shell;
  }
  // zsh is the usual default elsewhere; many Linux machines have only sh.
  if (::access("/bin/zsh", X_OK) == 0) return "/bin/zsh";
  return "/bin/sh";
}

std::string resolve_with(const std::string& shell, std::chrono::milliseconds limit) {
  // The -l makes the shell read its login start-up files, which is where users extend PATH. PATH
  // is passed as an argument to %s, so a percent sign in it is printed as it is, and the double
  // quotes keep folders with spaces whole.
  auto ran = run_process({
      .program = shell,
      .args = {"-l", "-c", fmt::format("printf '{}%s{}' \"$PATH\"", kStartMarker, kEndMarker)},
      .timeout = limit,
  });
  if (!ran) {
    platform::log("[velquist] could not run {}: {}, using fallback", shell, ran.error().message);
    return fallback_shell_path();
  }
  if (ran->timed_out) {
    platform::log("[velquist] shell PATH resolution timed out after {} ms, using fallback", limit.count());
    return fallback_shell_path();
  }
  if (!ran->success()) {
    platform::log("[velquist] shell PATH resolution failed (exit {}), using fallback", ran->exit_code);
    return fallback_shell_path();
  }
  auto path = marked_path(ran->out);
  if (!path) {
    platform::log_line("[velquist] shell PATH resolution printed no PATH, using fallback");
    return fallback_shell_path();
  }
  platform::log("[velquist] resolved shell PATH ({} entries)", split_path(*path).size());
  return *path;
}

std::string fallback_for(const std::optional<std::string>& home_value) {
  const std::string home = home_value.value_or("/Users/unknown");
  std::vector<std::string> entries{home + "/.local/bin", home + "/.cargo/bin"};

  // The newest Node of the version manager, by plain byte order of the names (not version order).
  const fs::path node_dir = fs::path(home) / ".nvm" / "versions" / "node";
  std::vector<std::string> names;
  std::error_code ec;
  // A missing folder sets `ec` at once and the loop never runs. An error part way ends the loop
  // but keeps the names found so far.
  for (fs::directory_iterator it(node_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = utf8_lossy(it->path().filename().native());
    if (!name.empty() && name.front() == 'v') names.push_back(std::move(name));
  }
  if (!names.empty()) {
    std::sort(names.begin(), names.end());
    entries.push_back(fmt::format("{}/{}/bin", utf8_lossy(node_dir.native()), names.back()));
  }

  for (const char* dir : {"/usr/local/bin", "/opt/homebrew/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    entries.emplace_back(dir);
  }
  return fmt::format("{}", fmt::join(entries, ":"));
}

}  // namespace child_env_detail

const std::string& login_shell_path() {
  static std::once_flag once;
  static std::string path;
  // If the resolution throws, call_once leaves the flag unset and the next caller tries again.
  std::call_once(once, [] { path = resolve_login_shell_path(); });
  return path;
}

void start_login_shell_path() {
  // Detached: it touches only function statics (never destroyed under it: we end with `_Exit`).
  std::thread([] { (void)login_shell_path(); }).detach();
}

std::string resolve_login_shell_path() {
  return child_env_detail::resolve_with(child_env_detail::login_shell_program(), kShellTimeLimit);
}

std::string fallback_shell_path() {
  return child_env_detail::fallback_for(unicode_env("HOME"));
}

EnvMap build_child_env(const EnvMap& base) {
  EnvMap env = base;
  std::erase_if(env, [](const auto& entry) { return is_own_secret_variable(entry.first); });
  // A PATH already in `base` wins, even an empty one, and then the shell is not asked, so this
  // call cannot wait for it.
  if (!env.contains("PATH")) env.emplace("PATH", login_shell_path());
  if (!env.contains("HOME")) {
    // With no usable HOME of our own either, the child gets none.
    if (auto home = unicode_env("HOME")) env.emplace("HOME", *home);
  }
  return env;
}

Result<std::string> find_in_path(std::string_view name, std::string_view path_text) {
  const auto entries = split_path(path_text);
  for (std::string_view entry : entries) {
    std::string candidate;
    if (entry.empty()) {
      // The bare name is looked up relative to the current working folder, unless it is itself an
      // absolute path.
      candidate = std::string(name);
    } else {
      candidate = std::string(entry);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
    }
    if (is_regular_file(candidate)) return utf8_lossy(candidate);
  }
  // The count includes empty and repeated entries: "/usr/bin::/usr/bin" is reported as 3.
  return failf(
      "'{}' not found in PATH. Searched {} directories. Install it or check that it's in your shell PATH.",
      name, entries.size());
}

Result<std::string> find_in_shell_path(std::string_view name) {
  return find_in_path(name, login_shell_path());
}

}  // namespace velquist::platform
