/*
 * Sends named calls through a BridgeRouter as two kinds of page and checks where they end: in a
 * refusal, in a facility or in the dispatcher. The fixture installs one facility and grants two
 * operations, one of them for a facility that is not installed, so grants and installation can be
 * told apart. Its `route` helper turns the router's reply callback into a returned result. The
 * facility counts its calls, which lets the refusal tests show that nothing ran. The last test
 * needs no router and reads the application's real grants.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/dispatcher.h"
#include "call_helpers.h"
#include "shell/permissions.h"
#include "support/temp_home.h"

namespace velquist::shell {
namespace {

using velquist::testing::app_caller;
using velquist::testing::await_reply;

// Records every call and the thread it ran on.
class RecordingFacility : public Facility {
 public:
  // This is the part of a call name between "plugin:" and the bar, as in "plugin:probe|granted".
  std::string_view id() const override { return "probe"; }
  // The count and the thread are stored before the reply, because the test reads them as soon as
  // it has the answer. The reply echoes what arrived, so the test can see that the prefix was
  // removed and the arguments kept.
  void call(std::string_view op, const Json& args, const Caller&, Reply reply) override {
    calls++;
    thread = std::this_thread::get_id();
    reply(Json{{"op", op}, {"args", args}});
  }
  std::atomic<int> calls{0};
  std::thread::id thread;
};

class BridgeRouterTest : public velquist::testing::TempHomeTest {
 protected:
  // The application handle has no managed objects registered, which is enough for the one command
  // that runs here, health_check.
  BridgeRouterTest() : dispatcher_(std::make_shared<app::Dispatcher>(runtime::AppHandle{})) {
    // Grants are written without the "plugin:" prefix of call names. "missing|op" is granted
    // although no such facility is added.
    router_ = std::make_unique<BridgeRouter>(dispatcher_, Grants{"probe|granted", "missing|op"});
    router_->add_facility(probe_);
  }

  // The arguments are moved into the call, so the callback may run just once.
  Result<Json> route(const Caller& caller, const std::string& name, Json args = Json::object()) {
    return await_reply([&](Reply reply) { router_->route(caller, name, std::move(args), std::move(reply)); });
  }

  std::shared_ptr<app::Dispatcher> dispatcher_;
  // The test keeps its own share of the facility, to read the counters after the router has been
  // given it.
  std::shared_ptr<RecordingFacility> probe_ = std::make_shared<RecordingFacility>();
  std::unique_ptr<BridgeRouter> router_;
};

TEST_F(BridgeRouterTest, ForeignPagesAreRefusedBeforeAnythingRuns) {
  const Caller preview{PageKind::Foreign, "http://localhost:5173", "preview-1"};
  // A granted operation, a real command, an operation of a facility not installed here and an
  // unknown name get the same refusal, so the answer does not tell the page which of them exist.
  for (std::string name : {"plugin:probe|granted", "health_check", "plugin:sql|load", "no_such_command"}) {
    auto result = route(preview, name);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message, "Command " + name + " not allowed by ACL");
  }
  EXPECT_EQ(probe_->calls, 0);
}

TEST_F(BridgeRouterTest, GrantedOperationReachesTheFacilityOffTheCallingThread) {
  auto result = route(app_caller(), "plugin:probe|granted", Json{{"x", 1}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)["op"], "granted");
  EXPECT_EQ((*result)["args"]["x"], 1);
  EXPECT_EQ(probe_->calls, 1);
  EXPECT_NE(probe_->thread, std::this_thread::get_id());
}

TEST_F(BridgeRouterTest, RefusalsAndUnknownNames) {
  struct Case {
    std::string name;
    std::string error;
  };
  // For "plugin:" names with an operation, the grant is checked before the facility is looked up.
  // A name without the bar is reported as not found, and command names are matched with their
  // case.
  const Case cases[] = {
      // installed facility, operation not granted
      {"plugin:probe|other", "Command plugin:probe|other not allowed by ACL"},
      // neither installed nor granted: grants are checked first
      {"plugin:nothere|op", "Command plugin:nothere|op not allowed by ACL"},
      // granted, but no such facility installed
      {"plugin:missing|op", "Command plugin:missing|op not found"},
      {"plugin:probe", "Command plugin:probe not found"},
      {"no_such_command", "Command no_such_command not found"},
      {"Health_check", "Command Health_check not found"},
  };
  for (const auto& c : cases) {
    auto result = route(app_caller(), c.name);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error);
  }
  EXPECT_EQ(probe_->calls, 0);
}

TEST_F(BridgeRouterTest, CommandsGoToTheDispatcher) {
  auto result = route(app_caller(), "health_check");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->is_object());
}

TEST(Permissions, VaultCannotRemoveSecretsOrDestroy) {
  // These are the application's own grants, not the small set used by the fixture above.
  const auto grants = granted_operations();
  EXPECT_FALSE(grants.contains("vault|remove_secret"));
  EXPECT_FALSE(grants.contains("vault|destroy"));
  for (auto op : {"vault|initialize", "vault|save_secret", "sql|load", "sql|execute", "fs|read_file",
                  "dialog|open", "updater|check", "http|fetch", "event|emit"}) {
    EXPECT_TRUE(grants.contains(op)) << op;
  }
  // File system access is reads only.
  for (auto op : {"fs|write_file", "fs|remove", "fs|rename", "fs|mkdir"})
    EXPECT_FALSE(grants.contains(op)) << op;
}

}  // namespace
}  // namespace velquist::shell
