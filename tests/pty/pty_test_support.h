#pragma once
// Helpers for terminal tests: a recording event sink, Base64 decoding and waits on conditions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.h"
#include "runtime/app_handle.h"
#include "support/event_recorder.h"

namespace velquist::pty::testing {

using namespace std::chrono_literals;

inline std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    ADD_FAILURE() << "not Base64: " << text;
    return {};
  }
  out.resize(len);
  return out;
}

using Event = velquist::testing::RecordedEvent;

inline const Event* find_exit(const std::vector<Event>& all, const std::string& session_id) {
  for (const auto& e : all) {
    if (e.name == "pty-exit" && e.payload["sessionId"] == session_id) return &e;
  }
  return nullptr;
}

// Records every event of one hub, with each session's output decoded as it comes; waits on
// them with generous limits.
class EventRecorder {
 public:
  explicit EventRecorder(const runtime::AppHandle& app)
      : recorder_(app.events, [this](const Event& event) {
          if (event.name != "pty-output") return;
          outputs_[event.payload["sessionId"].get<std::string>()] +=
              base64_decode(event.payload["data"].get<std::string>());
        }) {}

  std::vector<Event> events() { return recorder_.events(); }

  // The decoded output of one session, in order.
  std::string output(const std::string& session_id) {
    return recorder_.locked([&](const auto&) { return outputs_[session_id]; });
  }
  std::size_t output_size(const std::string& session_id) {
    return recorder_.locked([&](const auto&) { return outputs_[session_id].size(); });
  }

  bool wait_for_output(const std::string& session_id, const std::string& text,
                       std::chrono::milliseconds limit = 30s) {
    return recorder_.wait_for(
        [&](const auto&) { return outputs_[session_id].find(text) != std::string::npos; }, limit);
  }

  // The exit code reported for the session, waiting for it.
  std::optional<int> wait_for_exit(const std::string& session_id, std::chrono::milliseconds limit = 30s) {
    std::optional<int> code;
    recorder_.wait_for(
        [&](const std::vector<Event>& seen) {
          if (const auto* e = find_exit(seen, session_id)) code = e->payload["exitCode"].get<int>();
          return code.has_value();
        },
        limit);
    return code;
  }

 private:
  std::map<std::string, std::string> outputs_;  // guarded by the recorder's lock
  velquist::testing::EventRecorder recorder_;   // last: it unsubscribes before outputs_ goes
};

// Running and not a zombie.
inline bool pid_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z' &&
         text[paren + 2] != 'X';
}

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Whether a thread of ours is blocked in poll(2) right now (x86-64 and arm64 syscall numbers).
inline bool thread_in_poll(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  file >> number;
#if defined(__x86_64__)
  return number == 7 /* poll */ || number == 271 /* ppoll */;
#else
  return number == 73 /* ppoll */;
#endif
}

}  // namespace velquist::pty::testing
