/*
 * Fans each event out to the subscribed sinks. All the emit functions end in deliver(), which
 * copies the entry list under mutex_ and then calls each sink under that entry's own lock.
 * unsubscribe() takes the same two locks one after the other, so an entry can be off the list
 * while a delivery still holds it.
 */
#include "runtime/event_hub.h"

#include <algorithm>

namespace velquist::runtime {

std::uint64_t EventHub::subscribe(Sink sink) {
  auto entry = std::make_shared<Entry>();
  entry->sink = std::move(sink);
  return add(std::move(entry));
}

std::uint64_t EventHub::subscribe_shared(SharedSink sink) {
  auto entry = std::make_shared<Entry>();
  entry->shared = std::move(sink);
  return add(std::move(entry));
}

std::uint64_t EventHub::add(std::shared_ptr<Entry> entry) {
  std::lock_guard lock(mutex_);
  // Ids count up from 1 and are not reused, so a late unsubscribe cannot hit a newer sink.
  auto id = next_id_++;
  sinks_.emplace_back(id, std::move(entry));
  return id;
}

void EventHub::unsubscribe(std::uint64_t id) {
  std::shared_ptr<Entry> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(sinks_.begin(), sinks_.end(), [id](const auto& e) { return e.first == id; });
    if (it == sinks_.end()) return;
    removed = std::move(it->second);
    sinks_.erase(it);
  }
  // Waits for a call in progress on another thread; from inside the sink itself it does not.
  std::lock_guard calling(removed->calling);
  // A deliver() that copied the list before the erase still reaches this entry; the flag makes it
  // skip the sink.
  removed->active = false;
}

Status EventHub::emit(std::string_view name, const Json& payload) {
  std::string text;
  try {
    text = payload.dump();
  } catch (const std::exception& e) {
    return failf("failed to serialize event {}: {}", name, e.what());
  }
  return emit_raw(name, text);
}

Status EventHub::emit_raw(std::string_view name, const std::string& payload_json) {
  deliver(name, payload_json, nullptr);
  return ok();
}

Status EventHub::emit_shared(std::string_view name, std::shared_ptr<const std::string> payload_json) {
  if (!payload_json) payload_json = std::make_shared<const std::string>();
  // Refers to the string, not the pointer, so it stays valid when the pointer is moved into
  // deliver(), whose parameter keeps the string alive.
  const std::string& text = *payload_json;
  deliver(name, text, std::move(payload_json));
  return ok();
}

void EventHub::deliver(std::string_view name, const std::string& text,
                       std::shared_ptr<const std::string> shared) {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mutex_);
    entries.reserve(sinks_.size());
    for (auto& [id, entry] : sinks_) entries.push_back(entry);
  }
  // Sinks run outside the hub's lock so that one may subscribe or unsubscribe from inside.
  for (auto& entry : entries) {
    std::lock_guard calling(entry->calling);
    if (!entry->active) continue;
    if (entry->sink) {
      entry->sink(name, text);
    } else {
      // With two shared sinks the first makes the copy and the second reuses it.
      if (!shared) shared = std::make_shared<const std::string>(text);
      entry->shared(name, shared);
    }
  }
}

std::size_t EventHub::sink_count() const {
  std::lock_guard lock(mutex_);
  return sinks_.size();
}

}  // namespace velquist::runtime
