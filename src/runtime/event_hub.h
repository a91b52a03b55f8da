#pragma once
// Events flow up through one hub: any thread emits (name, payload); every page that the shell
// has connected receives it, in emission order per sink.
// A sink is called by one thread at a time, and never again once unsubscribe() has returned
// (unsubscribe waits for a call in progress on another thread), so a sink may capture an
// object that its owner destroys right after unsubscribing.
// Lock order: mutex_ is never held while a sink's own lock is taken.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::runtime {

class EventHub {
 public:
  // A sink receives the event name and the payload already serialised as JSON text.
  using Sink = std::function<void(std::string_view name, const std::string& payload_json)>;
  // A sink that keeps the payload after the call (a queue of frames) shares it instead of copying.
  using SharedSink =
      std::function<void(std::string_view name, const std::shared_ptr<const std::string>& payload_json)>;

  // Returns an id for unsubscribe.
  std::uint64_t subscribe(Sink sink);
  std::uint64_t subscribe_shared(SharedSink sink);
  void unsubscribe(std::uint64_t id);

  // Serialises once and hands the text to every sink. Fails only when the payload cannot be
  // serialised (invalid UTF-8 in a string).
  Status emit(std::string_view name, const Json& payload);
  Status emit_raw(std::string_view name, const std::string& payload_json);
  // As emit_raw, for a payload that is large: shared sinks keep it without a copy.
  Status emit_shared(std::string_view name, std::shared_ptr<const std::string> payload_json);

  std::size_t sink_count() const;

 private:
  struct Entry {
    std::recursive_mutex calling;  // held while the sink runs; recursive for sinks that emit
    bool active = true;
    Sink sink;  // one of the two
    SharedSink shared;
  };
  std::uint64_t add(std::shared_ptr<Entry> entry);
  // `shared` is made from `text` only when a shared sink is there, once for all of them.
  void deliver(std::string_view name, const std::string& text, std::shared_ptr<const std::string> shared);

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Entry>>> sinks_;
};

}  // namespace velquist::runtime
