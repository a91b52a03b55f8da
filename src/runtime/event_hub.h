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

  // Returns an id for unsubscribe.
  std::uint64_t subscribe(Sink sink);
  void unsubscribe(std::uint64_t id);

  // Serialises once and hands the text to every sink. Fails only when the payload cannot be
  // serialised (invalid UTF-8 in a string).
  Status emit(std::string_view name, const Json& payload);
  Status emit_raw(std::string_view name, const std::string& payload_json);

  std::size_t sink_count() const;

 private:
  struct Entry {
    std::recursive_mutex calling;  // held while the sink runs; recursive for sinks that emit
    bool active = true;
    Sink sink;
  };

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Entry>>> sinks_;
};

}  // namespace velquist::runtime
