#pragma once
// The environment every program we start gets: the PATH of the user's login shell (asked once
// per process and kept), HOME, and look-ups of program names on that PATH.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace velquist::platform {

using EnvMap = std::map<std::string, std::string>;

// The login shell's PATH, resolved on first use and kept for the life of the process.
// Concurrent first callers wait for the one resolution.
const std::string& login_shell_path();

// Starts the resolution on a thread of its own and returns at once; login_shell_path() then waits
// for it only if it is not done yet.
void start_login_shell_path();

// Asks the login shell for its PATH; the fallback list when it cannot tell. Never fails.
std::string resolve_login_shell_path();

// Fixed folders used when the login shell gives no PATH.
std::string fallback_shell_path();

// A copy of `base` with PATH (the login shell's) and HOME (ours) added where it lacks them, and
// without our own secret variables (see is_own_secret_variable), whoever put them in `base`.
EnvMap build_child_env(const EnvMap& base);

// Looks `name` up on the login shell's PATH: the first entry holding a regular file of that name
// (symbolic links followed, folders skipped). An empty entry tries the bare name.
Result<std::string> find_in_shell_path(std::string_view name);

// The same look-up on an explicit PATH text.
Result<std::string> find_in_path(std::string_view name, std::string_view path_text);

// The parts above with their inputs made explicit, for tests and callers that know better.
namespace child_env_detail {
// The shell to ask: $SHELL, else the password database's, else /bin/zsh, else /bin/sh.
std::string login_shell_program();
std::string resolve_with(const std::string& shell, std::chrono::milliseconds limit);
std::string fallback_for(const std::optional<std::string>& home);
}  // namespace child_env_detail

}  // namespace velquist::platform
