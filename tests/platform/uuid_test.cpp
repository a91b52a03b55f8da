/*
 * Checks that uuid_v4 returns lower-case text with version digit 4 and a variant digit of 8, 9, a
 * or b, and that ten thousand ids all differ.
 */
#include "platform/uuid.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <unordered_set>

namespace velquist::platform {
namespace {

TEST(UuidV4, HasTheVersionAndVariantAndIsUnique) {
  const RE2 shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::unordered_set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    auto id = uuid_v4();
    ASSERT_TRUE(RE2::FullMatch(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 10000u);
}

}  // namespace
}  // namespace velquist::platform
