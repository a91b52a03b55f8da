#pragma once
// A terminal's output side: the reader that a session's thread reads from, the loop that turns
// output into "pty-output" events, and the reader-thread bodies of shells and programs. Other
// kinds of session (agents) bring bodies of their own: a body gets the reader and the child.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pty/child.h"
#include "pty/fd.h"
#include "pty/scrollback.h"
#include "runtime/app_handle.h"
#include "runtime/event_hub.h"

namespace velquist::pty {

// The pump gathers a session's output into events of at most this many bytes, sent as soon as
// one is full or the interval since the last event has passed: a busy terminal makes at most
// one event per interval (beyond full ones), a quiet one sends its first bytes at once.
inline constexpr std::size_t kPumpChunk = 64 * 1024;
inline constexpr std::chrono::milliseconds kPumpInterval{4};

// Reads a terminal's output until it ends: the terminal closes, or the program has exited and
// what it left is drained, or the session asks the reader to stop.
class PtyOutputReader {
 public:
  // `fd` is a non-blocking descriptor of the terminal's master side, owned by the reader.
  // Every byte read is kept in `scrollback` too, when there is one.
  PtyOutputReader(Fd fd, std::shared_ptr<const WakeFd> stop, std::shared_ptr<PtyChild> child,
                  std::shared_ptr<Scrollback> scrollback = nullptr);

  // The next bytes, at most buf.size(); 0 once the output has ended (and ever after).
  std::size_t read(std::span<char> buf);
  // As read(), but answers 0 at `until` when nothing came; ended() tells the two apart.
  std::size_t read_until(std::span<char> buf, std::chrono::steady_clock::time_point until);
  bool ended() const { return phase_ == Phase::ended; }
  const std::shared_ptr<Scrollback>& scrollback() const { return scrollback_; }

 private:
  enum class Phase { live, after_exit, stopping, ended };
  int poll_timeout_ms() const;
  std::size_t read_bounded(std::span<char> buf, const std::chrono::steady_clock::time_point* until);

  Fd fd_;
  std::shared_ptr<const WakeFd> stop_;
  std::shared_ptr<PtyChild> child_;
  std::shared_ptr<Scrollback> scrollback_;
  Phase phase_ = Phase::live;
  int reads_since_poll_ = 0;
  std::chrono::steady_clock::time_point phase_until_{};
};

// Where a session's events go: the event hub and the session id. The hub is held, not the whole
// application handle, so a reader thread never keeps the managed state (and so its own session)
// alive.
struct PtyEventContext {
  std::shared_ptr<runtime::EventHub> events;
  std::string session_id;

  static PtyEventContext of(const runtime::AppHandle& app, std::string session_id) {
    return {app.events, std::move(session_id)};
  }
};

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

// Streams the output as "pty-output" events until it ends. With a scroll-back, each event also
// carries "end": the count of bytes the terminal printed up to the event's last one.
void pump_pty_output(PtyOutputReader& reader, const PtyEventContext& context);
// Streams the output to any sink, chunk by chunk, until it ends.
void pump_pty_output(PtyOutputReader& reader, const std::function<void(std::string_view)>& sink);

// Emits "pty-exit" with 0, 1 or -1.
void emit_pty_exit(const PtyEventContext& context, int exit_code);

// The body a session's thread runs.
using ReaderBody = std::move_only_function<void(PtyOutputReader&, std::shared_ptr<PtyChild>)>;

// A shell: output only; its end sends no "pty-exit".
void shell_reader_thread(PtyOutputReader& reader, PtyEventContext context);
// A program (and a terminal agent): output, then the exit as "pty-exit".
void command_reader_thread(PtyOutputReader& reader, std::shared_ptr<PtyChild> child, PtyEventContext output,
                           PtyEventContext exit);
inline void terminal_agent_reader_thread(PtyOutputReader& reader, std::shared_ptr<PtyChild> child,
                                         PtyEventContext output, PtyEventContext exit) {
  command_reader_thread(reader, std::move(child), std::move(output), std::move(exit));
}

ReaderBody shell_body(PtyEventContext context);
ReaderBody command_body(PtyEventContext output, PtyEventContext exit);

}  // namespace velquist::pty
