#include "pty/scrollback.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Appends of every size up to past the limit, from every starting place in the ring: the kept bytes
// are always the output's tail, however the appends fall across the ring's end.
TEST(Scrollback, KeptBytesAreTheTailOfTheOutputWhereverTheAppendsFall) {
  constexpr std::size_t kLimit = 7;
  for (std::size_t offset = 0; offset < kLimit; ++offset) {
    for (std::size_t size = 1; size <= 2 * kLimit + 1; ++size) {
      Scrollback kept(kLimit);
      std::string all;
      auto add = [&](std::size_t n) {
        std::string bytes;
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>('a' + (all.size() + i) % 26));
        kept.append(bytes);
        all += bytes;
      };
      add(offset);
      for (int round = 0; round < 3; ++round) {
        add(size);
        const auto snap = kept.snapshot();
        EXPECT_EQ(snap.bytes, all.substr(all.size() - std::min(all.size(), kLimit)))
            << "offset " << offset << ", size " << size << ", round " << round;
        EXPECT_EQ(snap.end, all.size());
      }
    }
  }
}

}  // namespace
}  // namespace velquist::pty
