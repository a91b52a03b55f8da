#include "shell/gtk/external_opener.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "platform/process.h"

namespace velquist::shell::gtk {

bool is_external_address(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : uri.substr(0, colon)) scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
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
      if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      uri = std::move(queue_.front());
      queue_.pop_front();
    }
    // The address is one argument of gio's, never a shell word; "--" keeps a leading "-" an address.
    platform::ProcessSpec spec{
        .program = "gio", .args = {"open", "--", uri}, .timeout = std::chrono::seconds(30)};
    auto ran = platform::run_process(spec);
    if (!ran) {
      fmt::print(stderr, "[velquist] cannot open a link: {}\n", ran.error());
    } else if (!ran->success()) {
      fmt::print(stderr, "[velquist] cannot open a link: gio exited with {}\n", ran->exit_code);
    }
  }
}

}  // namespace velquist::shell::gtk
