#include "app/shutdown.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "agents/agent_processes.h"
#include "app/managed_state.h"
#include "app/migrations.h"
#include "checkpoint/checkpoint_manager.h"
#include "db/sql_registry.h"
#include "git/runner.h"
#include "hooks/cleanup_registry.h"
#include "platform/proc_scan.h"
#include "platform/process.h"
#include "processes/dev_server_processes.h"
#include "pty/output.h"
#include "pty/pty_manager.h"
#include "pty/spawn.h"
#include "support/eventually.h"
#include "support/repo_builder.h"
#include "support/temp_home.h"

namespace velquist::app {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using namespace std::chrono_literals;

class ExitHandler : public velquist::testing::TempHomeTest {
 protected:
  void SetUp() override { ASSERT_TRUE(register_managed_state(*app_.state)); }
  // The exit refuses every later run in this process; the next test's process goes on.
  void TearDown() override { platform::resume_running_children(); }

  std::shared_ptr<db::SqlPoolRegistry> load_database() {
    auto sql = std::make_shared<db::SqlPoolRegistry>();
    sql->register_migrations(kDatabaseKey, build_migrations());
    EXPECT_TRUE(sql->load(kDatabaseKey));
    EXPECT_TRUE(app_.state->manage(sql));
    return sql;
  }

  pid_t start_group(const std::string& script) {
    platform::ProcessSpec launch{.program = "/bin/sh", .args = {"-c", script}, .new_session = true};
    auto pid = platform::spawn_process(launch);
    EXPECT_TRUE(pid) << pid.error().message;
    return pid.value_or(-1);
  }

  runtime::AppHandle app_;
};

TEST_F(ExitHandler, PausesActiveWorkstreamsAndEndsDevServerGroups) {
  auto sql = load_database();
  auto exec = [&](const char* q, Json values = Json::array()) {
    auto r = sql->execute(kDatabaseKey, q, values);
    ASSERT_TRUE(r) << r.error().message;
  };
  exec("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p1', 'P', '/tmp/p', 1, 1)");
  for (auto [id, status] : {std::pair{"w1", "active"}, {"w2", "active"}, {"w3", "complete"}}) {
    exec(
        "INSERT INTO workstreams (id, project_id, name, status, pty_session_id, last_heartbeat_at, "
        "created_at, "
        "updated_at) VALUES ($1, 'p1', $1, $2, 'pty-1', 12345, 1, 1)",
        Json::array({id, status}));
  }

  // A dev server whose shell ignores TERM and has a child of its own: the whole group must go.
  auto devs = app_.state->state<processes::DevServerProcesses>();
  pid_t a = start_group("trap '' TERM; sleep 300 & wait");
  pid_t b = start_group("sleep 300");
  devs->servers.with([&](auto& t) {
    t["proj-a"] = static_cast<std::uint32_t>(a);
    t["proj-b"] = static_cast<std::uint32_t>(b);
  });

  CaptureStderr();
  handle_exit(app_);
  auto err = GetCapturedStderr();

  EXPECT_EQ(err.rfind("[velquist] shutdown: cleaning up resources...\n", 0), 0u) << err;
  for (auto line :
       {"[velquist] shutdown: dropped 0 PTY sessions\n", "[velquist] shutdown: cleared 0 agent sessions\n",
        "[velquist] shutdown: hook temp files cleaned\n",
        "[velquist] shutdown: downgraded 2 active workstreams to paused\n"}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
  EXPECT_NE(err.find(fmt::format("killing dev server pid={} project=proj-a", a)), std::string::npos);
  EXPECT_NE(err.find(fmt::format("killing dev server pid={} project=proj-b", b)), std::string::npos);
  EXPECT_EQ(err.find("checkpoint timer aborted"), std::string::npos) << "the loop was never started";
  EXPECT_TRUE(err.ends_with("[velquist] shutdown: complete\n"));

  EXPECT_FALSE(platform::process_group_alive(a));
  EXPECT_FALSE(platform::process_group_alive(b));
  EXPECT_TRUE(devs->servers.with([](auto& t) { return t.empty(); }));

  auto rows = sql->select(
      kDatabaseKey,
      "SELECT id, status, pty_session_id, last_heartbeat_at, updated_at FROM workstreams ORDER BY id",
      Json::array());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ((*rows)[i]["status"], "paused");
    EXPECT_TRUE((*rows)[i]["pty_session_id"].is_null());
    EXPECT_TRUE((*rows)[i]["last_heartbeat_at"].is_null());
    EXPECT_GT((*rows)[i]["updated_at"].get<std::int64_t>(), 1);
  }
  EXPECT_EQ((*rows)[2]["status"], "complete");
  EXPECT_EQ((*rows)[2]["pty_session_id"], "pty-1");
}

TEST_F(ExitHandler, EndsTerminalSessionsAgentsCheckpointLoopAndHookFiles) {
  // A real terminal session: a program on a pseudo-terminal with a reader thread.
  std::promise<Result<int>> ended;
  auto session = pty::spawn_command_session(
      "/bin/sleep", {"300"}, "/", {{"PATH", "/usr/bin:/bin"}}, 80, 24,
      [&ended](pty::PtyOutputReader& reader, std::shared_ptr<pty::PtyChild> child) {
        pty::pump_pty_output(reader, [](std::string_view) {});
        ended.set_value(child->wait());
      });
  ASSERT_TRUE(session) << session.error();
  const pid_t child = (*session)->child_pid();
  // Until the child has its terminal and runs sleep, a hang-up would only fail its set-up.
  auto comm = [&] {
    std::ifstream in("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  };
  ASSERT_TRUE(testing::eventually([&] { return comm() == "sleep"; })) << comm();
  auto ptys = app_.state->state<pty::PtyManager>();
  ptys->sessions.with([&](auto& t) { t["s1"] = std::move(*session); });

  app_.state->state<agents::AgentProcesses>()->table.with([](auto& t) { t["spawn-1"] = "s1"; });

  std::atomic<bool> loop_stopped = false;
  auto cp = app_.state->state<checkpoint::CheckpointManager>();
  cp->state.with([&](auto& s) {
    s.worktrees["w1"] = "/tmp/w1";
    s.loop = runtime::AbortableTask::start([&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      loop_stopped = true;
    });
  });

  auto hook_file = temp_home_.root() / "claude-settings-s1.json";
  std::ofstream(hook_file) << "{}";
  app_.state->state<hooks::HookCleanupRegistry>()->register_session_hooks(
      "s1", {{hook_file, temp_home_.root() / "gone"}, {}});

  CaptureStderr();
  handle_exit(app_);
  auto err = GetCapturedStderr();

  EXPECT_NE(err.find("[velquist] shutdown: checkpoint timer aborted\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[velquist] shutdown: dropped 1 PTY sessions\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[velquist] shutdown: cleared 1 agent sessions\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[hooks] removed " + hook_file.string() + "\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("gone"), std::string::npos) << "a missing hook file is skipped silently";
  EXPECT_TRUE(err.ends_with("[velquist] shutdown: complete\n")) << "no database was loaded";

  EXPECT_FALSE(std::filesystem::exists(hook_file));
  EXPECT_TRUE(cp->state.with([](auto& s) { return s.worktrees.empty() && !s.loop; }));
  EXPECT_TRUE(testing::eventually([&] { return loop_stopped.load(); }));
  // Closing the terminal hung up the program on it.
  auto status = ended.get_future();
  ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
  auto waited = status.get();
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_TRUE(WIFSIGNALED(*waited)) << "exit status " << WEXITSTATUS(*waited);
}

TEST_F(ExitHandler, EndsAHangingGitHookAndWhatItStarted) {
  // A commit whose pre-commit hook (a bash) waits in a child on a fifo that nobody writes: only
  // git itself dies with the app, so the exit must end the rest of its group.
  velquist::testing::RepoBuilder repo(temp_home_.root() / "repo");
  repo.commit_file("a.txt", "a\n", "first");
  repo.write("b.txt", "b\n").git({"add", "b.txt"});
  const auto fifo = temp_home_.root() / "never";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto pids = temp_home_.root() / "pids";
  const auto hook = repo.path() / ".git/hooks/pre-commit";
  std::ofstream(hook) << "#!/bin/bash\ncat '" << fifo.string() << "' >/dev/null &\necho \"$$ $!\" > '"
                      << pids.string() << "'\nwait\n";
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);

  std::promise<Result<git::GitOutput>> committed;
  std::thread worker([&] {
    committed.set_value(git::run_git(repo.path(), {"commit", "-m", "m"}, git::Form::WorkingDir));
  });
  pid_t bash = -1, cat = -1;
  ASSERT_TRUE(testing::eventually([&] {
    std::ifstream in(pids);
    return static_cast<bool>(in >> bash >> cat);
  }));

  CaptureStderr();
  handle_exit(app_);
  auto err = GetCapturedStderr();
  worker.join();

  EXPECT_NE(err.find("[velquist] shutdown: ended 1 running git and helper programs\n"), std::string::npos)
      << err;
  auto running = [](pid_t pid) {
    bool alive = false;
    platform::for_each_live_process([&](const platform::ProcEntry& e) {
      alive = e.pid == pid;
      return !alive;
    });
    return alive;
  };
  for (pid_t pid : {bash, cat})
    EXPECT_TRUE(testing::eventually([&] { return !running(pid); })) << pid << " outlived the app";
  auto run = committed.get_future().get();
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_TRUE(run->cancelled);
  EXPECT_EQ(run->err, "cancelled while the pre-commit hook was running");
  platform::resume_running_children();  // for the look at the repository below
  EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), "1");
}

TEST_F(ExitHandler, AStepWhoseLockStaysHeldIsSkippedAfterABoundedWait) {
  std::atomic<bool> release = false, held = false;
  auto ptys = app_.state->state<pty::PtyManager>();
  // A jthread, so that a failed assertion below still ends and joins the holder.
  std::jthread holder([&](std::stop_token stop) {
    ptys->sessions.with([&](auto&) {
      held = true;
      while (!release && !stop.stop_requested()) std::this_thread::sleep_for(1ms);
    });
  });
  ASSERT_TRUE(testing::eventually([&] { return held.load(); }, 10s)) << "the holder never took the lock";

  CaptureStderr();
  handle_exit(app_, 50ms);
  auto err = GetCapturedStderr();
  release = true;
  holder.join();

  EXPECT_EQ(err.find("dropped"), std::string::npos) << err;
  EXPECT_NE(err.find("[velquist] shutdown: cleared 0 agent sessions\n"), std::string::npos)
      << "later steps still run";
  EXPECT_TRUE(err.ends_with("[velquist] shutdown: complete\n"));
}

}  // namespace
}  // namespace velquist::app
