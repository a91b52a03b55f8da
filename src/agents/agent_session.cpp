#include "agents/agent_session.h"

#include <fmt/format.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "agents/output_pump.h"
#include "platform/log.h"
#include "pty/process_tree.h"

namespace velquist::agents {

namespace {

using namespace std::chrono_literals;

void emit_output(runtime::EventHub& events, const std::string& head, std::string_view chunk) {
  std::string payload = head;
  payload += pty::base64_encode(chunk);
  payload += "\"}";
  (void)events.emit_raw("pty-output", payload);
}

// A session cannot be released on its own reader thread (release joins it).
void release_elsewhere(std::shared_ptr<pty::PtySession> session) {
  if (!session) return;
  try {
    // Detached: it holds the session's shared_ptr, and a release ends within seconds.
    std::thread([session = std::move(session)] { session->release(); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the session stays out of the table and is released with the process.
    static std::vector<std::shared_ptr<pty::PtySession>> orphans;
    static std::mutex orphans_mutex;
    std::lock_guard lock(orphans_mutex);
    orphans.push_back(std::move(session));
  }
}

void remember_conversation(const AgentSessionContext& context, const std::string& id) {
  if (context.conversation_key.empty()) return;
  if (auto agents = context.agents.lock()) {
    (void)agents->conversations.try_with([&](auto& table) { table[context.conversation_key] = id; });
  }
}

// A CLI that has reported the end of its turn and still runs after the grace (claude, now and
// then, waiting on its terminal) is ended: its turn is done, and its workstream with it.
class AfterTurnEnd {
 public:
  explicit AfterTurnEnd(std::shared_ptr<pty::PtyChild> child) : child_(std::move(child)) {}
  ~AfterTurnEnd() {
    if (thread_.joinable()) thread_.join();
  }

  void arm() {
    if (armed_ || !child_) return;
    armed_ = true;
    thread_ = std::jthread([child = child_, ended = ended_](std::stop_token stop) {
      if (child->wait_exited_for(kAfterTurnGrace) || stop.stop_requested()) return;
      ended->store(true);
      platform::log("[velquist] agent still running after its turn ended: stopping pid={}", child->pid());
      for (int sig : {SIGHUP, SIGTERM, SIGKILL}) {
        pty::signal_session(child->pid(), sig);
        child->signal(sig);
        if (child->wait_exited_for(std::chrono::milliseconds(1000))) return;
      }
    });
  }
  bool ended_by_us() const { return ended_->load(); }
  void cancel() {
    if (thread_.joinable()) thread_.request_stop();
  }

 private:
  std::shared_ptr<pty::PtyChild> child_;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  bool armed_ = false;
  std::jthread thread_;
};

std::string signal_note(const Result<int>& status) {
  if (!status || !WIFSIGNALED(*status)) return "";
  const int sig = WTERMSIG(*status);
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev ? fmt::format(", signal SIG{}", abbrev) : fmt::format(", signal {}", sig);
}

void run_agent_session_thread(pty::PtyOutputReader& reader, std::shared_ptr<pty::PtyChild> child,
                              const AgentSessionContext& context) {
  runtime::EventHub& events = *context.events;
  const std::string head = "{\"sessionId\":" + Json(context.session_id).dump() + ",\"data\":\"";
  TextEventJoiner joiner(
      [&](const ParsedEvent& event) { emit_session_event(events, context.session_id, event); });

  // As the terminal's own pump does: what arrives within one interval goes out as one
  // "pty-output" and one event per run of text, the first bytes after a quiet spell at once.
  // The raw bytes of a read go out before the events parsed from them.
  std::string unsent;
  using Clock = std::chrono::steady_clock;
  Clock::time_point last{};
  auto send_output = [&] {
    if (unsent.empty()) return;
    emit_output(events, head, unsent);
    unsent.clear();
  };
  auto send_all = [&] {
    send_output();
    joiner.flush();
    last = Clock::now();
  };
  AgentLinePump pump(context.cli, [&](const ParsedEvent& event) { joiner.add(event, send_output); });
  AfterTurnEnd after_turn(child);
  std::optional<std::string> conversation;

  std::vector<char> buf(pty::kPumpChunk);
  for (;;) {
    std::size_t got = 0;
    const auto room = std::span(buf).first(pty::kPumpChunk - std::min(unsent.size(), pty::kPumpChunk));
    if (unsent.empty() && !joiner.holding()) {
      got = reader.read(room);
    } else {
      const auto due = last + pty::kPumpInterval;
      if (unsent.size() >= pty::kPumpChunk || Clock::now() >= due) {
        send_all();
        continue;
      }
      got = reader.read_until(room, due);
      if (got == 0 && !reader.ended()) {
        send_all();
        continue;
      }
    }
    if (got == 0) break;
    const std::string_view chunk(buf.data(), got);
    unsent.append(chunk);
    pump.feed(chunk);
    const StreamParserState& state = pump.state();
    if (state.conversation_id && state.conversation_id != conversation) {
      conversation = state.conversation_id;
      remember_conversation(context, *conversation);
    }
    if (state.turn_ended) after_turn.arm();
  }
  send_all();
  if (!conversation && context.find_conversation) {
    if (auto found = context.find_conversation()) remember_conversation(context, *found);
  }

  const Result<int> status = child ? child->wait() : Result<int>(fail("no child"));
  after_turn.cancel();
  int code = agent_exit_code(status);
  // Ended by us after a finished turn: the turn's own outcome stands.
  if (code != 0 && after_turn.ended_by_us()) code = 0;
  platform::log("[velquist] agent exited with code {} (cli={}{})", code, context.cli, signal_note(status));
  pump.finish();
  joiner.flush();
  emit_session_event(events, context.session_id,
                     code == 0 ? SessionEventKind::status : SessionEventKind::error,
                     fmt::format("exited:{}", code));

  bool stored;
  {
    std::lock_guard lock(context.handoff->mutex);
    context.handoff->exited = true;
    stored = context.handoff->stored;
  }
  if (stored) release_elsewhere(retire_agent_session(context, child.get()));
}

}  // namespace

int agent_exit_code(const Result<int>& wait_status) {
  if (!wait_status) return -1;
  const int status = *wait_status;
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

std::shared_ptr<pty::PtySession> retire_agent_session(const AgentSessionContext& context,
                                                      const pty::PtyChild* child) {
  if (auto agents = context.agents.lock()) {
    // kill_agent may hold the table while it waits for this very thread: never wait for it.
    (void)agents->table.try_with([&](auto& table) { table.erase(context.spawn_id); });
  }
  auto ptys = context.ptys.lock();
  if (!ptys) return nullptr;
  // A later spawn under the same session id keeps its session.
  auto taken = ptys->sessions.with_for(1s, [&](auto& table) -> std::shared_ptr<pty::PtySession> {
    auto it = table.find(context.session_id);
    if (it == table.end() || it->second->child().get() != child) return nullptr;
    auto session = std::move(it->second);
    table.erase(it);
    return session;
  });
  return taken ? *taken : nullptr;
}

pty::ReaderBody agent_session_body(AgentSessionContext context) {
  return [context = std::move(context)](pty::PtyOutputReader& reader,
                                        std::shared_ptr<pty::PtyChild> child) mutable {
    run_agent_session_thread(reader, std::move(child), context);
  };
}

}  // namespace velquist::agents
