// Push to a bare "origin" on disk: upstream, rejection, the web address of the remote, refused
// branch values and credentials kept out of what is shown.
#include "git/push.h"

#include <gtest/gtest.h>

#include "git/git_test_support.h"

namespace velquist::git {
namespace {

using testing::RepoBuilder;
namespace fs = std::filesystem;

TEST(PushUrls, KnownHostSshFormBecomesAWebAddress) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"git@github.com:owner/repo.git", "https://github.com/owner/repo"},
      {"https://github.com/owner/repo.git", "https://github.com/owner/repo"},
      {"https://host/r.git.git", "https://host/r"},
      {"git@gitlab.com:owner/repo.git", "git@gitlab.com:owner/repo"},
      {"ssh://x/git@github.com:o/r", "ssh://x/git@github.com:o/r"},
      {"/srv/origin", "/srv/origin"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(web_url_of(in), out) << in;
}

class PushTest : public testing::ProjectCommandTest {
 protected:
  void SetUp() override {
    project_.commit_file("a.txt", "a\n", "base");
    project_.add_origin(origin_);
  }
  Result<Json> push(const std::string& branch) {
    return dispatch("git_push_branch",
                    Json{{"projectPath", project_.path().string()}, {"branchName", branch}});
  }

  fs::path origin_ = dir_.path() / "origin.git";
};

TEST_F(PushTest, PushesANewBranchWithUpstream) {
  project_.branch("velquist/ws");
  auto r = push("velquist/ws");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->dump(), Json({{"success", true},
                             {"remoteUrl", (dir_.path() / "origin").string()},
                             {"message", "Pushed successfully"}})
                           .dump());
  EXPECT_EQ(project_.git({"rev-parse", "--abbrev-ref", "velquist/ws@{upstream}"}), "origin/velquist/ws");
}

TEST_F(PushTest, ARejectedPushFails) {
  RepoBuilder other(dir_.path() / "other");
  other.git({"pull", "-q", origin_.string(), "main"});
  other.commit_file("o.txt", "o\n", "elsewhere");
  other.git({"push", "-q", origin_.string(), "main"});
  project_.commit_file("p.txt", "p\n", "here");
  auto r = push("main");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE((*r)["success"]);
  EXPECT_EQ((*r)["remoteUrl"], "");
  EXPECT_TRUE((*r)["message"].get<std::string>().starts_with("Push failed: ")) << r->dump();
}

TEST_F(PushTest, SaysWhetherThereIsAnOriginToPushTo) {
  auto has = [&] { return dispatch("git_has_remote", Json{{"projectPath", project_.path().string()}}); };
  auto with = has();
  ASSERT_TRUE(with) << with.error().message;
  EXPECT_EQ(*with, Json(true));
  project_.git({"remote", "remove", "origin"});
  project_.git({"remote", "add", "upstream", origin_.string()});  // another name is not pushed to
  auto without = has();
  ASSERT_TRUE(without) << without.error().message;
  EXPECT_EQ(*without, Json(false));
}

TEST_F(PushTest, BranchValuesThatChangeThePushAreRefused) {
  const auto marker = dir_.path() / "pwned";
  const auto before = project_.git({"ls-remote", origin_.string()});
  for (const auto& bad :
       {"--receive-pack=touch " + marker.string(), std::string("+main"), std::string("a..b")}) {
    auto r = push(bad);
    EXPECT_FALSE(r) << bad;
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(project_.git({"ls-remote", origin_.string()}), before);
}

TEST_F(PushTest, CredentialsInTheRemoteUrlAreNotShown) {
  // Pushes go to the bare repository; the fetch URL that is shown carries a token.
  project_.git({"remote", "set-url", "--push", "origin", origin_.string()});
  project_.git({"remote", "set-url", "origin", "https://user:s3cr3t@github.com/owner/repo.git"});
  auto r = push("main");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["remoteUrl"], "https://github.com/owner/repo");

  project_.git({"remote", "set-url", "--push", "origin", "https://user:s3cr3t@127.0.0.1:9/r.git"});
  r = push("main");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE((*r)["success"]);
  EXPECT_EQ(r->dump().find("s3cr3t"), std::string::npos) << r->dump();
}

}  // namespace
}  // namespace velquist::git
