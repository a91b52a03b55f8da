#pragma once
// Opens web, mail and telephone addresses in the user's default application ("gio open"), one at
// a time on a thread of its own so the window never waits for the launcher.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace velquist::shell::gtk {

// Whether the address is one the main view hands to the default application: http, https,
// mailto or tel (scheme compared without regard to case).
bool is_external_address(std::string_view uri);

class ExternalOpener {
 public:
  ExternalOpener();
  ~ExternalOpener();
  ExternalOpener(const ExternalOpener&) = delete;
  ExternalOpener& operator=(const ExternalOpener&) = delete;

  void open(std::string uri);

 private:
  void work(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::string> queue_;
  std::jthread thread_;  // last: stops and joins before the queue goes
};

}  // namespace velquist::shell::gtk
