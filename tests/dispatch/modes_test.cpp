// Where calls run and how typed bodies meet JSON, with rows of the test's own.
#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dispatch_support.h"

namespace velquist::app::testing {
namespace {

// Set by the test once dispatch_command has returned and polled by `gated` on another thread,
// hence the atomic.
std::atomic<bool> g_release{false};

// A thread id has no JSON form, so a body reports the thread it ran on as text that the test can
// compare with its own.
std::string thread_text(std::thread::id id) {
  std::ostringstream out;
  out << id;
  return out.str();
}

// Waits (bounded) for the test to release it: proves the dispatcher returned before the body ran out.
Result<std::string> gated(std::string) {
  // The bound is 5000 turns of at least 1 ms. If the body ran inside dispatch_command, the test
  // could not set the flag until the body returned, so the loop would run out and the call would
  // fail instead of hanging.
  for (int i = 0; i < 5000 && !g_release.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!g_release.load()) return fail("ran inline");
  return thread_text(std::this_thread::get_id());
}

// Returning `seq` lets the test tell which call an answer belongs to, while the delay makes some
// calls slower than others.
Result<U32> slow(U32 delay_ms, U32 seq) {
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  return seq;
}

// The exception text stands for something that must stay out of the answer. The return type
// matters little, since the body ends by throwing.
Json throws(const std::string&) {
  throw std::runtime_error("boom sk-secret");
}

// Gives a record whose three fields are all known to the test, so the exact JSON, key order
// included, can be compared.
Result<mcp::StoredAttachment> record(std::string path, bool is_image) {
  return mcp::StoredAttachment{std::move(path), "image/png", is_image};
}

// A status without a value and a plain void body are two different return types, and both are
// expected to answer JSON null.
Status nothing() {
  return ok();
}
void nothing_at_all() {}

// Sends the optional back as it came: an absent key and an explicit null both answer null, while
// 120 answers 120.
Result<Opt<U16>> echo_optional(Opt<U16> cols) {
  return cols;
}

// A pair is answered as a JSON array of two elements, here the attachment list followed by the
// offset.
Result<std::pair<Attachments, U64>> pair_of(Attachments list, U64 offset) {
  return std::pair{std::move(list), offset};
}

// The answer is ordered by key: the case sends B before A and expects A before B.
Result<TextMap> echo_map(const TextMap& env) {
  return env;
}

// Compares addresses with the objects held in the application state, so a copy or a second
// instance would give false. It takes one object by reference and the other as a shared pointer to
// cover both ways of lending.
Result<bool> lent_by_reference(pty::PtyManager& manager, runtime::AppHandle& app,
                               std::shared_ptr<mcp::AttachmentStore> store) {
  return &manager == app.state->try_state<pty::PtyManager>().get() &&
         store == app.state->try_state<mcp::AttachmentStore>();
}

// The success type is unused. The failure text has to reach the caller unchanged, with no command
// name put in front.
Result<int> refuses(Text) {
  return fail("Path does not exist: /nowhere");
}

// `gated` and `throws` each appear under two names, once per mode, so one body can be checked on
// both routes. Bindings are listed in the order of the body's parameters.
constexpr std::array kRows = {
    command<&gated>("gated_sync_call", Mode::Sync, arg<Text>("x")),
    command<&gated>("gated_async_call", Mode::Async, arg<Text>("x")),
    command<&slow>("slow_sync_call", Mode::Sync, arg<U32>("delayMs"), arg<U32>("seq")),
    command<&throws>("throwing_call", Mode::Async, arg<Text>("x")),
    command<&throws>("throwing_sync_call", Mode::Sync, arg<Text>("x")),
    command<&record>("record_call", Mode::Async, arg<Text>("path"), arg<bool>("isImage")),
    command<&nothing>("status_call", Mode::Async),
    command<&nothing_at_all>("void_call", Mode::Async),
    command<&echo_optional>("optional_call", Mode::Async, arg<Opt<U16>>("cols")),
    command<&pair_of>("pair_call", Mode::Async, arg<Attachments>("attachments"), arg<U64>("offset")),
    command<&echo_map>("map_call", Mode::Async, arg<TextMap>("env")),
    command<&lent_by_reference>("lent_call", Mode::Async, lent<pty::PtyManager>(), handle(),
                                lent<mcp::AttachmentStore>()),
    command<&refuses>("refusing_call", Mode::Async, arg<Text>("path")),
};

class ModesTest : public ::testing::Test {
 protected:
  // The flag outlives a single test, so a value left true by an earlier one would let `gated` pass
  // without waiting.
  void SetUp() override { g_release = false; }
  // Must stay above the dispatcher, which is built from it: members are constructed in the order
  // they are declared and destroyed in reverse.
  runtime::AppHandle app_ = managed_app();
  Dispatcher dispatcher_{app_, kRows};
};

TEST_F(ModesTest, DispatchReturnsBeforeTheBodyRunsAndNeverOnTheCallingThread) {
  for (const char* name : {"gated_sync_call", "gated_async_call"}) {
    // SetUp runs once per test, not once per round, and the first round leaves the flag true.
    g_release = false;
    std::promise<Result<Json>> answered;
    auto future = answered.get_future();
    ASSERT_TRUE(dispatcher_.dispatch_command(
        CommandCall{name, Json{{"x", "y"}}, [&](Result<Json> r) { answered.set_value(std::move(r)); }}));
    // Set only after dispatch_command has returned. Setting it earlier would let a body that ran
    // inline succeed.
    g_release = true;
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = future.get();
    ASSERT_TRUE(r) << name << ": " << r.error().message;
    EXPECT_NE(r->get<std::string>(), thread_text(std::this_thread::get_id())) << name;
  }
}

TEST_F(ModesTest, AsyncArgumentErrorsAreFoundOffTheCallingThread) {
  // This dispatcher uses the application's own table instead of kRows. The empty object gives the
  // call no arguments, and the reply notes just the thread, not the outcome.
  Dispatcher real(app_);
  std::promise<std::thread::id> where;
  ASSERT_TRUE(real.dispatch_command(CommandCall{
      "git_pull_main", Json::object(), [&](Result<Json>) { where.set_value(std::this_thread::get_id()); }}));
  // Taking the future after the dispatch is fine, because the promise keeps a value that was set
  // before anyone asked for it.
  auto future = where.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST_F(ModesTest, SyncCallsAnswerInArrivalOrderOnOneThread) {
  std::mutex mutex;
  std::vector<std::uint32_t> order;
  std::set<std::thread::id> threads;
  std::promise<void> all_done;
  constexpr std::uint32_t kCalls = 12;
  // Call 0 sleeps 150 ms and the rest `seq % 3` ms, so call 1 sleeps 1 ms, call 2 sleeps 2 ms and
  // call 3 not at all. Run side by side, the later calls would overtake the first.
  for (std::uint32_t seq = 0; seq < kCalls; ++seq) {
    // The first call is the slowest: a pool would answer it last.
    Json args{{"delayMs", seq == 0 ? 150 : seq % 3}, {"seq", seq}};
    ASSERT_TRUE(dispatcher_.dispatch_command(CommandCall{"slow_sync_call", args, [&](Result<Json> r) {
                                                           std::lock_guard lock(mutex);
                                                           // 999 marks a failed call. It lies outside 0 to 11,
                                                           // so the order check below reports it.
                                                           order.push_back(r ? r->get<std::uint32_t>() : 999);
                                                           threads.insert(std::this_thread::get_id());
                                                           // A promise may be set once, so this fires on
                                                           // exactly the twelfth answer, while the lock still
                                                           // guards the count.
                                                           if (order.size() == kCalls) all_done.set_value();
                                                         }}));
  }
  ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The last reply sets the promise while it holds the mutex, so taking the lock here also waits
  // for that reply to let go.
  std::lock_guard lock(mutex);
  for (std::uint32_t i = 0; i < kCalls; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

// The health check skips the hop to the serial thread only while nothing else synchronous runs
// or waits; behind another synchronous call it keeps its place.
TEST_F(ModesTest, HealthCheckAnswersAtOnceOnlyWhenNoSyncCallIsAhead) {
  Dispatcher real(app_);
  std::thread::id where;
  bool answered = false;
  ASSERT_TRUE(real.dispatch_command(CommandCall{"health_check", Json::object(), [&](Result<Json> r) {
                                                  answered = r.has_value();
                                                  where = std::this_thread::get_id();
                                                }}));
  // There is no wait before this check: the reply must already have run inside dispatch_command,
  // on this thread. That is also why plain variables are enough here.
  EXPECT_TRUE(answered);
  EXPECT_EQ(where, std::this_thread::get_id());

  // check_git_repo on a missing folder is a synchronous call that takes a git process's time.
  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> both;
  // Builds a reply that ignores the outcome and appends its own label. The label is copied into
  // the reply, while the list, mutex and promise are shared by reference and stay alive until both
  // answers are in.
  auto note = [&](std::string what) {
    return [&, what](Result<Json>) {
      std::lock_guard lock(mutex);
      order.push_back(what);
      if (order.size() == 2) both.set_value();
    };
  };
  ASSERT_TRUE(real.dispatch_command(
      CommandCall{"check_git_repo", Json{{"path", "/nonexistent/velquist"}}, note("check_git_repo")}));
  ASSERT_TRUE(real.dispatch_command(CommandCall{"health_check", Json::object(), note("health_check")}));
  ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // An immediate answer to the health check would have put it first in the list.
  EXPECT_EQ(order, (std::vector<std::string>{"check_git_repo", "health_check"}));
}

TEST_F(ModesTest, ThrowingBodyIsAnsweredOnceWithoutItsText) {
  for (const char* name : {"throwing_call", "throwing_sync_call"}) {
    auto r = call(dispatcher_, name, R"({"x":"y"})");
    ASSERT_FALSE(r);
    // For example "Command throwing_call failed unexpectedly", which holds the command's name and
    // nothing of the exception.
    EXPECT_EQ(r.error().message, fmt::format("Command {} failed unexpectedly", name));
  }
  // The serial thread survives and keeps answering.
  auto r = call(dispatcher_, "slow_sync_call", R"({"delayMs":0,"seq":7})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
}

TEST_F(ModesTest, OutcomesBecomeJson) {
  // Arguments are matched by key, so `isImage` may come before `path`, and keys that no parameter
  // names, such as "any" or "ptyManager", are ignored. An attachment sent as a three-element array
  // comes back as an object with named fields.
  const struct {
    const char* name;
    const char* args;
    const char* answer;  // dumped JSON, or the failure text
    bool ok;
  } cases[] = {
      {"record_call", R"({"isImage":true,"path":"/a.png"})",
       R"({"path":"/a.png","mimeType":"image/png","isImage":true})", true},
      {"status_call", "{}", "null", true},
      {"void_call", R"({"any":1})", "null", true},
      {"optional_call", "{}", "null", true},
      {"optional_call", R"({"cols":null})", "null", true},
      {"optional_call", R"({"cols":120})", "120", true},
      {"pair_call", R"({"attachments":[["/b","text/plain",false]],"offset":42})",
       R"([[{"path":"/b","mimeType":"text/plain","isImage":false}],42])", true},
      {"map_call", R"({"env":{"B":"2","A":"1"}})", R"({"A":"1","B":"2"})", true},
      {"lent_call", R"({"ptyManager":5})", "true", true},
      {"refusing_call", R"({"path":"/nowhere"})", "Path does not exist: /nowhere", false},
  };
  for (const auto& c : cases) {
    auto r = call(dispatcher_, c.name, c.args);
    // Stops on the wrong kind of outcome, so the comparison below sets an answer against an answer
    // or a failure against a failure.
    ASSERT_EQ(r.has_value(), c.ok) << c.name << " " << c.args << ": " << (r ? r->dump() : r.error().message);
    EXPECT_EQ(r ? r->dump() : r.error().message, c.answer) << c.name << " " << c.args;
  }
}

TEST_F(ModesTest, RowsOfAnotherTableAreUnknownHere) {
  // This dispatcher knows just kRows, while is_command looks in the application's table, so
  // neither finds the other's names.
  EXPECT_FALSE(
      dispatcher_.dispatch_command(CommandCall{"health_check", Json::object(), [](Result<Json>) {}}));
  EXPECT_FALSE(is_command("slow_sync_call"));
}

}  // namespace
}  // namespace velquist::app::testing
