// Which warning symbols blink: 6, 13, 14 and 18 go dark on every blink tick
// that turns the phase on and show again on the next; any other stays lit.
#include <gtest/gtest.h>

#include "control/MainPicture.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using testing::CountLog;
using testing::TestProject;

TEST(SymbolsBlinkTest, OnlyWarnings6And13And14And18Blink) {
  struct Case {
    int warning;
    bool blinks;
  } cases[] = {{6, true}, {13, true}, {14, true}, {18, true}, {17, false}, {7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("warning " + std::to_string(c.warning));
    TestProject project;
    // The warning alone, in slot 1.
    const int word = (c.warning - 1) / 16 + 1, bit = (c.warning - 1) % 16;
    project.Int("Ch1.Q42_T_warnung<.mQ42_warn_0" + std::to_string(word) + ">", 1 << bit);
    auto host = project.MakeHost();
    host->Create();
    MainPicture& m = *host->Control();
    char lit[40];
    std::snprintf(lit, sizeof lit, "standard\\warn_%02d_1280.bmp", c.warning);
    ASSERT_EQ(m.SymbolIst(1), c.warning);
    for (int tick = 0; tick < 2; ++tick) {
      host->ClearLog();
      host->Blink(1);  // phase on: a blinking symbol goes dark
      EXPECT_EQ(m.SymbolIst(1), c.blinks ? 0 : c.warning);
      EXPECT_EQ(CountLog(*host, "picture"), c.blinks ? 1 : 0);
      EXPECT_EQ(CountLog(*host, "picture", {{"name", "standard\\empty.gif"}}), c.blinks ? 1 : 0);
      host->ClearLog();
      host->Blink(0);  // phase off: lit again
      EXPECT_EQ(m.SymbolIst(1), c.warning);
      EXPECT_EQ(CountLog(*host, "picture"), c.blinks ? 1 : 0);
      EXPECT_EQ(CountLog(*host, "picture", {{"name", lit}}), c.blinks ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace q42
