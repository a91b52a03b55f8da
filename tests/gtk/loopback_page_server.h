#pragma once
// A one-page HTTP server on 127.0.0.1 for preview-window tests: GET / answers the page, and
// every other request's target is recorded (the page reports what it found by fetching one).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velquist::testing {

class LoopbackPageServer {
 public:
  explicit LoopbackPageServer(std::string page_html);
  ~LoopbackPageServer();

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Waits until a request other than "/" arrived; answers its target ("" after the wait ran out).
  std::string wait_for_report(std::chrono::seconds limit);

 private:
  void serve(std::stop_token stop);

  std::string page_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> reports_;
  std::jthread thread_;
};

}  // namespace velquist::testing
