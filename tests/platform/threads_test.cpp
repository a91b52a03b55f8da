// TaskPool, SerialExecutor, Guarded and EventHub.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/event_hub.h"
#include "runtime/guarded.h"
#include "runtime/task_pool.h"
#include "support/eventually.h"

namespace velquist {
namespace {

using namespace std::chrono_literals;

// Each of the eight jobs stays blocked until all eight have arrived at the latch, so the first
// half can finish only if the pool gives every waiting job a worker of its own. The second half
// sets a limit of two and checks that the limit holds and that no queued job is lost.
TEST(TaskPool, BlockingJobsGetWorkersOfTheirOwnUpToTheLimit) {
  constexpr int kJobs = 8;
  std::latch all_running(kJobs);
  std::atomic<int> done = 0;
  {
    runtime::TaskPool pool;
    for (int i = 0; i < kJobs; ++i) {
      pool.spawn([&] {
        all_running.arrive_and_wait();  // would deadlock if jobs waited for each other's workers
        ++done;
      });
    }
    // wait() does not count the latch down, so the count of eight stands for the jobs alone. A job
    // adds to done only after passing the latch, which is why done is read after the pool's scope
    // has closed and not here.
    all_running.wait();
  }
  EXPECT_EQ(done, kJobs);

  std::atomic<int> ran = 0;
  {
    // Twenty jobs of 1 ms on at most two workers take about 10 ms, far longer than the loop that
    // queues them. Most are therefore still waiting when the scope ends, and ran reaches 20 only
    // if the destructor drains the queue.
    runtime::TaskPool small(2);
    for (int i = 0; i < 20; ++i)
      small.spawn([&] {
        std::this_thread::sleep_for(1ms);
        ++ran;
      });
    EXPECT_LE(small.worker_count(), 2u);
  }  // the destructor lets queued jobs finish
  EXPECT_EQ(ran, 20);
}

// The expected 20 is 4 outer jobs plus 4 x 4 inner ones. The throwing job adds nothing, but it
// must not take down a worker or the process.
TEST(TaskPool, SurvivesThrowingJobsAndJobsThatSpawnDuringShutdown) {
  std::atomic<int> ran = 0;
  {
    runtime::TaskPool pool;
    // An exception that leaves a thread's function calls std::terminate, so the pool has to catch
    // this one itself for the test program to go on.
    pool.spawn([] { throw std::runtime_error("boom"); });
    for (int i = 0; i < 4; ++i) {
      pool.spawn([&] {
        std::this_thread::sleep_for(20ms);  // still running when the destructor joins
        for (int j = 0; j < 4; ++j) pool.spawn([&] { ++ran; });
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran, 20);
}

// order is a plain vector without a lock. That is sound only because the executor runs one job at
// a time and its destructor finishes all fifty before order is read.
TEST(SerialExecutor, RunsJobsOneAtATimeInArrivalOrder) {
  std::vector<int> order;
  std::atomic<int> inside = 0;
  std::atomic<bool> overlapped = false;
  {
    runtime::SerialExecutor serial;
    for (int i = 0; i < 50; ++i) {
      serial.post([&, i] {
        // inside goes up on entry and down on exit, so a second job entering early would see 2 and
        // set the flag.
        if (++inside > 1) overlapped = true;
        order.push_back(i);
        --inside;
      });
    }
  }
  // An ASSERT, because the loop below indexes order up to 49 and must not run on a shorter vector.
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

// Two promises replace sleeps: held proves that the other thread is inside the lock, and release
// keeps it there. Both attempts in between are thus certain to meet a taken lock.
TEST(Guarded, TryAndTimedAccessGiveUpWhileHeldAndThrowingPoisons) {
  runtime::Guarded<int> value(1);
  EXPECT_EQ(value.with([](int& v) { return ++v; }), 2);

  std::promise<void> held, release;
  std::thread holder([&] {
    value.with([&](int&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  held.get_future().wait();
  EXPECT_EQ(value.try_with([](int& v) { return v; }), std::nullopt);
  // False means that the function was not run at all: the value read after the release is still 2,
  // not 99.
  EXPECT_FALSE(value.with_for(20ms, [](int& v) { v = 99; }));
  // This has to come before join(), since the holder leaves the lock only after release is set.
  release.set_value();
  holder.join();
  EXPECT_EQ(value.try_with([](int& v) { return v; }), 2);
  EXPECT_TRUE(value.with_for(1s, [](int& v) { v = 3; }));

  EXPECT_FALSE(value.poisoned());
  // The return type is spelled out because a lambda that only throws would otherwise be deduced to
  // return void.
  EXPECT_THROW(value.with([](int&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_TRUE(value.poisoned());
  // Poisoning is a flag for callers to ask about and does not refuse access: with() still runs and
  // finds the 3 stored earlier.
  EXPECT_EQ(value.with([](int& v) { return v; }), 3);  // the lock was released
}

TEST(EventHub, DeliversToEverySinkAndRejectsInvalidText) {
  runtime::EventHub hub;
  std::vector<std::string> a, b;
  auto ida = hub.subscribe(
      [&](std::string_view name, const std::string& json) { a.push_back(std::string(name) + json); });
  hub.subscribe(
      [&](std::string_view name, const std::string& json) { b.push_back(std::string(name) + json); });
  ASSERT_TRUE(hub.emit("x", Json{{"n", 1}}));
  hub.unsubscribe(ida);
  ASSERT_TRUE(hub.emit("y", Json("ok")));
  EXPECT_EQ(a, (std::vector<std::string>{"x{\"n\":1}"}));
  EXPECT_EQ(b, (std::vector<std::string>{"x{\"n\":1}", "y\"ok\""}));

  // The byte 0xFF cannot occur in UTF-8, so this value has no valid JSON text. emit reports
  // failure and calls no sink, which leaves b at its two entries.
  auto bad = hub.emit("z", Json(std::string("\xFF")));
  EXPECT_FALSE(bad);
  EXPECT_EQ(b.size(), 2u);
}

// A shared sink keeps the emitted text itself, with no copy; one copy serves every shared sink of
// an event emitted as text; plain sinks get the same text either way.
TEST(EventHub, SharedSinksGetThePayloadWithoutACopy) {
  runtime::EventHub hub;
  std::vector<std::shared_ptr<const std::string>> first, second;
  std::vector<std::string> plain;
  hub.subscribe_shared([&](std::string_view, const auto& payload) { first.push_back(payload); });
  hub.subscribe(
      [&](std::string_view name, const std::string& json) { plain.push_back(std::string(name) + json); });
  hub.subscribe_shared([&](std::string_view, const auto& payload) { second.push_back(payload); });
  auto payload = std::make_shared<const std::string>("{\"data\":\"eA==\"}");
  ASSERT_TRUE(hub.emit_shared("pty-output", payload));
  ASSERT_TRUE(hub.emit_raw("pty-exit", "{\"exitCode\":0}"));
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  // Comparing shared_ptrs compares addresses, so equality here proves that the sinks hold the very
  // same string, not an equal one.
  EXPECT_EQ(first[0], payload);
  EXPECT_EQ(second[0], payload);
  EXPECT_EQ(first[1], second[1]);
  EXPECT_EQ(*first[1], "{\"exitCode\":0}");
  EXPECT_EQ(plain, (std::vector<std::string>{"pty-output{\"data\":\"eA==\"}", "pty-exit{\"exitCode\":0}"}));
}

TEST(EventHub, SinkMayUnsubscribeItselfAndUnsubscribeWaitsForACallInProgress) {
  runtime::EventHub hub;
  std::uint64_t self = 0;
  int calls = 0;
  // self is captured by reference because the id exists only once subscribe has returned. The sink
  // first reads it during the emit below, when it is already assigned.
  self = hub.subscribe([&](std::string_view, const std::string&) {
    ++calls;
    // Called from inside the sink, so unsubscribe must not wait for the running call here: it
    // would be waiting for itself.
    hub.unsubscribe(self);
  });
  ASSERT_TRUE(hub.emit_raw("e", "1"));
  ASSERT_TRUE(hub.emit_raw("e", "2"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(hub.sink_count(), 0u);

  // The sink's owner may destroy what it captured as soon as unsubscribe returns.
  std::promise<void> entered, leave;
  std::atomic<bool> in_sink = false;
  auto id = hub.subscribe([&](std::string_view, const std::string&) {
    in_sink = true;
    entered.set_value();
    leave.get_future().wait();
    in_sink = false;
  });
  std::thread emitter([&] { (void)hub.emit_raw("e", "3"); });
  entered.get_future().wait();
  std::atomic<pid_t> unsubscriber = 0;
  auto unsubscribed = std::async(std::launch::async, [&] {
    // Stored before unsubscribe is called, so that the poll below knows which thread to look at
    // while it is blocked.
    unsubscriber = ::gettid();
    hub.unsubscribe(id);
    return in_sink.load();
  });
  // Blocked means asleep in a lock wait while the sink runs, not merely slow to return.
  auto asleep_in_a_lock = [&] {
    // For a blocked thread the first field of this file is the number of the system call it sleeps
    // in. A running thread shows a word instead, which does not equal the futex number.
    std::ifstream syscall(fmt::format("/proc/self/task/{}/syscall", unsubscriber.load()));
    std::string number;
    return unsubscriber != 0 && (syscall >> number) && number == std::to_string(SYS_futex);
  };
  // Either outcome ends the wait, so an unsubscribe that returns too early is reported by the next
  // check and not as a timeout here.
  ASSERT_TRUE(testing::eventually(
      [&] { return unsubscribed.wait_for(0s) == std::future_status::ready || asleep_in_a_lock(); }));
  EXPECT_EQ(unsubscribed.wait_for(0s), std::future_status::timeout)
      << "unsubscribe returned while the sink ran";
  // Both the get() and the join() below depend on this: the sink returns only after leave is set,
  // and unsubscribe only after the sink.
  leave.set_value();
  EXPECT_FALSE(unsubscribed.get());
  emitter.join();
}

}  // namespace
}  // namespace velquist
