/*
 * Keeps one process-wide table of cancel tokens by key, with a mutex around every access. A call
 * opens a key, runs with the token it gets, and closes the key with that same token; cancelling in
 * between leaves the entry in place.
 */
#include "app/call_cancel.h"

#include <map>
#include <mutex>

namespace velquist::app {

namespace {

struct Open {
  std::mutex mutex;
  // A multimap, because several calls may share a key; cancelling it reaches them all.
  std::multimap<std::string, std::shared_ptr<platform::CancelToken>> calls;
};

Open& open_calls() {
  static Open open;
  return open;
}

}  // namespace

std::shared_ptr<platform::CancelToken> open_cancel_key(const std::string& key) {
  auto token = std::make_shared<platform::CancelToken>();
  auto& open = open_calls();
  std::lock_guard lock(open.mutex);
  open.calls.emplace(key, token);
  return token;
}

void close_cancel_key(const std::string& key, const std::shared_ptr<platform::CancelToken>& token) {
  auto& open = open_calls();
  std::lock_guard lock(open.mutex);
  auto [first, last] = open.calls.equal_range(key);
  for (auto it = first; it != last; ++it) {
    // Matched by token, so closing one call leaves others under the key cancellable.
    if (it->second == token) {
      open.calls.erase(it);
      return;
    }
  }
}

bool cancel_call(const std::string& cancel_key) {
  auto& open = open_calls();
  std::lock_guard lock(open.mutex);
  auto [first, last] = open.calls.equal_range(cancel_key);
  bool found = false;
  for (auto it = first; it != last; ++it) {
    it->second->cancel();
    found = true;
  }
  return found;
}

}  // namespace velquist::app
