/*
 * Runs a small HTTP server on the loopback address that waits for one sign-in redirect and hands
 * its result to the waiting caller. `start` binds the socket and launches a thread whose poll loop
 * accepts connections, pumps bytes through each and builds a reply once a head is complete. A
 * callback that settles the sign-in stores the outcome under the mutex and wakes `wait`. `stop`
 * signals the loop through an eventfd and returns when the port is closed; the destructor then
 * joins the thread before the members go away.
 */
#include "providers/callback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/errno_text.h"
#include "platform/fd.h"
#include "platform/http_text.h"
#include "platform/url_encoding.h"

namespace velquist::providers {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After stop, answers already produced get this long to reach their browsers.
constexpr auto kFlushLimit = 2s;

constexpr std::string_view kAlreadyProcessed =
    "<html><body><h2>Already processed</h2><p>You can close this window.</p></body></html>";
constexpr std::string_view kServerError =
    "<html><body><h2>Authentication failed</h2><p>You can close this window.</p></body></html>";
constexpr std::string_view kStateMismatch =
    "<html><body><h2>Authentication failed</h2><p>State mismatch. You can close this "
    "window.</p></body></html>";
constexpr std::string_view kNoCode =
    "<html><body><h2>Authentication failed</h2><p>No code received. You can close this "
    "window.</p></body></html>";
constexpr std::string_view kSuccess =
    "<html><body><h2>Authentication successful</h2><p>You can close this window and return to "
    "Velquist.</p></body></html>";

// Content-Length gives the body's size even for HEAD, where the body itself is left out. Each line
// in `extra_headers` must bring its own "\r\n", because the blank line that ends the head follows
// it directly.
std::string http_answer(int status, std::string_view reason, std::string_view type, std::string_view body,
                        bool head_only, std::string_view extra_headers = {}) {
  std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n{}\r\n",
      status, reason, type, body.size(), extra_headers);
  if (!head_only) out.append(body);
  return out;
}

std::string plain(int status, std::string_view reason, std::string_view text, bool head_only = false,
                  std::string_view extra = {}) {
  return http_answer(status, reason, "text/plain; charset=utf-8", text, head_only, extra);
}

}  // namespace

// One accepted socket and its progress. It starts out reading into `in`; once `out` holds a reply,
// `writing` turns true and never goes back, so a connection serves one request. `sent` counts the
// bytes of `out` already handed to the kernel, and `deadline` covers reading and writing together.
struct CallbackListener::Connection {
  platform::Fd fd;
  std::string in;
  std::string out;
  std::size_t sent = 0;
  bool writing = false;
  bool line_seen = false;
  Clock::time_point accepted;
  Clock::time_point deadline;
};

// The order of the checks decides the result. A closed slot is answered first, then the state is
// compared, and only after that may the request produce an outcome. A matching state with neither
// a code nor an error still ends the wait, with an error outcome.
CallbackAnswer handle_oauth_callback(const std::optional<std::string>& code,
                                     const std::optional<std::string>& state,
                                     const std::optional<std::string>& error, std::string_view expected_state,
                                     bool slot_open) {
  if (!slot_open) return {std::string(kAlreadyProcessed), std::nullopt};
  // Any page could send the browser here; without our state a request must not end the wait.
  if (!state || !platform::same_secret(*state, expected_state))
    return {std::string(kStateMismatch), std::nullopt};
  // An error wins over a code when the query carries both.
  if (error) return {std::string(kServerError), CallbackOutcome{std::nullopt, *error}};
  if (code) return {std::string(kSuccess), CallbackOutcome{*code, std::nullopt}};
  return {std::string(kNoCode), CallbackOutcome{std::nullopt, "No authorization code received"}};
}

Result<std::unique_ptr<CallbackListener>> CallbackListener::start(std::string expected_state,
                                                                  std::uint16_t port, ListenerLimits limits) {
  platform::Fd listen_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listen_fd.get() < 0) return fail(platform::errno_text(errno));
  const int one = 1;
  // Lets a new sign-in bind while an earlier one's connections linger in TIME_WAIT; a port
  // that another socket listens on still fails.
  ::setsockopt(listen_fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd.get(), SOMAXCONN) != 0) {
    return fail(platform::errno_text(errno));
  }
  // With port 0 the kernel picks a free port, so the bound address is read back to learn the
  // number that `port()` reports and the Host check needs.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  platform::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return fail(platform::errno_text(errno));
  // Both descriptors pass to the listener here. Until this point the Fd objects own them, so the
  // early returns above need no clean-up.
  std::unique_ptr<CallbackListener> listener(new CallbackListener(
      listen_fd.release(), wake.release(), ntohs(addr.sin_port), std::move(expected_state), limits));
  // The thread starts only after the constructor has finished, so `serve` sees every member set.
  // The raw pointer stays valid because the destructor joins the thread before the object goes
  // away.
  listener->thread_ = std::jthread([raw = listener.get()] { raw->serve(); });
  return listener;
}

CallbackListener::CallbackListener(int listen_fd, int wake_fd, std::uint16_t port, std::string expected_state,
                                   ListenerLimits limits)
    : listen_fd_(listen_fd),
      wake_fd_(wake_fd),
      port_(port),
      expected_state_(std::move(expected_state)),
      limits_(limits) {}

// The order matters: `stop` makes the loop leave, the join waits for that, and only then is the
// eventfd closed, since the loop polls it until its end.
CallbackListener::~CallbackListener() {
  stop();
  if (thread_.joinable()) thread_.join();
  ::close(wake_fd_);
}

std::optional<CallbackOutcome> CallbackListener::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so an outcome that arrived before this call is
  // returned at once. The outcome is copied and not taken, so a second call gets the same one.
  changed_.wait_for(lock, limit, [&] { return outcome_.has_value() || stopped_; });
  return outcome_;
}

void CallbackListener::stop() {
  std::unique_lock lock(mutex_);
  // A repeated call returns here without waiting for the socket to close.
  if (stopped_) return;
  stopped_ = true;
  // The eventfd stays readable until it is read, so the signal is not lost when the thread is busy
  // outside poll at this moment.
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  changed_.notify_all();
  // Returns once the serving thread has closed the listening socket.
  changed_.wait(lock, [&] { return listen_fd_ < 0; });
}

// Takes the head without its final blank line. The checks run from the outside in: request line,
// header fields, Host, method, path, query. Only a request that passes them all reaches the
// outcome slot.
std::string CallbackListener::answer(std::string_view head) {
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  // When there is no first space, `sp2` takes over npos, so the single test below covers both
  // missing spaces.
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || !request_line.substr(sp2 + 1).starts_with("HTTP/1.")) {
    return plain(400, "Bad Request", "Bad request");
  }
  const std::string_view method = request_line.substr(0, sp1);
  // For "GET /auth/callback?code=x HTTP/1.1", `sp1` is 3 and `sp2` is 25, which leaves the 21
  // characters "/auth/callback?code=x" as the target.
  const std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const bool head_only = method == "HEAD";

  std::optional<std::string_view> host;
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view field = rest.substr(0, end);
    // The last field has no line end of its own, so npos here means that nothing is left and the
    // loop stops.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return plain(400, "Bad Request", "Bad request", head_only);
    if (platform::equals_ignoring_ascii_case(field.substr(0, colon), "host")) {
      // A second Host field is refused, so there is never a question of which of the two counts.
      if (host) return plain(400, "Bad Request", "Bad request", head_only);
      host = field.substr(colon + 1);
    }
  }
  if (!host || !platform::loopback_host(*host, port_)) {
    return plain(403, "Forbidden", "Forbidden", head_only);
  }
  if (method != "GET" && method != "HEAD") {
    return plain(405, "Method Not Allowed", "Method not allowed", false, "Allow: GET, HEAD\r\n");
  }
  const auto question = target.find('?');
  // Without a question mark `question` is npos, and the substring is then the whole target.
  if (target.substr(0, question) != kPath) return plain(404, "Not Found", "Not found", head_only);

  auto query = platform::parse_query_unique(question == std::string_view::npos ? std::string_view()
                                                                               : target.substr(question + 1));
  if (!query) return plain(400, "Bad Request", "Invalid query: " + query.error().message, head_only);
  std::optional<std::string> code, state, error;
  for (auto& [name, value] : *query) {
    if (name == "code") code = std::move(value);
    if (name == "state") state = std::move(value);
    if (name == "error") error = std::move(value);
  }
  std::string page;
  {
    // The lock covers the slot check and the storing of the outcome as one step, because `wait`
    // reads `outcome_` from another thread. Once the slot is closed, a later callback gets the
    // "Already processed" page and cannot replace the first result.
    std::lock_guard lock(mutex_);
    CallbackAnswer reply = handle_oauth_callback(code, state, error, expected_state_, slot_open_);
    if (reply.outcome) {
      slot_open_ = false;
      outcome_ = std::move(reply.outcome);
      changed_.notify_all();
    }
    page = std::move(reply.page);
  }
  // The failure pages also go out with status 200; only the text tells the user what happened.
  return http_answer(200, "OK", "text/html; charset=utf-8", page, head_only);
}

// Reads what is there and writes what is due; answers true when the connection is finished.
bool CallbackListener::pump(Connection& c) {
  if (!c.writing) {
    char buf[4096];
    // One read of at most 4096 bytes per call. A longer head comes in over several rounds, so one
    // connection cannot hold up the others.
    const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    if (n > 0) c.in.append(buf, std::size_t(n));
    if (!c.line_seen && c.in.find("\r\n") != std::string::npos) {
      c.line_seen = true;
      // Counted from the accept and not from now: with the default limits the deadline moves from
      // 2 to 10 seconds after the connection was accepted.
      c.deadline = c.accepted + limits_.read_limit;
    }
    const auto head_end = c.in.find("\r\n\r\n");
    // Without a head end, more than `max_request_bytes` in the buffer is enough to refuse. The
    // branch below checks the size again, because the last read can bring the head's end and cross
    // the cap at once.
    if (head_end == std::string::npos && c.in.size() > limits_.max_request_bytes) {
      c.out = plain(431, "Request Header Fields Too Large", "Request too large");
      c.writing = true;
    } else if (head_end != std::string::npos) {
      c.out = head_end > limits_.max_request_bytes
                  ? plain(431, "Request Header Fields Too Large", "Request too large")
                  : answer(std::string_view(c.in).substr(0, head_end));
      c.writing = true;
    }
    // A reply that has just been built goes straight on to the send loop, without another round of
    // poll.
    if (!c.writing) return false;
  }
  while (c.sent < c.out.size()) {
    const ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n > 0) {
      c.sent += std::size_t(n);
      continue;
    }
    // A full socket buffer keeps the connection; `serve` then polls it for POLLOUT, and `sent`
    // marks where to go on. Any other error ends it.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    return true;
  }
  ::shutdown(c.fd.get(), SHUT_WR);
  return true;
}

// Each round rebuilds the poll set, sleeps until an event or the nearest deadline, handles a stop,
// pumps the ready connections, drops the finished and expired ones, and accepts newcomers last.
void CallbackListener::serve() {
  std::vector<Connection> connections;
  bool stopping = false;
  std::vector<pollfd> fds;
  for (;;) {
    const auto now = Clock::now();
    fds.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    if (!stopping) fds.push_back({listen_fd_, POLLIN, 0});
    // The wake descriptor is at index 0 and the listening socket at 1 until stopping. Connection i
    // is at `first + i`, which holds only while `connections` is unchanged since the set was
    // built.
    const std::size_t first = fds.size();
    auto next_deadline = now + 1h;
    for (const auto& c : connections) {
      fds.push_back({c.fd.get(), short(c.writing ? POLLOUT : POLLIN), 0});
      next_deadline = std::min(next_deadline, c.deadline);
    }
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next_deadline - now).count();
    // The cast to milliseconds cuts off fractions, so a deadline 0.4 ms away would give 0 and make
    // the loop spin; adding 1 sleeps just past it. An overdue deadline is clamped to 0 and returns
    // at once.
    const int ready = ::poll(fds.data(), fds.size(), int(std::clamp<long long>(wait_ms + 1, 0, 3'600'000)));
    // An interrupted poll carries on with the zero `revents` set above, so that round only checks
    // deadlines.
    if (ready < 0 && errno != EINTR) break;

    if (fds[0].revents & POLLIN) {
      // Reading resets the counter; otherwise poll would report the wake descriptor again in every
      // round while replies are being flushed.
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
      stopping = true;
      {
        std::lock_guard lock(mutex_);
        ::close(listen_fd_);
        // This is the value `stop` waits for, so it is set under the lock and only after the
        // close.
        listen_fd_ = -1;
        changed_.notify_all();
      }
      // Connections still reading are dropped; answers already made get a short while to go out.
      const auto flush_until = Clock::now() + kFlushLimit;
      std::erase_if(connections, [](const Connection& c) { return !c.writing; });
      // Taking the minimum can only shorten a deadline, so a stop never gives a slow reader extra
      // time.
      for (auto& c : connections) c.deadline = std::min(c.deadline, flush_until);
      if (connections.empty()) break;
      continue;  // the poll set no longer matches
    }

    // Connections first, so that a request that has arrived is read before a newcomer could
    // take its slot.
    const std::size_t polled = fds.size() - first;
    std::vector<bool> done(connections.size(), false);
    for (std::size_t i = 0; i < polled && i < connections.size(); ++i) {
      if (fds[first + i].revents != 0) done[i] = pump(connections[i]);
    }
    const auto after = Clock::now();
    for (std::size_t i = 0; i < connections.size(); ++i) {
      // This applies to writing connections too, so a browser that does not read its reply cannot
      // keep a slot.
      if (!done[i] && connections[i].deadline <= after) done[i] = true;
    }
    std::size_t k = 0;
    // `k` is captured by reference and steps through `done` alongside the elements as they are
    // visited.
    std::erase_if(connections, [&](const Connection&) { return done[k++]; });

    // At most one slot's worth per round: a flood of newcomers then cannot push out, within one
    // round, a connection that has not yet been given its read.
    if (!stopping && (fds[1].revents & POLLIN)) {
      for (std::size_t accepted = 0; accepted < limits_.max_connections; ++accepted) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        // With the default of 8 slots all taken, the ninth connection replaces the one accepted
        // first among those still reading. Connections that are writing are passed over, because
        // their reply is already made.
        if (connections.size() >= limits_.max_connections) {
          auto oldest = connections.end();
          for (auto it = connections.begin(); it != connections.end(); ++it) {
            if (!it->writing && (oldest == connections.end() || it->accepted < oldest->accepted)) oldest = it;
          }
          if (oldest == connections.end()) {
            ::close(fd);  // every slot is writing an answer: this one must come back
            continue;
          }
          connections.erase(oldest);
        }
        const auto at = Clock::now();
        // The first deadline is the smaller of the two limits, so the request line never gets
        // longer than the whole head. If the first pump below finishes the exchange, the
        // connection is not stored and takes no slot.
        Connection c{platform::Fd(fd),
                     {},
                     {},
                     0,
                     false,
                     false,
                     at,
                     at + std::min(limits_.request_line_limit, limits_.read_limit)};
        // A browser's request is often there already.
        if (!pump(c)) connections.push_back(std::move(c));
      }
    }
    if (stopping && connections.empty()) break;
  }
  // A failed poll also ends up here with the socket still open. Closing it and notifying lets a
  // later `stop` return instead of waiting for a thread that has ended.
  std::lock_guard lock(mutex_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  changed_.notify_all();
}

}  // namespace velquist::providers
