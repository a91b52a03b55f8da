// Names are matched exactly; an unknown name is not handled and its reply is never touched.
#include "allocation_counter.h"
#include "dispatch_support.h"

namespace velquist::app::testing {
namespace {

TEST(LookupAllocation, FindingOrMissingANameAllocatesNothing) {
  // The names are gathered before counting starts, because growing this vector allocates. The
  // misses are views of literals and need no memory of their own.
  std::vector<std::string_view> names;
  for (const auto& row : command_table()) names.push_back(row.name);
  const std::string_view misses[] = {"", "git_pull_maim", "Git_pull_main", "checkpoint_unregister_worktreeX",
                                     "x"};
  velquist::testing::g_allocations = 0;
  velquist::testing::g_counting_allocations = true;
  int found = 0;
  for (auto name : names) found += is_command(name);
  for (auto name : misses) found += is_command(name);
  // Counting stops before the checks, so that whatever the test framework allocates is left out.
  velquist::testing::g_counting_allocations = false;
  // A hit adds 1 and a miss adds 0, so 100 table names and five misses must give exactly 100.
  EXPECT_EQ(found, 100);
  EXPECT_EQ(velquist::testing::g_allocations.load(), 0);
}

using LookupTest = DispatchTest;

TEST_F(LookupTest, NearMissesAreUnknownAndLeaveTheReplyUntouched) {
  // As long as "checkpoint_unregister_worktreeX" below, which is a 30-character name plus one
  // byte.
  const std::string too_long(31, 'a');
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"capital first letter", "Git_pull_main"},
      {"trailing blank", "git_pull_main "},
      {"leading blank", " git_pull_main"},
      {"hyphens", "git-pull-main"},
      {"empty", ""},
      {"31 characters", too_long},
      {"31 characters from a real prefix", "checkpoint_unregister_worktreeX"},
      {"7 characters", "pty_kil"},
      {"prefix of a command", "git_pull"},
      {"embedded NUL", std::string("git_pull_main\0", 14)},
      {"facility name", "plugin:sql|load"},
  };
  for (const auto& c : cases) {
    // Set by the reply. It must still be false after the refusal, because the sender of an unknown
    // name keeps the duty to answer it.
    bool touched = false;
    EXPECT_FALSE(dispatcher_.dispatch_command(
        CommandCall{c.name, Json::parse(R"({"projectPath":"/tmp"})"), [&](Result<Json>) { touched = true; }}))
        << c.what;
    EXPECT_FALSE(is_command(c.name)) << c.what;
    EXPECT_EQ(find_command(c.name), nullptr) << c.what;
    EXPECT_FALSE(touched) << c.what;
  }
}

TEST_F(LookupTest, EveryTableNameIsACommandAndOnlyThatExactText) {
  for (const auto& row : command_table()) {
    std::string name(row.name);
    EXPECT_TRUE(is_command(name));
    // back() on an empty string is undefined, so the test has to stop here first.
    ASSERT_FALSE(name.empty());
    std::string changed = name;
    changed.back() ^= 0x20;  // flip case of the last byte (or turn '_' into DEL)
    EXPECT_FALSE(is_command(changed)) << changed;
  }
}

}  // namespace
}  // namespace velquist::app::testing
