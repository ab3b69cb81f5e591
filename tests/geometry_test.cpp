// Screen geometry: the effective resolution, scale factors and element placement.
#include "services/Geometry.h"

#include <gtest/gtest.h>

#include "control/MainPicture.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using testing::CountLog;
using testing::Property;
using testing::TestProject;

TEST(GeometryTest, ResolutionAndFactorsFromThePanelSetting) {
  // The factors are the panel's size over the design size of 1280 x 1024: 800 gives 800 / 1280 =
  // 0.625 and 600 / 1024 = 0.5859375. Panels 1600 and 640 fall back to 1280 with factors of 1.
  struct Case {
    int panel;
    int aufloesung;
    float fx, fy;
  } cases[] = {
      {1280, 1280, 1, 1}, {1024, 1024, 0.8f, 0.75f}, {800, 800, 0.625f, 0.5859375f},
      {1600, 1280, 1, 1}, {640, 1280, 1, 1},         {1152, 1152, 0.9f, 0},  // no design height: kept
  };
  for (const Case& c : cases) {
    // Each case needs a module of its own: the 1152 row expects FaktorY to be still 0, which a
    // value left by an earlier case would hide.
    TestProject project;
    project.Int("parameter<.aufloesung>", c.panel);
    auto host = project.MakeHost();
    Module& m = host->module();
    HoleAufloesung(m, 1280);
    EXPECT_EQ(m.Aufloesung, c.aufloesung) << c.panel;
    EXPECT_EQ(m.AufloesungText, std::to_string(c.aufloesung));
    EXPECT_FLOAT_EQ(m.FaktorX, c.fx) << c.panel;
    EXPECT_FLOAT_EQ(m.FaktorY, c.fy) << c.panel;
    EXPECT_EQ(m.TwipsProPixelX, 15);
    EXPECT_EQ(CountLog(*host, "report"), 0);
  }
}

TEST(GeometryTest, UnreadableSettingKeepsTheDesignSizeAndOddWidthsReportDivisionByZero) {
  TestProject project;
  auto host = project.MakeHost();
  Module& m = host->module();
  // Fails only the first read of the setting, so the second HoleAufloesung below can read it
  // again.
  host->Faults().Add("read", {"parameter<.aufloesung>"}, 1);
  HoleAufloesung(m, 1280);
  EXPECT_EQ(m.Aufloesung, 1280);
  EXPECT_EQ(m.FaktorY, 1);
  EXPECT_EQ(CountLog(*host, "report", {{"procedure", "HoleAufloesung"}}), 1);
  host->ClearLog();
  host->SetVariable("parameter<.aufloesung>", Variant::Int(800));
  HoleAufloesung(m, 1000);  // a requested width without design height: 600 / 0
  EXPECT_EQ(CountLog(*host, "report", {{"procedure", "HoleAufloesung"}, {"number", "11"}}), 1);
  // The steps before the failing one keep their results: the width is taken over and FaktorX
  // becomes 800 / 1000. Only FaktorY stays at the 1 from the first call.
  EXPECT_EQ(m.Aufloesung, 800);
  EXPECT_FLOAT_EQ(m.FaktorX, 0.8f);
  EXPECT_EQ(m.FaktorY, 1);  // kept
}

TEST(GeometryTest, PosObjektScalesPresentValuesToWholePixels) {
  TestProject project;
  project.Int("parameter<.aufloesung>", 1024);
  auto host = project.MakeHost();
  Module& m = host->module();
  MainPicture& c = host->CreateExtraControl();
  // Must come before PosObjekt, which scales by the factors this call leaves in the module.
  HoleAufloesung(m, 1280);
  Label* label = c.P_Gut_Q42;
  label->SetHeight(1000);
  label->SetTop(20);
  label->SetLeft(8820);
  label->SetWidth(1560);
  label->SetFontSize(9);
  PosObjekt(m, label, 0, 0, 0, 0, true);
  // Heights and tops scale by 0.75, lefts and widths by 0.8, and the result drops to a multiple of
  // 15 twips. Left is 8820 x 0.8 = 7056, or 470.4 pixels, so 470 x 15 = 7050; width is 1248, so 83
  // x 15 = 1245.
  EXPECT_EQ(label->Height(), 750);
  EXPECT_EQ(label->Top(), 15);
  EXPECT_EQ(label->Left(), 7050);
  EXPECT_EQ(label->Width(), 1245);
  EXPECT_EQ(label->FontSize(), 8);  // 9 x 0.75 = 6, raised to the minimum
  // Given values are set unchanged.
  PosObjekt(m, label, 1215, 3, 10305, 15360, false);
  // The four numbers are passed as height, left, top and width. Left stays 3 although that is no
  // whole pixel, so given values are neither scaled nor snapped.
  EXPECT_EQ(label->Height(), 1215);
  EXPECT_EQ(label->Left(), 3);
  EXPECT_EQ(label->Top(), 10305);
  EXPECT_EQ(label->Width(), 15360);
  EXPECT_EQ(CountLog(*host, "report"), 0);
}

TEST(GeometryTest, PosObjektAtDesignWidthOnlyRoundsTheFont) {
  TestProject project;
  project.Bool("Ch-1.param_client<.arabisch>", true);
  auto host = project.MakeHost();
  Module& m = host->module();
  host->Create();
  MainPicture& c = *host->Control();
  // Start-up scaled the title: LSU + its rounded size, alignment mirrored.
  EXPECT_EQ(CStr(Property(*host, "Überschrift", "FontClass")), "LSU26");
  EXPECT_EQ(c.Überschrift->Alignment(), 3);
  c.P_Sch_Q42->SetFontSize(8.25f);
  // 1234 is no multiple of 15, so its staying the same shows that positions are not snapped at the
  // design width, while the font still goes from 8.25 to 8.
  c.P_Sch_Q42->SetTop(1234);
  PosObjekt(m, c.P_Sch_Q42, 0, 0, 0, 0, true);
  EXPECT_EQ(c.P_Sch_Q42->FontSize(), 8);
  EXPECT_EQ(c.P_Sch_Q42->Top(), 1234);
  // Right-to-left alignment: 1 becomes 4, other values stay; keep alignment never mirrors.
  struct Case {
    // Alignments 0, 1 and 2 move up by 3, while 4 stays as it is, so placing an element again does
    // not mirror it twice.
    int16_t before, after;
    bool keep;
  } cases[] = {{0, 3, false}, {1, 4, false}, {2, 5, false}, {4, 4, false}, {1, 1, true}};
  for (const Case& k : cases) {
    c.EinheitUProMin->SetAlignment(k.before);
    // The arguments after true are written out only to reach keep, the last one; the shorter calls
    // above leave them to their defaults.
    PosObjekt(m, c.EinheitUProMin, 0, 0, 0, 0, true, 8, 1280, 15, 15, k.keep);
    EXPECT_EQ(c.EinheitUProMin->Alignment(), k.after) << k.before;
  }
}

TEST(GeometryTest, KorrekturTwipPixSnapsToWholePixels) {
  TestProject project;
  auto host = project.MakeHost();
  Module& m = host->module();
  HoleAufloesung(m, 1280);
  // 1000 / 15 is 66.67 and the fraction is cut off, not rounded: 66 x 15 = 990. In the same way
  // 1260 is exactly 84 pixels and stays, and 14 is less than one pixel and gives 0.
  EXPECT_EQ(KorrekturTwipPix(m, 1000, true, 15, 15), 990);
  EXPECT_EQ(KorrekturTwipPix(m, 1260, true, 15, 15), 1260);
  EXPECT_EQ(KorrekturTwipPix(m, 14, false, 15, 15), 0);
  EXPECT_EQ(KorrekturTwipPix(m, 1000, true, 0, 15), 0);  // division by zero, reported
  // Only the call with a zero divisor has anything to report. It accounts for both reports,
  // because the procedure goes on after a failing step and a later step can fail too.
  EXPECT_EQ(CountLog(*host, "report", {{"procedure", "KorrekturTwipPix"}}), 2);
}

}  // namespace
}  // namespace q42
