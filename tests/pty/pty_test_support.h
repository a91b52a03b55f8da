#pragma once
// Helpers for terminal tests: a recording event sink, Base64 decoding and waits on conditions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_handle.h"
#include "platform/json.h"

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

struct Event {
  std::string name;
  Json payload;
};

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
  explicit EventRecorder(const AppHandle& app) : events_(app.events) {
    id_ = events_->subscribe([this](std::string_view name, const std::string& json) {
      Event event{std::string(name), Json::parse(json)};
      std::string decoded;
      if (event.name == "pty-output") decoded = base64_decode(event.payload["data"].get<std::string>());
      std::lock_guard lock(mutex_);
      if (event.name == "pty-output") outputs_[event.payload["sessionId"].get<std::string>()] += decoded;
      seen_.push_back(std::move(event));
      changed_.notify_all();
    });
  }
  ~EventRecorder() { events_->unsubscribe(id_); }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // The decoded output of one session, in order.
  std::string output(const std::string& session_id) {
    std::lock_guard lock(mutex_);
    return outputs_[session_id];
  }
  std::size_t output_size(const std::string& session_id) {
    std::lock_guard lock(mutex_);
    return outputs_[session_id].size();
  }

  bool wait_for_output(const std::string& session_id, const std::string& text,
                       std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit,
                             [&] { return outputs_[session_id].find(text) != std::string::npos; });
  }

  // The exit code reported for the session, waiting for it.
  std::optional<int> wait_for_exit(const std::string& session_id, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    std::optional<int> code;
    changed_.wait_for(lock, limit, [&] {
      if (const auto* e = find_exit(seen_, session_id)) code = e->payload["exitCode"].get<int>();
      return code.has_value();
    });
    return code;
  }

 private:
  std::shared_ptr<EventHub> events_;
  std::uint64_t id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> seen_;
  std::map<std::string, std::string> outputs_;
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
