/*
 * Gives each agent test its own application handle, with four shared managers registered in its
 * state and a recorder listening on its events. A test starts sessions through those managers,
 * blocks in wait_exit until the session has ended, then compares what lines_of or events_of picked
 * out of the recorder. The fakes' scenario and records belong to the process rather than to the
 * test, so the constructor resets both.
 */
#pragma once
// A running application's pieces for agent tests: the managed tables, a temporary home with a
// project worktree, and the session events of each session as they arrive.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agents/agent_processes.h"
#include "fake_clis.h"
#include "hooks/cleanup_registry.h"
#include "platform/uuid.h"
#include "processes/dev_server_processes.h"
#include "pty/pty_manager.h"
#include "runtime/app_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace velquist::agents::testing {

using namespace std::chrono_literals;

class AgentTest : public ::testing::Test {
 protected:
  AgentTest() {
    (void)app_.state->manage(agents_);
    (void)app_.state->manage(ptys_);
    (void)app_.state->manage(dev_servers_);
    (void)app_.state->manage(hooks_);
    std::filesystem::create_directories(worktree_);
    // An earlier test's scenario and records would still be in the shared folder, so both are
    // replaced before the test body runs.
    set_scenario(Json{{"runs", Json::array()}});
    clear_fake_records();
  }
  ~AgentTest() override {
    // Sessions a test left open are taken out of the manager and released; an id whose session is
    // already gone is skipped.
    for (const auto& id : ptys_->ids()) {
      if (auto session = ptys_->take(id)) session->release();
    }
  }

  // The session events of one session so far.
  std::vector<Json> events_of(const std::string& session_id) {
    std::vector<Json> out;
    for (const auto& e : recorder_.events()) {
      if (e.name == "session-event" && e.payload["sessionId"] == session_id) out.push_back(e.payload);
    }
    return out;
  }
  // "kind:content" of each event, in order.
  std::vector<std::string> lines_of(const std::string& session_id) {
    std::vector<std::string> out;
    for (const auto& e : events_of(session_id)) {
      out.push_back(e["eventType"].get<std::string>() + ":" + e["content"].get<std::string>());
    }
    return out;
  }
  // Waits for the session's "exited:" event and answers its content.
  std::string wait_exit(const std::string& session_id, std::chrono::milliseconds limit = 30s) {
    std::string content;
    // The recorder's whole list is scanned again on each call, and the last matching exit wins.
    // The answer keeps its "exited:" prefix; when the limit passes first it is an empty string, so
    // callers must compare the content.
    recorder_.wait_for(
        [&](const auto& all) {
          for (const auto& e : all) {
            if (e.name != "session-event" || e.payload["sessionId"] != session_id) continue;
            const std::string c = e.payload["content"];
            if (c.starts_with("exited:")) content = c;
          }
          return !content.empty();
        },
        limit);
    return content;
  }

  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of zero.
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Members are built in this order: project_ needs home_'s root, and worktree_ needs project_.
  velquist::testing::TempHome home_;
  std::filesystem::path project_ = home_.root() / "project";
  std::filesystem::path worktree_ = project_ / ".velquist" / "worktrees" / "brave-otter";
  runtime::AppHandle app_;
  std::shared_ptr<AgentProcesses> agents_ = std::make_shared<AgentProcesses>();
  std::shared_ptr<pty::PtyManager> ptys_ = std::make_shared<pty::PtyManager>();
  std::shared_ptr<processes::DevServerProcesses> dev_servers_ =
      std::make_shared<processes::DevServerProcesses>();
  std::shared_ptr<hooks::HookCleanupRegistry> hooks_ = std::make_shared<hooks::HookCleanupRegistry>();
  // Declared after app_, whose events it is bound to, so it is also destroyed before them.
  velquist::testing::EventRecorder recorder_{app_.events};
};

}  // namespace velquist::agents::testing
