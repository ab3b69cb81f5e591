// The picture's design: elements, positions, arrays with their bounds.
#include "control/Design.h"

#include <gtest/gtest.h>

#include "control/MainPicture.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using testing::CountLog;
using testing::TestProject;

// Checks element positions, visibility and array bounds on a control from CreateExtraControl, read
// without Create or Show, so the values are those set before start-up. The last test instead takes
// a host through Create, Show, warnings, elapsed time, keys, a resize and Terminate, then searches
// its log for writes to elements that must stay untouched.
TEST(DesignTest, WarningBoxesAreNumberedFromTheRight) {
  TestProject project;
  auto host = project.MakeHost();
  MainPicture& c = host->CreateExtraControl();
  // Each box lies one width further left: 16680 - 1260 = 15420, down to 10380 for box 6. The boxes
  // count from 1, this array from 0.
  const float lefts[] = {16680, 15420, 14160, 12900, 11640, 10380};
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(c.WarnungQ42(i)->Left(), lefts[i - 1]) << i;
    EXPECT_EQ(c.WarnungQ42(i)->Width(), 1260);
  }
  EXPECT_EQ(c.Vorlaufende->Left(), 17940);
  EXPECT_EQ(c.NotAus->Left(), 8820);
  EXPECT_TRUE(c.Timer->Enabled());
}

TEST(DesignTest, HiddenElementsAndArrayBounds) {
  TestProject project;
  auto host = project.MakeHost();
  MainPicture& c = host->CreateExtraControl();
  EXPECT_FALSE(c.WarnungTextQ42(1)->Visible());
  EXPECT_FALSE(c.Countdown(1)->Visible());
  EXPECT_FALSE(c.CountdownSymbol(1)->Visible());
  EXPECT_FALSE(c.FolieLi->Visible());
  EXPECT_FALSE(c.Etikette(2)->Visible());
  EXPECT_TRUE(c.Faden->Visible());
  try {
    c.Countdown(2);
    ADD_FAILURE() << "Countdown(2) exists";
  } catch (const Fault& f) {
    // The number is compared too, so a Fault of another kind also fails the test.
    EXPECT_EQ(f.number, kSubscriptOutOfRange);
  }
}

TEST(DesignTest, NoHandlerTouchesThePseudoElements) {
  TestProject project;
  project.Bool("parameter<.liniendisplay>", true);
  project.Long("parameter<.markenwechcountdown_1>", 100);
  project.Long("Ch1.Q42_T_zyk_mw_wr<.mQ42_host_bm_sv>", 5000);
  project.Long("Ch1.Q42_T_zyk_mw_rd<.mQ42_plc_bm_pp>", 4950);
  auto host = project.MakeHost();
  host->Create();
  host->Show();
  // The values are bit patterns: -1 sets all sixteen bits, 127 the lowest seven, so many warnings
  // are active at once.
  host->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_01>", Variant::Int(-1));
  host->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_05>", Variant::Int(127));
  host->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_06>", Variant::Int(9));
  host->HeaderPresent();
  host->Advance(5000);
  host->Key(1);
  host->Key(2);
  host->Key(6);
  host->Resize(1, 1);
  host->Terminate();
  for (const char* e : {"PseudoFill", "PseudoBild(1)", "PseudoBild(2)", "PseudoBild(3)", "VWLanguage"})
    EXPECT_EQ(CountLog(*host, "set", {{"element", e}}), 0) << e;
  // ...while the countdown was shown, so the cycle did run.
  EXPECT_TRUE(host->Control()->CountdownSymbol(1)->Visible());
}

}  // namespace
}  // namespace q42
