#pragma once
// The loopback listener that receives the sign-in's browser redirect: HTTP/1.1 on 127.0.0.1,
// one route ("/auth/callback"), alive only while one sign-in waits.
//
// One thread serves every connection with poll(): at most `max_connections` at a time, each
// with a short limit for its request line (a browser sends it at once), a longer one for the
// whole head, a request size cap, and a Host that must name this listener (so pages on other
// sites cannot reach it through a rebound name). When the slots are full, a new connection
// takes the place of the oldest one still reading, so idle local clients cannot starve the
// browser's callback. Only a callback carrying
// the expected state ends the wait; a wrong state gets its page and the wait goes on.
// Lock order: only `mutex_` (the outcome slot), never held while serving I/O.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/result.h"

namespace velquist::providers {

struct CallbackOutcome {
  std::optional<std::string> code;   // the authorization code, or
  std::optional<std::string> error;  // what went wrong
};

struct ListenerLimits {
  std::chrono::milliseconds request_line_limit{2'000};  // from accept to the first line's end
  std::chrono::milliseconds read_limit{10'000};         // from accept to the head's end
  std::size_t max_request_bytes = 16 * 1024;
  std::size_t max_connections = 8;
};

// The page and outcome for one callback query (already read into its parameters). `slot_open`
// says whether an outcome may still be delivered.
struct CallbackAnswer {
  std::string page;
  std::optional<CallbackOutcome> outcome;  // set when this request ends the wait
};
CallbackAnswer handle_oauth_callback(const std::optional<std::string>& code,
                                     const std::optional<std::string>& state,
                                     const std::optional<std::string>& error, std::string_view expected_state,
                                     bool slot_open);

class CallbackListener {
 public:
  static constexpr std::string_view kPath = "/auth/callback";

  // Binds 127.0.0.1:`port` (0: a free port) and starts serving. Fails with the system's text.
  static Result<std::unique_ptr<CallbackListener>> start(std::string expected_state, std::uint16_t port,
                                                         ListenerLimits limits = {});
  ~CallbackListener();
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  std::uint16_t port() const { return port_; }

  // The outcome, once a callback with the right state came; nullopt after `limit` or stop().
  std::optional<CallbackOutcome> wait(std::chrono::milliseconds limit);

  // Closes the port at once. Answers already being written still reach their browsers.
  void stop();

 private:
  CallbackListener(int listen_fd, int wake_fd, std::uint16_t port, std::string expected_state,
                   ListenerLimits limits);
  struct Connection;
  void serve();
  bool pump(Connection& c);
  // Builds the whole HTTP answer for one request head.
  std::string answer(std::string_view head);

  int listen_fd_;
  int wake_fd_;
  std::uint16_t port_;
  std::string expected_state_;
  ListenerLimits limits_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool slot_open_ = true;                   // guarded by mutex_
  std::optional<CallbackOutcome> outcome_;  // guarded by mutex_
  bool stopped_ = false;                    // guarded by mutex_

  std::jthread thread_;
};

}  // namespace velquist::providers
