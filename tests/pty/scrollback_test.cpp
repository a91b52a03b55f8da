#include "pty/scrollback.h"

#include <gtest/gtest.h>

#include <string>

namespace velquist::pty {
namespace {

TEST(Scrollback, KeepsTheNewestBytesWithinItsLimitAndCountsThemAll) {
  Scrollback kept(8);
  EXPECT_EQ(kept.snapshot().bytes, "");
  kept.append("abc");
  kept.append("");
  kept.append("defgh");
  EXPECT_EQ(kept.snapshot().bytes, "abcdefgh");
  for (char c : std::string("ijklmnopqrstuvwxyz")) kept.append(std::string(1, c));
  auto snap = kept.snapshot();
  EXPECT_EQ(snap.bytes, "stuvwxyz");
  EXPECT_EQ(snap.end, 26u);
  kept.append("0123456789");  // larger than the limit on its own
  snap = kept.snapshot();
  EXPECT_EQ(snap.bytes, "23456789");
  EXPECT_EQ(snap.end, 36u);
}

}  // namespace
}  // namespace velquist::pty
