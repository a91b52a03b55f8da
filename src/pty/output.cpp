#include "pty/output.h"

#include <poll.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/json.h"

namespace velquist::pty {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After the program's exit, output still buffered (or written by a background process) is read
// until the terminal is quiet this long, but never longer than the cap.
constexpr auto kQuietAfterExit = 100ms;
constexpr auto kDrainCapAfterExit = 2s;
// Asked to stop, the reader takes only what is already there.
constexpr auto kDrainCapOnStop = 100ms;
constexpr int kReadsPerPoll = 16;

int ms_until(Clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

PtyOutputReader::PtyOutputReader(Fd fd, std::shared_ptr<const WakeFd> stop, std::shared_ptr<PtyChild> child,
                                 std::shared_ptr<Scrollback> scrollback)
    : fd_(std::move(fd)),
      stop_(std::move(stop)),
      child_(std::move(child)),
      scrollback_(std::move(scrollback)) {}

int PtyOutputReader::poll_timeout_ms() const {
  switch (phase_) {
    case Phase::live:
      // Without a pidfd the exit is found by looking now and then.
      return child_ && child_->pidfd() < 0 ? 50 : -1;
    case Phase::after_exit:
      return std::min(ms_until(phase_until_), static_cast<int>(kQuietAfterExit.count()));
    case Phase::stopping:
      return 0;
    case Phase::ended:
      return 0;
  }
  return 0;
}

std::size_t PtyOutputReader::read(std::span<char> buf) {
  const std::size_t got = read_bounded(buf, nullptr);
  if (scrollback_) scrollback_->append(std::string_view(buf.data(), got));
  return got;
}

std::size_t PtyOutputReader::read_until(std::span<char> buf, Clock::time_point until) {
  const std::size_t got = read_bounded(buf, &until);
  if (scrollback_) scrollback_->append(std::string_view(buf.data(), got));
  return got;
}

std::size_t PtyOutputReader::read_bounded(std::span<char> buf, const Clock::time_point* until) {
  // While output streams, read straight away and look at stop and exit only every few reads:
  // a poll per read costs a system call and a wake-up for nothing.
  if (phase_ == Phase::live && ++reads_since_poll_ < kReadsPerPoll) {
    const ssize_t got = ::read(fd_.get(), buf.data(), buf.size());
    if (got > 0) return static_cast<std::size_t>(got);
  }
  reads_since_poll_ = 0;
  while (phase_ != Phase::ended) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    fds[count++] = {fd_.get(), POLLIN, 0};
    int stop_i = -1, exit_i = -1;
    if (phase_ != Phase::stopping && stop_ && stop_->valid()) {
      stop_i = static_cast<int>(count);
      fds[count++] = {stop_->get(), POLLIN, 0};
    }
    if (phase_ == Phase::live && child_ && child_->pidfd() >= 0) {
      exit_i = static_cast<int>(count);
      fds[count++] = {child_->pidfd(), POLLIN, 0};
    }
    int wait_ms = poll_timeout_ms();
    bool waits_for_caller = false;  // the caller's limit comes before the phase's own
    if (until) {
      const int left = ms_until(*until);
      if (wait_ms < 0 || left < wait_ms) {
        wait_ms = left;
        waits_for_caller = true;
      }
    }
    const int ready = ::poll(fds.data(), count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Stop and exit are looked at before the output, so a terminal that never goes quiet (a
    // detached process still writing) cannot keep the reader from ending.
    const auto now = Clock::now();
    if (stop_i >= 0 && fds[stop_i].revents != 0) {
      phase_ = Phase::stopping;
      phase_until_ = now + kDrainCapOnStop;
    } else if (exit_i >= 0 && fds[exit_i].revents != 0) {
      phase_ = Phase::after_exit;
      phase_until_ = now + kDrainCapAfterExit;
    }
    if ((phase_ == Phase::after_exit || phase_ == Phase::stopping) && now >= phase_until_) break;
    if (fds[0].revents != 0) {
      const ssize_t got = ::read(fd_.get(), buf.data(), buf.size());
      if (got > 0) return static_cast<std::size_t>(got);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      break;  // EIO: every program has let go of the terminal
    }
    if (ready == 0) {
      if (phase_ == Phase::live && child_ && child_->exited()) {
        phase_ = Phase::after_exit;
        phase_until_ = now + kDrainCapAfterExit;
      }
      if (waits_for_caller) return 0;
      if (phase_ == Phase::live) continue;
      break;  // quiet after the exit, or nothing left when stopping
    }
  }
  phase_ = Phase::ended;
  return 0;
}

namespace {

#if defined(__x86_64__)
// Each 32-bit lane of `block`, shuffled, holds 3 bytes: split into four 6-bit indices, then mapped
// to the alphabet by adding the offset of each index's range.
__attribute__((target("avx2"))) inline void encode_block_avx2(const __m256i& source, char* out) {
  const __m256i shuffle = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1, 14, 15, 13, 14,
                                          11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
  const __m256i lut = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71,
                                       -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  const __m256i block = _mm256_shuffle_epi8(source, shuffle);
  const __m256i t0 = _mm256_and_si256(block, _mm256_set1_epi32(0x0fc0fc00));
  const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
  const __m256i t2 = _mm256_and_si256(block, _mm256_set1_epi32(0x003f03f0));
  const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
  const __m256i indices = _mm256_or_si256(t1, t3);
  __m256i offsets = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
  offsets = _mm256_sub_epi8(offsets, _mm256_cmpgt_epi8(indices, _mm256_set1_epi8(25)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_add_epi8(indices, _mm256_shuffle_epi8(lut, offsets)));
}

// 24 bytes to 32 characters at a time with AVX2 (Muła's method): a busy terminal's whole output
// passes through here on its reader's thread. Answers how many bytes it took (a multiple of 3);
// the rest is left to the table. Each load reads 4 bytes before the 24 it takes, so the loop
// starts after one block loaded at the start and moved into place.
__attribute__((target("avx2"))) std::size_t encode_base64_avx2(const unsigned char* in, std::size_t n,
                                                               char*& out) {
  if (n < 32) return 0;
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  encode_block_avx2(_mm256_permutevar8x32_epi32(first, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)), out);
  out += 32;
  std::size_t i = 24;
  for (; i + 28 <= n; i += 24, out += 32)
    encode_block_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i - 4)), out);
  return i;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// Standard Base64 by table. Not sodium's encoder: that one runs in constant time, for secrets, and
// on a terminal's reader thread it cost several times the read itself. Writes 4 characters per 3
// bytes (the last group padded) at `out`; answers the end.
char* encode_base64(std::string_view bytes, char* out) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
#if defined(__x86_64__)
  if (kHasAvx2) i = encode_base64_avx2(in, n, out);
#endif
  for (; i + 3 <= n; i += 3, out += 4) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
  }
  if (i < n) {
    const bool two = i + 1 < n;
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | (two ? std::uint32_t{in[i + 1]} << 8 : 0);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = two ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
    out += 4;
  }
  return out;
}

constexpr std::size_t base64_length(std::size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(base64_length(bytes.size()), '\0');
  encode_base64(bytes, out.data());
  return out;
}

namespace {

// Gathers a session's reads into events: each read is handed to `append` as it comes, and
// `flush` closes the event once it holds kPumpChunk bytes, once the interval since the last
// event has passed, or when the output ends. Bytes keep their order and none is added.
template <class Append, class Flush>
void pump_coalesced(PtyOutputReader& reader, Append&& append, Flush&& flush) {
  std::vector<char> buf(kPumpChunk);
  std::size_t filled = 0;    // bytes in the open event
  Clock::time_point last{};  // long ago: the first bytes after a quiet spell go at once
  auto close_event = [&] {
    flush();
    filled = 0;
    last = Clock::now();
  };
  for (;;) {
    std::size_t got = 0;
    const std::span<char> room = std::span(buf).first(kPumpChunk - filled);
    if (filled == 0) {
      got = reader.read(room);
    } else {
      const auto due = last + kPumpInterval;
      if (filled == kPumpChunk || Clock::now() >= due) {
        close_event();
        continue;
      }
      got = reader.read_until(room, due);
      if (got == 0 && !reader.ended()) {
        close_event();
        continue;
      }
    }
    if (got == 0) {
      if (filled > 0) close_event();
      return;
    }
    append(std::string_view(buf.data(), got));
    filled += got;
  }
}

// Base64 written as the bytes come, three at a time, so that encoding keeps pace with reading
// instead of holding the terminal up at the end of each event.
class Base64Stream {
 public:
  void append(std::string_view bytes, std::string& out) {
    if (held_ > 0) {
      while (held_ < 3 && !bytes.empty()) {
        carry_[held_++] = bytes.front();
        bytes.remove_prefix(1);
      }
      if (held_ < 3) return;
      encode(std::string_view(carry_, 3), out);
      held_ = 0;
    }
    const std::size_t whole = bytes.size() / 3 * 3;
    encode(bytes.substr(0, whole), out);
    for (char c : bytes.substr(whole)) carry_[held_++] = c;
  }
  // The last one or two bytes, padded.
  void finish(std::string& out) {
    encode(std::string_view(carry_, held_), out);
    held_ = 0;
  }

 private:
  static void encode(std::string_view bytes, std::string& out) {
    if (bytes.empty()) return;
    const std::size_t start = out.size();
    // Written straight into the room: resize() would first fill it with zeros, a second pass
    // over every byte a busy terminal prints.
    out.resize_and_overwrite(start + base64_length(bytes.size()), [&](char* text, std::size_t size) {
      encode_base64(bytes, text + start);
      return size;
    });
  }

  char carry_[3] = {};
  std::size_t held_ = 0;
};

}  // namespace

void pump_pty_output(PtyOutputReader& reader, const std::function<void(std::string_view)>& sink) {
  std::string batch;
  pump_coalesced(
      reader, [&](std::string_view bytes) { batch.append(bytes); },
      [&] {
        sink(batch);
        batch.clear();
      });
}

void pump_pty_output(PtyOutputReader& reader, const PtyEventContext& context) {
  if (!context.events) return pump_pty_output(reader, [](std::string_view) {});
  // The payload is written by hand: the id is encoded once, Base64 needs no escaping.
  const std::string head = "{\"sessionId\":" + Json(context.session_id).dump() + ",\"data\":\"";
  const std::size_t room = head.size() + base64_length(kPumpChunk) + 32;
  std::string payload;
  payload.reserve(room);
  payload.assign(head);
  Base64Stream base64;
  pump_coalesced(
      reader, [&](std::string_view bytes) { base64.append(bytes, payload); },
      [&] {
        base64.finish(payload);
        if (const auto& kept = reader.scrollback()) {
          payload += "\",\"end\":";
          payload += std::to_string(kept->end());
          payload += '}';
        } else {
          payload += "\"}";
        }
        // Handed over whole: a page's queue keeps the text itself, not a copy of it.
        (void)context.events->emit_shared("pty-output",
                                          std::make_shared<const std::string>(std::move(payload)));
        payload = std::string();
        payload.reserve(room);
        payload.assign(head);
      });
}

void emit_pty_exit(const PtyEventContext& context, int exit_code) {
  if (!context.events) return;
  Json payload = Json::object();
  payload["sessionId"] = context.session_id;
  payload["exitCode"] = exit_code;
  (void)context.events->emit("pty-exit", payload);
}

void shell_reader_thread(PtyOutputReader& reader, PtyEventContext context) {
  pump_pty_output(reader, context);
}

void command_reader_thread(PtyOutputReader& reader, std::shared_ptr<PtyChild> child, PtyEventContext output,
                           PtyEventContext exit) {
  pump_pty_output(reader, output);
  const int code = child ? exit_code_of(child->wait()) : -1;
  emit_pty_exit(exit, code);
}

ReaderBody shell_body(PtyEventContext context) {
  return [context = std::move(context)](PtyOutputReader& reader, std::shared_ptr<PtyChild>) mutable {
    shell_reader_thread(reader, std::move(context));
  };
}

ReaderBody command_body(PtyEventContext output, PtyEventContext exit) {
  return [output = std::move(output), exit = std::move(exit)](PtyOutputReader& reader,
                                                              std::shared_ptr<PtyChild> child) mutable {
    command_reader_thread(reader, std::move(child), std::move(output), std::move(exit));
  };
}

}  // namespace velquist::pty
