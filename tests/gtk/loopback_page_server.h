#pragma once
// A one-page HTTP server on 127.0.0.1 for preview-window tests: GET / answers the page, and
// every "/report…" target is recorded (the page reports what it found by fetching one).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/local_http.h"

namespace velquist::testing {

class LoopbackPageServer {
 public:
  explicit LoopbackPageServer(std::string page_html);

  std::uint16_t port() const { return static_cast<std::uint16_t>(server_.port()); }
  std::string url() const { return server_.url("/"); }

  // Waits until a request other than "/" arrived; answers its target ("" after the wait ran out).
  std::string wait_for_report(std::chrono::seconds limit);

 private:
  std::string page_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> reports_;
  LocalHttpServer server_;  // last: it stops before the state its handler touches goes
};

}  // namespace velquist::testing
