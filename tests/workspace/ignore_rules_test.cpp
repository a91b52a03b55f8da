// Git's wildcard matching and one ignore file's rules, on the patterns the generated tree does
// not reach.
#include "workspace/ignore_rules.h"

#include <gtest/gtest.h>

namespace velquist::workspace {
namespace {

// Two tables drive these tests. The first hands pattern and text pairs straight to wildmatch; the
// second parses one ignore text into rules and asks match about one path after another. Since
// match takes the file name beside the relative path, the loop cuts the name out itself. The
// result has three values, so a path that no rule touches stays distinct from one that a negated
// rule brings back.
TEST(Wildmatch, FollowsGitsPathnameRules) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*.txt", "a.txt", true}, {"*.txt", "d/a.txt", false},
      {"a?c", "abc", true},     {"a?c", "a/c", false},
      {"**/foo", "foo", true},  {"**/foo", "a/b/foo", true},
      {"a/**/b", "a/b", true},  {"a/**/b", "a/x/y/b", true},
      {"a/**", "a/x/y", true},  {"a/**", "a", false},
      {"a**b", "a/b", false},   {"a**b", "axxb", true},
      {"[a-c]x", "bx", true},   {"[!a-c]x", "bx", false},
      {"[^a-c]x", "dx", true},  {"[]]x", "]x", true},
      {"\\*x", "*x", true},     {"\\*x", "ax", false},
      {"[abc", "[abc", true},   {"*", "", true},
      {"d/*", "d/e/f", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wildmatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(IgnoreRules, LastMatchDecidesAndShapesAreRespected) {
  const auto rules = IgnoreRules::parse(
      "# comment\n\n*.o\n!keep.o\n/root-only\ndocs/*.md\nbuild/\n\\#hash\n\\!bang\nspace\\ \r\nsub/deep/\n");
  const struct {
    const char* rel;
    bool dir;
    IgnoreMatch expected;
  } cases[] = {
      {"x.o", false, IgnoreMatch::Ignore},       {"a/b/x.o", false, IgnoreMatch::Ignore},
      {"keep.o", false, IgnoreMatch::Include},   {"root-only", false, IgnoreMatch::Ignore},
      {"a/root-only", false, IgnoreMatch::None}, {"docs/x.md", false, IgnoreMatch::Ignore},
      {"a/docs/x.md", false, IgnoreMatch::None}, {"build", true, IgnoreMatch::Ignore},
      {"build", false, IgnoreMatch::None},       {"#hash", false, IgnoreMatch::Ignore},
      {"!bang", false, IgnoreMatch::Ignore},     {"space ", false, IgnoreMatch::Ignore},
      {"sub/deep", true, IgnoreMatch::Ignore},   {"x/sub/deep", true, IgnoreMatch::None},
      {"comment", false, IgnoreMatch::None},
  };
  for (const auto& c : cases) {
    const std::string_view rel = c.rel;
    // For a/docs/x.md the last slash is at 6, so the name is x.md; a path without a slash is its
    // own name.
    const auto slash = rel.rfind('/');
    const auto name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    EXPECT_EQ(rules.match(rel, name, c.dir), c.expected) << c.rel;
  }
}

}  // namespace
}  // namespace velquist::workspace
