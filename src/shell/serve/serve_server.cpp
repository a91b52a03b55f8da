// Beast lives in this file alone (it is slow to compile); the header stays plain.
#include "shell/serve/serve_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/url_encoding.h"
#include "shell/bridge_message.h"
#include "shell/page_policy.h"
#include "shell/page_script.h"
#include "shell/serve/serve_auth.h"
#include "shell/serve/serve_request.h"

namespace velquist::shell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kRequestBodyLimit = 64 * 1024;  // only GETs are served
constexpr auto kHttpTimeout = std::chrono::seconds(30);
// How long a text answer may take before its request gets 504; a bound on what a stuck command holds.
constexpr auto kTextAnswerTimeout = std::chrono::minutes(5);

// A frame's text is `head`, `body`, `tail` in that order. An event's body is the payload as the hub
// made it, shared by every page and written from where it lies: a terminal's busy output is a
// payload of tens of KiB per event, and copying it into each frame cost the reader's thread time
// the terminal then waited for.
struct FrameText {
  std::string head;
  std::shared_ptr<const std::string> body;
  std::string_view tail;
  std::size_t size() const { return head.size() + body->size() + tail.size(); }
};
using Frame = std::shared_ptr<const FrameText>;

Frame whole_frame(std::string text) {
  return std::make_shared<const FrameText>(
      FrameText{{}, std::make_shared<const std::string>(std::move(text)), {}});
}

// The same text as event_frame(name, payload).
Frame event_frame_around(std::string_view name, std::shared_ptr<const std::string> payload) {
  if (payload->empty()) return whole_frame(event_frame(name, ""));
  std::string head = "{\"event\":";
  head += Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace);
  head += ",\"payload\":";
  return std::make_shared<const FrameText>(FrameText{std::move(head), std::move(payload), "}"});
}

// A body at least this long is written from where it lies; shorter text is gathered into one
// run, so a message of many small events stays a few pieces for the socket.
constexpr std::size_t kWrittenInPlace = 16 * 1024;

// A message of joined events stops growing here (one larger event still goes alone).
constexpr std::size_t kJoinedBytes = 256 * 1024;
// Frames from other threads that may wait for a loop busy writing before it is woken to look at
// them: past this, a page that stopped reading is still measured against its bounds.
constexpr std::size_t kInboxUnchecked = 1u << 20;

}  // namespace

// The server whose loop the current thread runs, if any.
thread_local const ServeServer::Impl* t_running_loop = nullptr;

class BridgeSession;

// Everything the connections share. `gate` is held while anything posts into the I/O loop from
// another thread; the destructor closes it before the loop goes away, so a late reply or event
// from a worker finds it closed instead of a dead io_context.
struct ServeServer::Impl {
  struct Gate {
    std::mutex mutex;
    bool open = false;
    std::vector<std::weak_ptr<BridgeSession>> sessions;
  };

  RouteCall route;
  std::shared_ptr<runtime::EventHub> events;
  ServeOptions options;
  AssetLookup assets;

  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::string token;
  std::string cookie_name;
  std::string csp;
  std::string script;
  std::uint64_t subscription = 0;
  bool subscribed = false;

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  ~Impl();
  void accept_next();
  void add_session(const std::shared_ptr<BridgeSession>& session);
  void remove_session(const BridgeSession* session);
};

namespace {
void broadcast(ServeServer::Impl::Gate& gate, std::string_view name,
               const std::shared_ptr<const std::string>& payload_json);
}

// One page's WebSocket. Everything runs on the loop's one thread; writes go out one at a time
// from a queue, so frames leave in the order they were queued (events waiting together leave as
// one message).
class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
 public:
  BridgeSession(ServeServer::Impl& server, beast::tcp_stream stream, Caller caller)
      : server_(server),
        gate_(server.gate),
        ws_(adopt(server, std::move(stream))),
        caller_(std::move(caller)) {}

  void start(http::request<http::string_body> request) {
    // Beast's own idle timeout re-arms a timer on every frame read; a quiet page is found by
    // `watch_quiet` instead, which costs nothing per frame.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(server_.options.max_frame_bytes);
    ws_.text(true);
    // Beast cuts a message into 4 KiB frames by default: a write, and a trip through the loop,
    // per frame. Each message goes out as one frame instead.
    ws_.auto_fragment(false);
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard_ = true; });
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->server_.add_session(self);
      self->read_next();
      self->watch_quiet();
    });
  }

  // From any thread, with the gate held. Frames from other threads wait in the inbox, in the order
  // they were sent, and the loop takes them before anything it sends itself, so they leave first.
  // The loop is woken for them only when it would not look by itself: while it holds events or
  // writes, it takes what came once its timer fires or its write completes, so a busy terminal's
  // events cost it no wake-up each. An answer wakes a loop that is only holding events.
  void send(Frame frame, bool event) {
    if (t_running_loop == &server_) {
      settle();
      enqueue(std::move(frame), event);
      settle();
      return;
    }
    bool wake = false;
    {
      std::lock_guard lock(inbox_.mutex);
      inbox_.bytes += frame->size();
      inbox_.frames.push_back({std::move(frame), event});
      wake = !inbox_.woken && (inbox_.looks == Looks::never || (inbox_.looks == Looks::at_hold && !event) ||
                               inbox_.bytes > kInboxUnchecked);
      if (wake) inbox_.woken = true;
    }
    if (!wake) return;
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      {
        std::lock_guard lock(self->inbox_.mutex);
        self->inbox_.woken = false;
      }
      self->settle();
    });
  }

 private:
  void read_next() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->closed_ = true;
        self->quiet_timer_.cancel();
        self->hold_timer_.cancel();
        self->server_.remove_session(self.get());
        return;
      }
      self->heard_ = true;
      if (self->ws_.got_text()) {
        const auto data = self->buffer_.data();
        self->handle(std::string_view(static_cast<const char*>(data.data()), data.size()));
      }
      self->buffer_.consume(self->buffer_.size());
      self->read_next();
    });
  }

  void handle(std::string_view text) {
    BridgeCall call = parse_bridge_call(text, /*want_id=*/true);
    if (!call.id) return;  // nothing to answer to
    Json id = std::move(*call.id);
    if (!call.error.empty()) {
      enqueue(whole_frame(error_frame(id, call.error)), false);
      return;
    }
    std::string name = std::move(call.cmd);
    Json args = std::move(call.args);

    // The answer may come from any thread, at most once matters to the caller only.
    Reply reply = [gate = gate_, weak = weak_from_this(), id](Result<Json> result) {
      auto frame = whole_frame(answer_frame(id, result));
      std::lock_guard lock(gate->mutex);
      if (!gate->open) return;
      if (auto self = weak.lock()) self->send(std::move(frame), false);
    };
    try {
      server_.route(caller_, name, std::move(args), std::move(reply));
    } catch (const std::exception&) {
      enqueue(whole_frame(error_frame(id, fmt::format("Command {} failed", name))), false);
    }
  }

  // Every quiet interval: a page heard from since the last look is fine; one silent for a whole
  // interval gets a ping (browsers answer it by themselves); still silent one interval after the
  // ping, it is gone and its connection is closed, which ends the pending read.
  void watch_quiet() {
    quiet_timer_.expires_after(server_.options.quiet_interval);
    quiet_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->closed_) return;
      if (self->heard_) {
        self->heard_ = false;
        self->pinged_ = false;
      } else if (!self->pinged_) {
        self->pinged_ = true;
        self->ws_.async_ping({}, [keep = self](beast::error_code) {});
      } else {
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).close(ignored);
        return;
      }
      self->watch_quiet();
    });
  }

  void enqueue(Frame frame, bool event) {
    if (closed_) return;
    if (!queue_.empty()) {
      // The message on its way out does not count: only what waits behind it.
      const std::size_t waiting = waiting_bytes() + frame->size();
      if (waiting > server_.options.max_burst_bytes ||
          (waiting > server_.options.max_queued_bytes && stalled())) {
        cut_off();
        return;
      }
      if (waiting > server_.options.max_queued_bytes) watch_stall();
    }
    queued_bytes_ += frame->size();
    if (!event) ++answers_queued_;
    queue_.push_back({std::move(frame), event});
    const auto now = std::chrono::steady_clock::now();
    // The first event after a quiet spell (a key's echo) goes at once; the next ones of a stream
    // find this one less than a hold ago and wait to join each other.
    const bool after_quiet =
        event && (!last_event_at_ || now - *last_event_at_ >= server_.options.event_hold);
    if (event) last_event_at_ = now;
    if (writing_) {
      // Once the write ends it goes at once too, not held behind the answer it met.
      if (after_quiet) lone_waiting_ = true;
      return;
    }
    if (!event) {
      hold_timer_.cancel();
      progress_at_ = now;
      start_write();
    } else if (!holding_) {
      // A page is judged on how it reads from the moment something waits for it.
      progress_at_ = now;
      if (after_quiet)
        start_write();
      else if (!write_due_)
        hold_events();
    }
  }

  // While the frames taken from the inbox together are queued, the write waits for the last of
  // them: an agent's raw output and the events read from it are sent in one breath, and they then
  // leave as one message instead of the first alone and the rest after a hold.
  void start_write() {
    if (gathering_)
      write_due_ = true;
    else
      write_next();
  }

  template <class QueueAll>
  void gathered(QueueAll queue_all) {
    gathering_ = true;
    queue_all();
    gathering_ = false;
    if (!write_due_) return;
    write_due_ = false;
    if (closed_ || writing_ || queue_.empty()) return;
    hold_timer_.cancel();
    write_next();
  }

  // The events queued now go out once others have had the hold to join them.
  void hold_events() {
    holding_ = true;
    hold_timer_.expires_after(server_.options.event_hold);
    hold_timer_.async_wait([weak = weak_from_this()](beast::error_code) {
      auto self = weak.lock();
      if (!self) return;
      self->absorb_inbox();  // still holding: they join this message
      self->holding_ = false;
      if (!self->closed_ && !self->writing_ && !self->queue_.empty()) {
        self->progress_at_ = std::chrono::steady_clock::now();
        self->write_next();
      }
      self->settle();
    });
  }

  // Queues what waits in the inbox, oldest first.
  void absorb_inbox() {
    std::vector<Queued> taken;
    {
      std::lock_guard lock(inbox_.mutex);
      taken.swap(inbox_.frames);
      inbox_.bytes = 0;
    }
    for (Queued& queued : taken) enqueue(std::move(queued.frame), queued.event);
  }

  // Takes the inbox until it is empty, then tells other threads, in the same breath, whether the
  // loop will look again by itself: with no hold and no write, the next frame must wake it.
  void settle() {
    for (;;) {
      std::vector<Queued> taken;
      {
        std::lock_guard lock(inbox_.mutex);
        if (inbox_.frames.empty()) {
          inbox_.looks = writing_ ? Looks::at_write : holding_ ? Looks::at_hold : Looks::never;
          return;
        }
        taken.swap(inbox_.frames);
        inbox_.bytes = 0;
      }
      gathered([&] {
        for (Queued& queued : taken) enqueue(std::move(queued.frame), queued.event);
      });
    }
  }

  std::size_t waiting_bytes() const { return queued_bytes_ - out_bytes_; }
  bool stalled() const {
    return std::chrono::steady_clock::now() - progress_at_ >= server_.options.stalled_after;
  }

  // Over the bound, a page is looked at again once it has had `stalled_after` to take a frame, so
  // one that stopped reading is dropped even when nothing more is sent to it.
  void watch_stall() {
    if (stall_watched_) return;
    stall_watched_ = true;
    stall_timer_.expires_after(server_.options.stalled_after);
    stall_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (!self) return;
      self->stall_watched_ = false;
      if (ec || self->closed_ || self->waiting_bytes() <= self->server_.options.max_queued_bytes) return;
      if (self->stalled())
        self->cut_off();
      else
        self->watch_stall();
    });
  }

  void cut_off() {
    // The page stopped reading; dropping it bounds our memory, and it reconnects.
    platform::log_line("[velquist] serve: a page fell too far behind; disconnecting it");
    closed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    out_bytes_ = 0;
    out_count_ = 0;
    answers_queued_ = 0;
    stall_timer_.cancel();
    hold_timer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

  // Writes the answer at the front alone, or the events at the front (up to the first answer) as
  // one message: a single one as it is, several as an array.
  void write_next() {
    writing_ = true;
    lone_waiting_ = false;
    const Queued& front = queue_.front();
    out_count_ = 1;
    out_bytes_ = front.frame->size();
    if (front.event) {
      while (out_count_ < queue_.size() && queue_[out_count_].event &&
             out_bytes_ + queue_[out_count_].frame->size() <= kJoinedBytes) {
        out_bytes_ += queue_[out_count_].frame->size();
        ++out_count_;
      }
    }
    gather_message();
    ws_.async_write(pieces_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->queue_.empty()) return;  // cleared by a disconnect
      self->progress_at_ = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < self->out_count_; ++i) {
        if (!self->queue_.front().event) --self->answers_queued_;
        self->queue_.pop_front();
      }
      self->queued_bytes_ -= self->out_bytes_;
      self->out_bytes_ = 0;
      self->out_count_ = 0;
      if (ec) {
        self->closed_ = true;
        self->queue_.clear();
        self->queued_bytes_ = 0;
        self->answers_queued_ = 0;
        self->writing_ = false;
        self->settle();
        return;
      }
      self->absorb_inbox();  // still writing: they only join the queue
      self->writing_ = false;
      if (!self->queue_.empty()) {
        // Events that came while this was written have waited already, unless it was short.
        if (self->answers_queued_ > 0 || self->queue_.size() > 1 || self->lone_waiting_) {
          self->write_next();
        } else if (!self->holding_) {
          self->hold_events();
        }
      }
      self->settle();
    });
  }

  // The message's text as pieces for one gathering write: the frame at the queue's front from its
  // own pieces, or several joined as a JSON array, where large bodies are written where they lie
  // and the rest is copied into `joined_` (reserved first, so the pieces into it stay valid).
  void gather_message() {
    pieces_.clear();
    joined_.clear();
    if (out_count_ == 1) {  // its own pieces, nothing copied
      const FrameText& frame = *queue_.front().frame;
      for (std::string_view piece : {std::string_view(frame.head), std::string_view(*frame.body), frame.tail})
        if (!piece.empty()) pieces_.emplace_back(piece.data(), piece.size());
      return;
    }
    joined_.reserve(out_bytes_ + out_count_ + 1);
    std::size_t run = 0;  // where the text not yet given as a piece starts in joined_
    auto close_run = [&] {
      if (joined_.size() > run) pieces_.emplace_back(joined_.data() + run, joined_.size() - run);
      run = joined_.size();
    };
    joined_.push_back('[');
    for (std::size_t i = 0; i < out_count_; ++i) {
      const FrameText& frame = *queue_[i].frame;
      if (i) joined_.push_back(',');
      joined_.append(frame.head);
      if (frame.body->size() >= kWrittenInPlace) {
        close_run();
        pieces_.emplace_back(frame.body->data(), frame.body->size());
      } else {
        joined_.append(*frame.body);
      }
      joined_.append(frame.tail);
    }
    joined_.push_back(']');
    close_run();
  }

  // The loop's own executor type: a type-erased one costs a copy and a call through a table on
  // every read and write, and the bridge's answers are short enough for that to show.
  using Socket = net::basic_stream_socket<tcp, net::io_context::executor_type>;
  static Socket adopt(ServeServer::Impl& server, beast::tcp_stream stream) {
    Socket socket(server.ioc.get_executor());
    beast::error_code ec;
    tcp::socket& from = stream.socket();
    const auto protocol = from.local_endpoint(ec).protocol();
    socket.assign(ec ? tcp::v4() : protocol, from.release(ec), ec);
    return socket;
  }

  ServeServer::Impl& server_;
  std::shared_ptr<ServeServer::Impl::Gate> gate_;
  websocket::stream<Socket> ws_;
  net::basic_waitable_timer<std::chrono::steady_clock, net::wait_traits<std::chrono::steady_clock>,
                            net::io_context::executor_type>
      quiet_timer_{server_.ioc.get_executor()};
  net::basic_waitable_timer<std::chrono::steady_clock, net::wait_traits<std::chrono::steady_clock>,
                            net::io_context::executor_type>
      stall_timer_{server_.ioc.get_executor()};
  bool stall_watched_ = false;
  std::chrono::steady_clock::time_point progress_at_{};  // the last write that finished, or began after none
  bool heard_ = true;  // a frame (data or control) arrived since the quiet timer last looked
  bool pinged_ = false;
  Caller caller_;
  beast::flat_buffer buffer_;
  struct Queued {
    Frame frame;
    bool event;
  };
  std::deque<Queued> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t out_count_ = 0;  // frames of the message being written, at the queue's front
  std::size_t out_bytes_ = 0;  // and their bytes
  std::size_t answers_queued_ = 0;
  std::string joined_;                     // the small text of the message being written
  std::vector<net::const_buffer> pieces_;  // the message being written, in order
  net::basic_waitable_timer<std::chrono::steady_clock, net::wait_traits<std::chrono::steady_clock>,
                            net::io_context::executor_type>
      hold_timer_{server_.ioc.get_executor()};
  bool holding_ = false;
  // None yet: the first event goes at once. (The clock's zero is the machine's start, which may be
  // less than a hold ago.)
  std::optional<std::chrono::steady_clock::time_point> last_event_at_;
  bool lone_waiting_ = false;  // an event after a quiet spell came while a write was under way
  bool gathering_ = false;     // queuing what was taken from the inbox at once
  bool write_due_ = false;     // and a write is to start once it is all queued
  bool writing_ = false;
  bool closed_ = false;
  // What the loop does next by itself, as other threads see it.
  enum class Looks { never, at_hold, at_write };
  struct Inbox {
    std::mutex mutex;
    std::vector<Queued> frames;  // sent from other threads, not yet queued
    std::size_t bytes = 0;
    Looks looks = Looks::never;
    bool woken = false;  // a wake-up is posted and has not run
  };
  Inbox inbox_;
};

namespace {

using Response = http::response<http::string_body>;

}  // namespace

// One plain HTTP connection: static files, the token redirect, and the upgrade to a BridgeSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(ServeServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), waiting_timer_(stream_.get_executor()) {}

  void start() { read_next(); }

 private:
  void read_next() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kRequestBodyLimit);
    stream_.expires_after(kHttpTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) {
                         beast::error_code ignored;
                         self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                         return;
                       }
                       self->handle(self->parser_->release());
                     });
  }

  struct Asked {
    unsigned version;
    bool keep_alive;
  };

  Response plain(Asked asked, http::status status, std::string body,
                 std::string_view type = "text/plain; charset=utf-8") {
    Response res{status, asked.version};
    res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    for (auto& header : page_security_headers(server_.csp)) res.set(header.name, header.value);
    // Another port on 127.0.0.1 is the same site, so the SameSite cookie goes along: such a page
    // may not even load what it cannot read.
    res.set("Cross-Origin-Resource-Policy", "same-origin");
    res.body() = std::move(body);
    res.keep_alive(asked.keep_alive);
    return res;
  }
  Response plain(const http::request<http::string_body>& req, http::status status, std::string body,
                 std::string_view type = "text/plain; charset=utf-8") {
    return plain(Asked{req.version(), req.keep_alive()}, status, std::move(body), type);
  }

  // A command of kTextAnswerCommands over this request: its string arguments from the query, its
  // text as the body (204 for none), its failure as 422 with the message. The session is held by
  // the timer while the command runs; the reply, from any thread, comes back through the loop.
  void answer_text(const http::request<http::string_body>& req, std::string_view name, std::string_view query,
                   const std::string& origin) {
    auto pairs = platform::parse_query_unique(query);
    if (!pairs) return send(plain(req, http::status::bad_request, "Bad request\n"));
    Json args = Json::object();
    for (auto& [key, value] : *pairs) args[key] = std::move(value);
    const Asked asked{req.version(), req.keep_alive()};
    waiting_ = true;
    waiting_timer_.expires_after(kTextAnswerTimeout);
    waiting_timer_.async_wait([self = shared_from_this(), asked](beast::error_code ec) {
      if (ec || !self->waiting_) return;
      self->waiting_ = false;
      self->send(self->plain(asked, http::status::gateway_timeout, "The command took too long\n"));
    });
    Reply reply = [gate = server_.gate, weak = weak_from_this(), asked](Result<Json> result) {
      std::lock_guard lock(gate->mutex);
      if (!gate->open) return;
      auto self = weak.lock();
      if (!self) return;
      net::post(self->stream_.get_executor(), [self, asked, result = std::move(result)]() mutable {
        if (!self->waiting_) return;
        self->waiting_ = false;
        self->waiting_timer_.cancel();
        self->send(self->text_response(asked, std::move(result)));
      });
    };
    const std::string command(name);
    try {
      server_.route(Caller{PageKind::App, origin, ""}, command, std::move(args), std::move(reply));
    } catch (const std::exception&) {
      waiting_ = false;
      waiting_timer_.cancel();
      send(plain(asked, http::status::unprocessable_entity, fmt::format("Command {} failed", command)));
    }
  }

  // Never kept: a file's text is read afresh every time.
  Response text_response(Asked asked, Result<Json> result) {
    Response res = !result
                       ? plain(asked, http::status::unprocessable_entity, std::move(result.error().message))
                   : result->is_null() ? plain(asked, http::status::no_content, "")
                   : !result->is_string()
                       ? plain(asked, http::status::internal_server_error, "The answer is not a text\n")
                       : plain(asked, http::status::ok, std::move(result->get_ref<std::string&>()));
    res.set(http::field::cache_control, "no-store");
    return res;
  }

  Response forbidden(const http::request<http::string_body>& req) {
    auto res = plain(req, http::status::forbidden, "Forbidden\n");
    res.keep_alive(false);
    return res;
  }

  void handle(http::request<http::string_body> req) {
    auto text = [](beast::string_view v) { return std::string_view(v.data(), v.size()); };
    std::vector<std::string_view> hosts, origins, cookies;
    for (auto [it, end] = req.equal_range(http::field::host); it != end; ++it)
      hosts.push_back(text(it->value()));
    for (auto [it, end] = req.equal_range(http::field::origin); it != end; ++it)
      origins.push_back(text(it->value()));
    for (auto [it, end] = req.equal_range(http::field::cookie); it != end; ++it)
      cookies.push_back(text(it->value()));
    const ServeRequest asked{
        .method = text(req.method_string()),
        .target = text(req.target()),
        .upgrade = websocket::is_upgrade(req),
        .hosts = hosts,
        .origins = origins,
        .authorization = text(req[http::field::authorization]),
        .cookies = cookies,
        .fetch_site = text(req["Sec-Fetch-Site"]),
    };
    const ServeDecision decision =
        decide_serve_request(asked, {server_.port, server_.token, server_.cookie_name});

    switch (decision.route) {
      case ServeRoute::BadRequest: {
        auto res = plain(req, http::status::bad_request, "Bad request\n");
        res.keep_alive(false);
        return send(std::move(res));
      }
      case ServeRoute::Forbidden:
        return send(forbidden(req));
      case ServeRoute::NotFound:
        return send(plain(req, http::status::not_found, "Not found\n"));
      case ServeRoute::MethodNotAllowed: {
        auto res = plain(req, http::status::method_not_allowed, "Method not allowed\n");
        res.set(http::field::allow, "GET");
        return send(std::move(res));
      }
      case ServeRoute::UpgradeRequired:
        return send(plain(req, http::status::upgrade_required, "WebSocket only\n"));
      case ServeRoute::Bridge: {
        auto session = std::make_shared<BridgeSession>(server_, std::move(stream_),
                                                       Caller{PageKind::App, decision.origin, ""});
        session->start(std::move(req));
        return;
      }
      case ServeRoute::TokenRedirect: {
        auto res = plain(req, http::status::see_other, "");
        res.set(http::field::location, "/");
        res.set(http::field::cache_control, "no-store");
        res.set(http::field::set_cookie, serve_session_cookie(server_.cookie_name, server_.token));
        return send(std::move(res));
      }
      case ServeRoute::BridgeScript: {
        auto res = plain(req, http::status::ok, server_.script, "text/javascript; charset=utf-8");
        res.set(http::field::cache_control, "no-store");
        return send(std::move(res));
      }
      case ServeRoute::TextAnswer:
        return answer_text(req, decision.command, decision.query, decision.origin);
      case ServeRoute::Asset:
        return send_asset(req, decision.path, decision.index);
    }
  }

  void send_asset(const http::request<http::string_body>& req, std::string_view path, bool index) {
    auto asset = server_.assets ? server_.assets(path) : std::nullopt;
    if (!asset) {
      if (index) {
        return send(plain(req, http::status::not_found,
                          "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velquist</title></head>"
                          "<body><p>No front end is built into this Velquist executable.</p></body></html>\n",
                          "text/html; charset=utf-8"));
      }
      return send(plain(req, http::status::not_found, "Not found\n"));
    }
    std::string body = std::move(asset->body);
    if (index && asset->mime.starts_with("text/html")) body = inject_bridge_script_tag(body);
    auto res = plain(req, http::status::ok, std::move(body), asset->mime);
    if (index) res.set(http::field::cache_control, "no-store");
    send(std::move(res));
  }

  void send(Response res) {
    stream_.expires_after(kHttpTimeout);
    res.prepare_payload();
    auto owned = std::make_shared<Response>(std::move(res));
    http::async_write(stream_, *owned, [self = shared_from_this(), owned](beast::error_code ec, std::size_t) {
      if (ec || owned->need_eof()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
      }
      self->read_next();
    });
  }

  ServeServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  net::steady_timer waiting_timer_;
  bool waiting_ = false;  // a text answer is on its way
};

ServeServer::Impl::~Impl() {
  if (subscribed) events->unsubscribe(subscription);
  {
    std::lock_guard lock(gate->mutex);
    gate->open = false;
    gate->sessions.clear();
  }
  beast::error_code ignored;
  acceptor.close(ignored);
  // Connections still queued in the loop are dropped, unrun, with `ioc`: after the members declared
  // below it, before `route`, `events`, `options` and `assets` above it.
}

void ServeServer::Impl::accept_next() {
  // No strand: one thread runs the loop, so its handlers never overlap, and a strand would add a
  // trip through the loop to every completion.
  acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted) return;
      platform::log("[velquist] serve: accept failed: {}", ec.message());
    } else {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(*this, std::move(socket))->start();
    }
    accept_next();
  });
}

void ServeServer::Impl::add_session(const std::shared_ptr<BridgeSession>& session) {
  std::lock_guard lock(gate->mutex);
  if (!gate->open) return;
  std::erase_if(gate->sessions, [](const auto& weak) { return weak.expired(); });
  gate->sessions.push_back(session);
}

void ServeServer::Impl::remove_session(const BridgeSession* session) {
  std::lock_guard lock(gate->mutex);
  std::erase_if(gate->sessions, [session](const auto& weak) {
    auto live = weak.lock();
    return !live || live.get() == session;
  });
}

namespace {
// The hub may call from any thread, also while the server is going away.
void broadcast(ServeServer::Impl::Gate& gate, std::string_view name,
               const std::shared_ptr<const std::string>& payload_json) {
  auto frame = event_frame_around(name, payload_json);
  std::lock_guard lock(gate.mutex);
  if (!gate.open) return;
  for (auto& weak : gate.sessions) {
    if (auto session = weak.lock()) session->send(frame, true);
  }
}
}  // namespace

ServeServer::ServeServer(std::shared_ptr<BridgeRouter> router, std::shared_ptr<runtime::EventHub> events,
                         ServeOptions options)
    : ServeServer([router = std::move(router)](
                      const Caller& caller, const std::string& name, Json args,
                      Reply reply) { router->route(caller, name, std::move(args), std::move(reply)); },
                  std::move(events), std::move(options)) {}

ServeServer::ServeServer(RouteCall route, std::shared_ptr<runtime::EventHub> events, ServeOptions options)
    : impl_(std::make_shared<Impl>()) {
  impl_->route = std::move(route);
  impl_->events = std::move(events);
  impl_->assets = options.assets
                      ? options.assets
                      : AssetLookup([](std::string_view path) { return Assets::embedded().get(path); });
  impl_->options = std::move(options);
  impl_->script = bridge_script(Transport::WebSocket);
}

ServeServer::~ServeServer() = default;

Result<std::uint16_t> ServeServer::start() {
  auto& s = *impl_;
  VQ_TRY(s.token, make_serve_token());

  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), s.options.port);
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return failf("cannot listen on 127.0.0.1:{}: {}", s.options.port, ec.message());
  s.port = s.acceptor.local_endpoint().port();
  s.cookie_name = serve_cookie_name(s.port);
  s.csp = serve_content_security_policy(s.port);

  if (!s.options.token_file.empty()) {
    std::error_code fs_ec;
    auto parent = s.options.token_file.parent_path();
    if (!parent.empty() && !std::filesystem::exists(parent, fs_ec)) {
      std::filesystem::create_directories(parent, fs_ec);
      if (!fs_ec) std::filesystem::permissions(parent, std::filesystem::perms::owner_all, fs_ec);
    }
    if (auto written = platform::write_file_atomic(s.options.token_file, s.token + "\n", 0600); !written)
      return failf("cannot write the token file: {}", written.error());
  }

  {
    std::lock_guard lock(s.gate->mutex);
    s.gate->open = true;
  }
  if (s.events) {
    s.subscription = s.events->subscribe_shared(
        [gate = s.gate](std::string_view name, const std::shared_ptr<const std::string>& payload) {
          broadcast(*gate, name, payload);
        });
    s.subscribed = true;
  }
  s.accept_next();
  return s.port;
}

std::uint16_t ServeServer::port() const {
  return impl_->port;
}
const std::string& ServeServer::token() const {
  return impl_->token;
}
std::size_t ServeServer::page_count() const {
  std::lock_guard lock(impl_->gate->mutex);
  return static_cast<std::size_t>(std::count_if(impl_->gate->sessions.begin(), impl_->gate->sessions.end(),
                                                [](const auto& weak) { return !weak.expired(); }));
}
std::string ServeServer::url() const {
  return fmt::format("http://127.0.0.1:{}/?token={}", impl_->port, impl_->token);
}
std::string ServeServer::serving_line() const {
  return fmt::format("Velquist serving at {}", url());
}

void ServeServer::run() {
  t_running_loop = impl_.get();
  impl_->ioc.run();
  t_running_loop = nullptr;
}
void ServeServer::stop() {
  impl_->ioc.stop();
}

}  // namespace velquist::shell
