/*
 * Passes named events with JSON text to every subscribed sink, in order of subscription, on the
 * thread that emits. The mutex guards only the list, so sinks may run at the same time when
 * several threads emit.
 */
#include "platform/event_hub.h"

#include <algorithm>

namespace velquist {

std::uint64_t EventHub::subscribe(Sink sink) {
  std::lock_guard lock(mutex_);
  auto id = next_id_++;
  sinks_.emplace_back(id, std::make_shared<Sink>(std::move(sink)));
  return id;
}

void EventHub::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(sinks_, [id](const auto& entry) { return entry.first == id; });
}

Status EventHub::emit(std::string_view name, const Json& payload) {
  std::string text;
  try {
    text = payload.dump();
  } catch (const std::exception& e) {
    // No sink sees an event whose payload cannot be turned into text.
    return failf("failed to serialize event {}: {}", name, e.what());
  }
  return emit_raw(name, text);
}

Status EventHub::emit_raw(std::string_view name, const std::string& payload_json) {
  // The shared pointers keep each sink alive through this round, even if it is unsubscribed
  // meanwhile; it may then still be called.
  std::vector<std::shared_ptr<Sink>> sinks;
  {
    std::lock_guard lock(mutex_);
    sinks.reserve(sinks_.size());
    for (auto& [id, sink] : sinks_) sinks.push_back(sink);
  }
  // Sinks run outside the lock so that one may subscribe or unsubscribe from inside.
  for (auto& sink : sinks) (*sink)(name, payload_json);
  return ok();
}

std::size_t EventHub::sink_count() const {
  std::lock_guard lock(mutex_);
  return sinks_.size();
}

}  // namespace velquist
