#include "processes/server_output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text_case.h"
#include "platform/utf8.h"
#include "processes/text_patterns.h"

namespace velquist::processes {

namespace {

constexpr int kPollMs = 100;  // how soon a reader or watcher notices a stop request

const RE2& local_url_pattern() {
  static const ConstPattern p("https?://(?:localhost|127\\.0\\.0\\.1|0\\.0\\.0\\.0|\\[::\\]):(" VQ_RE_DIGIT
                              "+)");
  return *p;
}
const RE2& port_word_pattern() {
  static const ConstPattern p("(?i)(?:port|listening on)" VQ_RE_SPACE "+(" VQ_RE_DIGIT "{2,5})");
  return *p;
}
const RE2& localhost_pattern() {
  static const ConstPattern p("localhost:(" VQ_RE_DIGIT "{2,5})");
  return *p;
}

std::optional<std::uint16_t> port_of(std::string_view text, const RE2& pattern) {
  auto group = first_group(text, pattern);
  if (!group) return std::nullopt;
  return parse_u16(*group);
}

// The byte count of the longest prefix of `text` (at most `limit`) that ends on a character boundary.
std::size_t boundary_at_or_before(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut == 0 ? limit : cut;
}

}  // namespace

Json dev_server_event(std::string_view key, std::string_view type, std::string_view content,
                      std::optional<std::uint16_t> port) {
  Json event{
      {"projectId", key}, {"eventType", type}, {"content", content}, {"port", nullptr}, {"url", nullptr}};
  if (port) {
    event["port"] = *port;
    event["url"] = fmt::format("http://localhost:{}", *port);
  }
  return event;
}

std::optional<std::uint16_t> detect_port(std::string_view line) {
  const std::string text = strip_ansi(line);
  const std::string lower = platform::lower_case(text);
  for (std::string_view busy : {"in use", "already", "trying"}) {
    if (lower.find(busy) != std::string::npos) return std::nullopt;
  }
  if (auto port = port_of(text, local_url_pattern())) return port;
  if (auto port = port_of(text, port_word_pattern()); port && *port >= 1024) return port;
  return port_of(text, localhost_pattern());
}

void OutputReader::handle_line(std::string_view line) {
  if (!port_found) {
    if (auto port = detect_port(line)) {
      port_found = true;
      (void)events->emit(
          kDevServerEvent,
          dev_server_event(key, "ready", fmt::format("Server ready on port {}", *port), *port));
    }
  }
  (void)events->emit(kDevServerEvent, dev_server_event(key, "output", line));
  if (!monitoring->load()) {
    (void)grouper.flush();  // a block cut by switching monitoring off is not recorded
    return;
  }
  if (auto report = grouper.feed(line)) record(*report);
}

void OutputReader::flush_errors() {
  if (auto report = grouper.flush()) record(*report);
}

void OutputReader::record(const ErrorReport& report) {
  errors->with([&](auto& table) {
    auto [it, created] = table.try_emplace(key, kDefaultBufferEntries);
    ErrorBuffer& buffer = it->second;
    buffer.push(report);
    auto entries = buffer.query(std::nullopt, std::nullopt);
    const ErrorEntry& entry = *entries.back();
    // The entry as the buffer keeps it: a repeat carries the first occurrence's text, so the
    // page can fold it into the row it already shows.
    // Sent under the lock, so a key's errors leave in the order they were pushed.
    (void)events->emit(kDevServerErrorEvent, Json{{"projectId", key},
                                                  {"severity", severity_name(entry.severity)},
                                                  {"message", entry.message},
                                                  {"count", entry.count},
                                                  {"location", entry.location},
                                                  {"detail", entry.detail}});
  });
}

void stream_dev_server_output(platform::Fd pipe, OutputReader reader, std::stop_token stop) {
  const int fd = pipe.get();
  std::string pending;
  char buffer[8192];
  // A line longer than the limit goes out in pieces, each cut on a character boundary.
  auto deliver = [&](std::string_view raw) {
    while (raw.size() > kMaxLineBytes) {
      const std::size_t cut = boundary_at_or_before(raw, kMaxLineBytes);
      reader.handle_line(platform::utf8_lossy(raw.substr(0, cut)));
      raw.remove_prefix(cut);
    }
    reader.handle_line(platform::utf8_lossy(raw));
  };
  while (!stop.stop_requested()) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0) reader.flush_errors();  // a pause ends the error being printed
    if (ready <= 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      if (!pending.empty()) deliver(pending);
      reader.flush_errors();
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      deliver(line);
    }
    pending.erase(0, start);
    // A run without a line feed is not held without bound.
    if (pending.size() > kMaxLineBytes) {
      const std::size_t cut = boundary_at_or_before(pending, kMaxLineBytes);
      deliver(std::string_view(pending).substr(0, cut));
      pending.erase(0, cut);
    }
  }
}

void wait_dev_server_exit(const ExitWatch& watch, std::stop_token stop) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, watch.pid, 0));
  int code = -1;
  for (;;) {
    if (stop.stop_requested()) {
      if (pidfd >= 0) ::close(pidfd);
      return;  // the table is going away: nobody is left to tell
    }
    int status = 0;
    pid_t got = ::waitpid(watch.pid, &status, WNOHANG);
    if (got == watch.pid) {
      if (WIFEXITED(status)) code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);  // the shell's convention
      break;
    }
    if (got < 0 && errno != EINTR) break;  // not ours to wait for: -1
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, kPollMs);
    } else {
      ::usleep(kPollMs * 1000);
    }
  }
  if (pidfd >= 0) ::close(pidfd);

  (void)watch.events->emit(
      kDevServerEvent,
      dev_server_event(watch.key, "stopped", fmt::format("Process exited with code {}", code)));
  bool key_taken_over = false;
  if (auto table = watch.table.lock()) {
    if (!table->servers.poisoned()) {
      table->servers.with([&](auto& servers) {
        auto it = servers.find(watch.key);
        if (it == servers.end()) return;
        if (it->second == static_cast<std::uint32_t>(watch.pid)) {
          servers.erase(it);
        } else {
          key_taken_over = true;
        }
      });
    }
  }
  // A server started again under this key keeps its own errors.
  if (!key_taken_over) watch.errors->with([&](auto& table) { table.erase(watch.key); });
}

}  // namespace velquist::processes
