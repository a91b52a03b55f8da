#pragma once
// What runs beside each dev server: one reader per output pipe (lines become "output" events,
// the first announced port a "ready" event, classified lines "dev-server-error" events) and the
// exit watcher ("stopped", then the server leaves the table).
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/json.h"
#include "processes/dev_server_processes.h"
#include "processes/error_buffer.h"
#include "runtime/event_hub.h"

namespace velquist::processes {

inline constexpr const char* kDevServerEvent = "dev-server-event";
inline constexpr const char* kDevServerErrorEvent = "dev-server-error";

// {projectId, eventType, content, port, url}: port and url are null unless given.
Json dev_server_event(std::string_view key, std::string_view type, std::string_view content,
                      std::optional<std::uint16_t> port = std::nullopt);

// The port a line announces (a local address, "port N"/"listening on N" from 1024 up, or
// "localhost:N"), or nothing; nothing for lines about a port in use or being retried.
std::optional<std::uint16_t> detect_port(std::string_view line);

struct OutputReader {
  std::string key;
  std::shared_ptr<runtime::EventHub> events;
  std::shared_ptr<ErrorTable> errors;
  std::shared_ptr<std::atomic<bool>> monitoring;
  bool port_found = false;
  ErrorGrouper grouper;

  // Everything one line leads to: "ready" (once), "output", and, while monitoring is on, the
  // "dev-server-error" of the error block the line ends.
  void handle_line(std::string_view line);
  // Records the error block still open (the output paused or ended).
  void flush_errors();

 private:
  void record(const ErrorReport& report);
};

// Reads the pipe (closed at the end) line by line until its end or a stop request.
// Lines are decoded leniently: a byte that is not UTF-8 becomes U+FFFD and reading goes on.
void stream_dev_server_output(platform::Fd pipe, OutputReader reader, std::stop_token stop);

// The longest line a reader holds: a longer run without a line feed is delivered in pieces.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;

struct ExitWatch {
  pid_t pid = -1;
  std::string key;
  std::shared_ptr<runtime::EventHub> events;
  std::shared_ptr<ErrorTable> errors;
  std::weak_ptr<DevServerProcesses> table;
};

// Waits for the process (or a stop request), reaps it, emits "stopped" with its exit code, and
// removes its entry when it still records this process. Its error buffer goes too, unless a new
// server has taken the key meanwhile.
void wait_dev_server_exit(const ExitWatch& watch, std::stop_token stop);

}  // namespace velquist::processes
