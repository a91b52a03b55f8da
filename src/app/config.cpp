#include "app/config.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdlib>
#include <optional>

#include "platform/log.h"

#ifndef VELQUIST_UPDATER_ENDPOINT
#define VELQUIST_UPDATER_ENDPOINT ""
#endif
#ifndef VELQUIST_UPDATER_PUBKEY
#define VELQUIST_UPDATER_PUBKEY ""
#endif

namespace velquist::app {

Result<AppContext> create_context() {
  AppContext context;
  context.updater.endpoint = VELQUIST_UPDATER_ENDPOINT;
  context.updater.public_key = VELQUIST_UPDATER_PUBKEY;
  const auto& endpoint = context.updater.endpoint;
  auto starts = [&](const char* prefix) { return endpoint.rfind(prefix, 0) == 0; };
  // Releases are fetched over TLS; plain HTTP only to this machine (test set-ups).
  if (!endpoint.empty() && !starts("https://") && !starts("http://127.0.0.1") &&
      !starts("http://localhost")) {
    return failf("the updater endpoint must be an https address: {}", endpoint);
  }
  return context;
}

namespace {
struct ContextJob {
  std::optional<Result<AppContext>> result;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  job->result = create_context();
  return nullptr;
}
}  // namespace

AppContext create_context_on_context_thread() {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kStack) != 0 ||
      pthread_create(&thread, &attr, context_thread, &job) != 0) {
    platform::log_line("unable to create thread with 8MiB stack");
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    platform::log("[velquist] the generated application context failed during creation: {}",
                  job.result ? job.result->error().message : std::string("no result"));
    // _Exit, not exit: threads started during creation (the login-shell PATH probe) may still touch
    // statics that exit's destructors would be tearing down.
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(**job.result);
}

}  // namespace velquist::app
