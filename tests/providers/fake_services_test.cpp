// The stand-in services that browser tests start, driven through the commands configured the
// way a browser test configures them: by the VELQUIST_* variables alone.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "provider_test_support.h"
#include "providers/key_validation.h"
#include "providers/model_catalogue.h"
#include "providers/oauth_tokens.h"
#include "providers/openai_signin.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace velquist::providers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velquist::testing::ScopedEnv;
using velquist::testing::TempDir;

// Starts one Python server per test and points the provider addresses at it through environment
// variables. The server writes the port it got into a file, and the fixture needs that number
// before it can build any address. The same temporary folder also serves the fake browser for its
// pages.
class FakeServices : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path port_file = dir_.path() / "port";
    // The server gets a session of its own, so its pid is also its process group id and TearDown
    // can stop it together with its children.
    auto pid = platform::spawn_process(
        {.program = "python3",
         .args = {(fs::path(VELQUIST_FIXTURES_DIR) / "providers" / "fake_services.py").string(),
                  port_file.string()},
         .new_session = true});
    ASSERT_TRUE(pid) << pid.error().message;
    pid_ = *pid;
    (void)velquist::testing::eventually([&] { return fs::exists(port_file); });
    // The result of the wait above is dropped because a server that did not start is caught here:
    // the port cannot be read and the assertion says so.
    std::ifstream in(port_file);
    int port = 0;
    ASSERT_TRUE(in >> port) << "the fake services did not start";
    base_ = "http://127.0.0.1:" + std::to_string(port);
    for (const char* name : {"VELQUIST_OPENAI_BASE_URL", "VELQUIST_ANTHROPIC_BASE_URL",
                             "VELQUIST_OPENROUTER_BASE_URL", "VELQUIST_GOOGLE_BASE_URL"}) {
      // Each setting is held by pointer for as long as the fixture lives, so the variables are
      // still in force during the test body and TearDown.
      env_.emplace_back(std::make_unique<ScopedEnv>(name, base_));
    }
    env_.emplace_back(
        std::make_unique<ScopedEnv>("VELQUIST_OPENAI_AUTHORIZE_URL", base_ + "/oauth/authorize"));
    env_.emplace_back(std::make_unique<ScopedEnv>("VELQUIST_OPENAI_TOKEN_URL", base_ + "/oauth/token"));
    env_.emplace_back(
        std::make_unique<ScopedEnv>("VELQUIST_OPENAI_CLIENT_ID", "app_fake0123456789abcdefghij"));
    // Port 0 is the usual way to ask the system for any free port, which avoids clashes between
    // tests running side by side.
    env_.emplace_back(std::make_unique<ScopedEnv>("VELQUIST_OAUTH_CALLBACK_PORT", "0"));
    env_.emplace_back(std::make_unique<ScopedEnv>("VELQUIST_BROWSER", testing::fake_browser().string()));
    env_.emplace_back(std::make_unique<ScopedEnv>("FAKE_BROWSER_PAGES", dir_.path().string()));
  }
  void TearDown() override {
    // TearDown runs even when SetUp has failed. If the spawn failed, pid_ is still -1 and there is
    // no group to stop.
    if (pid_ > 0) platform::stop_process_group(pid_);
  }
  TempDir dir_;
  pid_t pid_ = -1;
  std::string base_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(FakeServices, KeysModelListsSignInAndRefreshWorkEndToEnd) {
  EXPECT_EQ(to_json(validate_api_key("openai", "good-1")).dump(),
            R"({"valid":true,"models":["gpt-4o","o3-mini"],"error":null})");
  EXPECT_EQ(to_json(validate_api_key("google", "good-2")).dump(),
            R"({"valid":true,"models":["gemini-2.5-pro"],"error":null})");
  EXPECT_EQ(validate_api_key("openrouter", "good-3").models, std::vector<std::string>{"openai/gpt-4o"});
  EXPECT_EQ(validate_api_key("anthropic", "bad").error, "API returned status 401 Unauthorized");
  EXPECT_EQ(
      fetch_provider_models("anthropic", "good-4", std::nullopt, std::nullopt).models.at(0).display_name,
      "Claude Sonnet 4.5");

  // No person takes part: the program named in VELQUIST_BROWSER stands in for the browser while
  // the call waits for the sign-in to finish.
  const OAuthResult signed_in = start_openai_oauth();
  ASSERT_TRUE(signed_in.success) << signed_in.error.value_or("");
  EXPECT_EQ(signed_in.email, "dev@example.com");
  EXPECT_EQ(signed_in.access_token, "good-exchanged-key");
  // The key the sign-in produced is one the provider accepts.
  EXPECT_TRUE(validate_api_key("openai", *signed_in.access_token).valid);

  // The refresh hands out a new refresh token, and the result must carry that one and not the one
  // passed in.
  const RefreshResult refreshed = refresh_openai_token(*signed_in.refresh_token);
  EXPECT_TRUE(refreshed.success);
  EXPECT_EQ(refreshed.refresh_token, "refresh-2");
}

}  // namespace
}  // namespace velquist::providers
