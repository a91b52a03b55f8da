/*
 * Callers put addresses in a mutex-guarded queue, and one worker thread takes them out oldest
 * first and launches each with the lock released, so open() does not wait for a launch.
 */
#include "shell/gtk/external_opener.h"

#include <fmt/format.h>

#include "platform/log.h"
#include "shell/facilities/opener.h"

namespace velquist::shell::gtk {

bool is_external_address(std::string_view uri) {
  return OpenerFacility::allowed_url(uri);
}

ExternalOpener::ExternalOpener() : thread_([this](std::stop_token stop) { work(stop); }) {}

ExternalOpener::~ExternalOpener() = default;

void ExternalOpener::open(std::string uri) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(uri));
  }
  wake_.notify_one();
}

void ExternalOpener::work(std::stop_token stop) {
  for (;;) {
    std::string uri;
    {
      std::unique_lock lock(mutex_);
      // Once a stop is requested this returns the predicate's value, so addresses still queued are
      // opened before the thread ends.
      if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      uri = std::move(queue_.front());
      queue_.pop_front();
    }
    if (auto opened = open_with_default_app(uri); !opened) {
      platform::log("[velquist] cannot open a link: {}", opened.error());
    }
  }
}

}  // namespace velquist::shell::gtk
