#pragma once
// The argument vector of a dev server: the command line split at white space, with the port
// the server is to listen on.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace velquist::processes {

// Words at runs of Unicode white space; no quoting, escaping or expansion.
std::vector<std::string> split_command_words(std::string_view command);

// The words with "--port" and the port appended. A package-manager run of npm (run, start,
// test, ...) would take "--port" as its own option, so there the two go after a "--"; pnpm,
// yarn and bun hand the words after the script name to the script already.
// Fails with "Empty command" when there is no word.
Result<std::vector<std::string>> dev_server_words(std::string_view command, std::uint16_t port);

}  // namespace velquist::processes
