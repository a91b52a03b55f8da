/*
 * Runs X command-line tools as child processes and polls for the states they report, while a
 * window's loop keeps the calling thread and a second thread does the checking.
 */
#include "x_tools.h"

#include <thread>

#include "platform/process.h"
#include "support/eventually.h"

namespace velquist::testing {

using namespace std::chrono_literals;

std::string run_tool(std::vector<std::string> argv) {
  // `argv` must hold at least the program's name, since `front()` on an empty vector is undefined.
  platform::ProcessSpec launch{
      .program = argv.front(), .args = {argv.begin() + 1, argv.end()}, .timeout = 30s};
  auto ran = platform::run_process(launch);
  return ran && ran->success() ? ran->out : "";
}

bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  return eventually(check, limit, 50ms);
}

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

std::string window_titled(const std::string& title) {
  // The anchors make the pattern cover the entire title: without them "Log" would also find "Log
  // viewer".
  return first_line(run_tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
}

int run_with_checker(shell::WindowApp& window, std::function<void()> checker, std::function<void()> on_exit) {
  // Declared outside the start callback on purpose: a jthread local to it would be joined when the
  // callback returns, holding up the loop the checks need.
  std::jthread checks;
  const int code = window.run(
      [&]() -> Status {
        checks = std::jthread(std::move(checker));
        return ok();
      },
      std::move(on_exit));
  if (checks.joinable()) checks.join();
  return code;
}

}  // namespace velquist::testing
