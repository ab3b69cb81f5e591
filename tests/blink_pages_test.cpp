// Warning pages before the first capture: a control that has not started up
// has WarnungEnde 0, and blink events keep (or put) it on page 0.
#include <gtest/gtest.h>

#include "control/MainPicture.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using testing::CountLog;
using testing::TestProject;

TEST(BlinkPagesTest, NoCaptureYetStaysOnFirstPage) {
  TestProject project;
  auto host = project.MakeHost();
  // Made, not started: no capture has run.
  MainPicture& c = host->CreateExtraControl();
  ASSERT_EQ(c.WarnungEnde, 0);
  for (uint8_t start : {0, 1, 10}) {
    c.WarnungSeite = start;
    for (int16_t state : {0, 1, 0}) {
      c.ImmerAn_Blink(state);
      EXPECT_EQ(c.WarnungSeite, 0) << "from page " << int{start} << ", state " << state;
    }
  }
  EXPECT_EQ(CountLog(*host, "report"), 0);
}

}  // namespace
}  // namespace q42
