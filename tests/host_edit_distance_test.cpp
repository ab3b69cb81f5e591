// The one distance behind every "did you mean": swaps, case, and the limit
// that must never turn a near name into a far one.
#include <gtest/gtest.h>

#include <string>

#include "host/EditDistance.h"

namespace {

using q42::host::EditDistance;

TEST(EditDistance, CountsEachKindOfEditOnceAndIgnoresCase) {
  struct Case {
    const char* a;
    const char* b;
    size_t distance;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "run", 3},
      {"layout", "layout", 0},
      {"LAYOUT", "layout", 0},      // case aside
      {"layot", "layout", 1},       // one left out
      {"layouts", "layout", 1},     // one too many
      {"lbyout", "layout", 1},      // one replaced
      {"lyaout", "layout", 1},      // neighbours swapped: one edit, not two
      {"Machnie1", "Machine1", 1},  // a swap in the middle
      {"http-viewrs", "http-viewers", 1},
      {"abc", "cab", 2},
      {"kitten", "sitting", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(EditDistance, ALimitAnswersExactlyUpToItAndOnePastItBeyond) {
  // Every pair, every limit: below the true distance the answer is limit + 1,
  // from it on the true distance, including a swap that reaches two rows back.
  const char* words[] = {"layout", "lyaout", "Machine1", "Machnie1", "F1", "F12", "run", "", "sitting"};
  for (const char* a : words) {
    for (const char* b : words) {
      const size_t exact = EditDistance(a, b);
      for (size_t limit = 0; limit <= exact + 1; ++limit) {
        EXPECT_EQ(EditDistance(a, b, limit), exact <= limit ? exact : limit + 1)
            << a << " / " << b << " limit " << limit;
      }
    }
  }
}

}  // namespace
