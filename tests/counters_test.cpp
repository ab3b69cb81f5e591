// Production counters: good packs, rejects and speed shown as they change.
#include <gtest/gtest.h>

#include "control/MainPicture.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using testing::CountLog;
using testing::TestProject;

// Feeds values into a test host and reads the captions of two count labels and the speed label.
// Each test puts its start values into a TestProject before making a host from it; all but the
// design-caption test then call Create, which runs start-up. Later values arrive through
// SetVariable, and captions and logged reports are checked. Counts are expected as plain text, the
// speed multiplied by a factor fixed at start-up.
const char* kGut = "Ch1.Q42_T_zyk_allge<.mQ42_p_gut>";
const char* kSch = "Ch1.Q42_T_zyk_allge<.mQ42_p_sch>";
const char* kSpeed = "Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>";

TEST(CountersTest, LabelsBeforeAnyChange) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  MainPicture& c = *host->Control();
  EXPECT_EQ(c.P_Gut_Q42->Caption(), "0");
  EXPECT_EQ(c.P_Sch_Q42->Caption(), "0");
  // Start-up shows the present speed at once: 0 x factor 1.
  EXPECT_EQ(c.Drehzahl_Q42->Caption(), "0");
}

TEST(CountersTest, DesignCaptionsBeforeStartUp) {
  TestProject project;
  auto host = project.MakeHost();
  // Creation alone (no Initialize) leaves the design captions.
  MainPicture& c = host->CreateExtraControl();
  EXPECT_EQ(c.P_Gut_Q42->Caption(), "0");
  EXPECT_EQ(c.P_Sch_Q42->Caption(), "0");
  // "000" differs from the "0" that start-up computes, so it shows that no speed has been
  // calculated yet.
  EXPECT_EQ(c.Drehzahl_Q42->Caption(), "000");
}

TEST(CountersTest, CountsAreShownAsPlainText) {
  struct Case {
    Variant value;
    const char* caption;
  } cases[] = {
      {Variant::Long(0), "0"},       {Variant::Long(123456), "123456"}, {Variant::Int(-3), "-3"},
      {Variant::Double(2.5), "2.5"}, {Variant::Text("17"), "17"},
  };
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  MainPicture& c = *host->Control();
  for (const Case& k : cases) {
    host->SetVariable(kGut, k.value);
    host->SetVariable(kSch, k.value);
    EXPECT_EQ(c.P_Gut_Q42->Caption(), k.caption);
    EXPECT_EQ(c.P_Sch_Q42->Caption(), k.caption);
  }
  // The log is not cleared after Create, so this covers start-up and every row together.
  EXPECT_EQ(CountLog(*host, "report"), 0);
}

TEST(CountersTest, SpeedIsMultipliedByTheFactorOfStartUp) {
  // 300 x 300 = 90000 is beyond the 16-bit limit of 32767, so the product needs a wider type. An
  // empty Variant counts as 0.
  struct Case {
    int factor;
    Variant speed;
    const char* caption;
  } cases[] = {
      {2, Variant::Int(150), "300"}, {2, Variant::Double(12.5), "25"},  {3, Variant::Double(12.5), "37.5"},
      {0, Variant::Int(250), "0"},   {300, Variant::Int(300), "90000"}, {2, Variant(), "0"},
  };
  for (const Case& k : cases) {
    TestProject project;
    project.Int("parameter<.drehfak_1>", k.factor);
    auto host = project.MakeHost();
    host->Create();
    host->SetVariable(kSpeed, k.speed);
    EXPECT_EQ(host->Control()->Drehzahl_Q42->Caption(), k.caption) << k.factor;
    // The factor is read once: a later change of the parameter is not used.
    host->SetVariable("parameter<.drehfak_1>", Variant::Int(10));
    // The direct call works the caption out again from the same speed. Had the new factor 10 been
    // taken up, the first row would show 1500 instead of 300.
    Variant speed = k.speed, second;
    host->Control()->DrehzahlEmpfang_Q42_Change(speed, second, 0, 0);
    EXPECT_EQ(host->Control()->Drehzahl_Q42->Caption(), k.caption);
  }
}

TEST(CountersTest, SpeedShownBeforeItsFirstChange) {
  TestProject project;
  project.Int("parameter<.drehfak_1>", 2);
  // The speed is preset, not changed later, so start-up itself must show 2 x 140 = 280.
  project.Int(kSpeed, 140);
  auto host = project.MakeHost();
  host->Create();
  EXPECT_EQ(host->Control()->Drehzahl_Q42->Caption(), "280");
}

TEST(CountersTest, ANullValueLeavesTheLabelAndGivesOneReport) {
  struct Case {
    const char* variable;
    const char* procedure;
  } cases[] = {
      {kGut, "PGutEmpfang_Q42_Change"},
      {kSch, "PSchEmpfang_Q42_Change"},
      {kSpeed, "DrehzahlEmpfang_Q42_Change"},
  };
  for (const Case& k : cases) {
    TestProject project;
    project.Int("parameter<.drehfak_1>", 2);
    auto host = project.MakeHost();
    host->Create();
    host->SetVariable(k.variable, Variant::Int(21));
    // Reports logged up to here must not count, so that the total below belongs to the Null alone.
    host->ClearLog();
    host->SetVariable(k.variable, Variant::Null());
    EXPECT_EQ(CountLog(*host, "report"), 1) << k.variable;
    EXPECT_EQ(CountLog(*host, "report", {{"procedure", k.procedure}, {"number", "94"}}), 1);
    MainPicture& c = *host->Control();
    // These comparisons are between pointers, not texts; they work because the rows hold the
    // constants themselves, so a new row must do the same.
    std::string shown = k.variable == kGut   ? c.P_Gut_Q42->Caption()
                        : k.variable == kSch ? c.P_Sch_Q42->Caption()
                                             : c.Drehzahl_Q42->Caption();
    // The first value stays: 21 as a count, 2 x 21 = 42 as a speed.
    EXPECT_EQ(shown, k.variable == kSpeed ? "42" : "21");
    // The next change is shown normally.
    host->SetVariable(k.variable, Variant::Int(5));
    shown = k.variable == kGut   ? c.P_Gut_Q42->Caption()
            : k.variable == kSch ? c.P_Sch_Q42->Caption()
                                 : c.Drehzahl_Q42->Caption();
    EXPECT_EQ(shown, k.variable == kSpeed ? "10" : "5");
  }
}

}  // namespace
}  // namespace q42
