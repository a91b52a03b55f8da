#pragma once
// Serve mode: the front end and the bridge over HTTP + WebSocket on 127.0.0.1 only, for a browser
// on the same machine and for the browser tests. Guarded like a notebook server: a 256-bit token
// made at start; /?token=... sets an HttpOnly SameSite=Strict cookie; every request needs the
// cookie or "Authorization: Bearer <token>", a loopback Host for our port, and the WebSocket
// upgrade an Origin equal to the served origin. Anything else gets 403 and reaches no command.
//
// Wire protocol at /bridge (text frames of JSON):
//   call   {"id": <int>, "cmd": "<name>", "args": {...}}
//   answer {"id": <int>, "ok": <value>}  or  {"id": <int>, "err": "<message>"}
//   event  {"event": "<name>", "payload": <value>}   to every connected page, in emission order
//   events [<event>, <event>, ...]   events that came close together, in the same order
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/attachment_files.h"
#include "platform/json.h"
#include "platform/result.h"
#include "runtime/event_hub.h"
#include "shell/assets.h"
#include "shell/bridge.h"

namespace velquist::shell {

// Looks up a static file by request path ("/" answers index.html); nullopt when there is none.
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

// How the server hands a call on; the BridgeRouter in the program, something smaller in tests.
using RouteCall = std::function<void(const Caller& caller, const std::string& name, Json args, Reply reply)>;

inline constexpr std::size_t kMaxCallFrameBytes =
    (mcp::kMaxAttachmentBytes + (16u << 20) + 2) / 3 * 4 + (64u << 10);

struct ServeOptions {
  std::uint16_t port = 0;            // 0: pick a free port
  std::filesystem::path token_file;  // written 0600 at start; empty: not written
  AssetLookup assets;                // empty: the assets embedded in the executable
  // The largest call a page sends is an attachment: its Base64 text within the call. The cap holds
  // one a good way over the attachment limit, so that such a payload still reaches its command and
  // is answered "Attachment too large" rather than closing the bridge for every call of the page.
  std::size_t max_frame_bytes = kMaxCallFrameBytes;
  // Events that come close together go to the page as one message, a JSON array of their frames
  // in order: a page pays a task and a parse for every message, and a few streaming agents send
  // thousands of events a second. An event that follows another within `event_hold` waits at most
  // that long for others to join it; one after a quiet spell, and an answer, go at once (an answer
  // after the events queued before it).
  std::chrono::milliseconds event_hold{4};
  // A page that stops reading is disconnected once more than `max_queued_bytes` wait behind the
  // frame being written to it and no write has finished for `stalled_after`; a page that reads,
  // only slower than a burst (a terminal printing a large file), may fall `max_burst_bytes` behind.
  // The frame being written does not count (one big answer always goes out). Cut off, the page is
  // told the connection was lost, reconnects, and its terminal views draw their kept output again.
  std::size_t max_queued_bytes = 8u << 20;
  std::size_t max_burst_bytes = 64u << 20;
  std::chrono::milliseconds stalled_after{std::chrono::seconds(5)};
  // A page silent this long is pinged; silent for as long again after the ping, it is dropped
  // (a closed laptop or a killed browser leaves no close frame behind).
  std::chrono::milliseconds quiet_interval{std::chrono::seconds(150)};
};

class ServeServer {
 public:
  ServeServer(std::shared_ptr<BridgeRouter> router, std::shared_ptr<runtime::EventHub> events,
              ServeOptions options);
  ServeServer(RouteCall route, std::shared_ptr<runtime::EventHub> events, ServeOptions options);
  ~ServeServer();
  ServeServer(const ServeServer&) = delete;
  ServeServer& operator=(const ServeServer&) = delete;

  // Binds 127.0.0.1 only, makes the token and writes the token file. Answers the bound port.
  Result<std::uint16_t> start();

  std::uint16_t port() const;
  const std::string& token() const;
  // http://127.0.0.1:<port>/?token=<token>
  std::string url() const;
  // "Velquist serving at <url>": the first line the program prints, and the only place the
  // token is ever shown.
  std::string serving_line() const;
  // The pages connected over the bridge now (one that was cut off or went away no longer counts).
  std::size_t page_count() const;

  // Runs the I/O loop on the calling thread until stop().
  void run();
  // From any thread, also before run().
  void stop();

  struct Impl;  // the connections' shared state, in the .cpp

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velquist::shell
