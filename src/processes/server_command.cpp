/*
 * Turns a command line into the argument vector of a dev server. The text is decoded one code
 * point at a time and cut at Unicode white space; then the port option is appended, after a "--"
 * where npm would otherwise keep it for itself. No state is kept between calls.
 */
#include "processes/server_command.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace velquist::processes {

namespace {

bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes one code point at `i` (advancing it); malformed bytes count as one non-space unit.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is taken as a single byte, so the loop below never
  // reads past the end.
  if (i + len > s.size()) len = 1;
  // The mask keeps the lead byte's payload bits. For C2 A0, len is 2 and the mask 0x1F: 0xC2 gives
  // 2, and 2 << 6 with 0x20 added is 0xA0, a no-break space.
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

// npm's commands that run a package script and take "--" to pass words on to it.
bool is_npm_script_run(const std::vector<std::string>& words) {
  if (words.size() < 2) return false;
  // Only the file name counts, so "/usr/bin/npm" is npm too.
  const std::string program = std::filesystem::path(words[0]).filename().string();
  if (program != "npm") return false;
  static constexpr std::array kRuns = {"run",  "run-script", "rum", "urn",     "start",
                                       "test", "tst",        "t",   "restart", "stop"};
  // The first word that is not an option is npm's command.
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i].starts_with("-")) continue;
    return std::find(kRuns.begin(), kRuns.end(), words[i]) != kRuns.end();
  }
  return false;
}

}  // namespace

std::vector<std::string> split_command_words(std::string_view command) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t i = 0; i < command.size();) {
    const std::size_t start = i;
    if (is_white_space(next_code_point(command, i))) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has no specified content, so it is cleared before the next word. Runs
      // of white space leave it empty and add no word.
      current.clear();
    } else {
      current.append(command.substr(start, i - start));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

Result<std::vector<std::string>> dev_server_words(std::string_view command, std::uint16_t port) {
  auto words = split_command_words(command);
  if (words.empty()) return fail("Empty command");
  // With port 5173, "npm run dev" becomes "npm run dev -- --port 5173" and "vite" becomes "vite
  // --port 5173". A "--" already in the command is enough; a second one would reach the script as
  // a word.
  if (is_npm_script_run(words) && std::find(words.begin() + 1, words.end(), "--") == words.end()) {
    words.emplace_back("--");
  }
  words.emplace_back("--port");
  words.push_back(std::to_string(port));
  return words;
}

}  // namespace velquist::processes
