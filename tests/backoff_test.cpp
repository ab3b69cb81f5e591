// The pauses between attempts to reach a broker or controller again.
#include "link/Backoff.h"

#include <gtest/gtest.h>

namespace q42::link {
namespace {

TEST(Backoff, FirstAttemptAtOnceThenGrowingJitteredPausesUpToTheCap) {
  const struct {
    int64_t cap;
    int64_t longestFull;  // the pause that is reached and then kept, before jitter
  } cases[] = {{1000, 1000}, {300, 300}, {50, 50}, {60'000, 60'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    for (uint32_t seed = 0; seed < 20; ++seed) {
      Backoff b(c.cap, seed);
      EXPECT_EQ(b.Next(), 0) << "the first attempt after a loss waits";
      int64_t base = Backoff::kFirstPauseMs;
      for (int attempt = 0; attempt < 16; ++attempt) {
        const int64_t full = std::min(base, c.cap);
        const int64_t pause = b.Next();
        EXPECT_LE(pause, full) << "attempt " << attempt;
        EXPECT_GE(pause, full - full / 2) << "attempt " << attempt;
        base *= 2;
      }
      // Back to an attempt at once after the connection worked again.
      b.Reset();
      EXPECT_EQ(b.Next(), 0);
      EXPECT_LE(b.Next(), Backoff::kFirstPauseMs);
    }
  }
}

TEST(Backoff, PanelsThatLostTheSameBrokerDoNotAllKnockAtOnce) {
  // The same attempt of differently seeded panels spreads over its range.
  int64_t lowest = 1 << 30, highest = 0;
  for (uint32_t seed = 0; seed < 50; ++seed) {
    Backoff b(1000, seed);
    for (int i = 0; i < 5; ++i) b.Next();  // 0, 50, 100, 200, then 400
    const int64_t pause = b.Next();
    lowest = std::min(lowest, pause);
    highest = std::max(highest, pause);
  }
  EXPECT_GE(highest - lowest, 100) << lowest << " to " << highest;
}

}  // namespace
}  // namespace q42::link
