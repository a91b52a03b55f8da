#pragma once
// The fixture of the git command tests: a temporary home and folder, and the dispatcher the
// commands are called through, as the bridge would call them.
#include <gtest/gtest.h>

#include <string>

#include "dispatch/dispatch_support.h"
#include "support/repo_builder.h"
#include "support/temp_home.h"

namespace velquist::testing {

class GitCommandTest : public ::testing::Test {
 protected:
  Result<Json> dispatch(std::string name, Json args) {
    return app::testing::call(dispatcher_, std::move(name), std::move(args));
  }
  // A call that must succeed: a failure is reported, and the answer is then null.
  Json dispatch_ok(std::string name, Json args) {
    auto r = dispatch(std::move(name), std::move(args));
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(Json());
  }

  TempHome home_;
  TempDir dir_;
  runtime::AppHandle app_ = app::testing::managed_app();
  app::Dispatcher dispatcher_{app_};
};

// With a project repository on "main", empty until the test's SetUp commits to it.
class ProjectCommandTest : public GitCommandTest {
 protected:
  RepoBuilder project_{dir_.path() / "project"};
};

}  // namespace velquist::testing
