// The failure convention: a failing step is reported with the procedure's
// name and the procedure goes on; reports share one reporter per module.
#include <gtest/gtest.h>

#include "control/MainPicture.h"
#include "services/MGlobal.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using testing::CountLog;
using testing::TestProject;

TEST(FailureConventionTest, AFailingStepIsReportedAndTheNextStepRuns) {
  TestProject project;
  auto host = project.MakeHost();
  Procedure p(host->module(), "Probe");
  std::vector<int> ran;
  p.Step([&] { ran.push_back(1); });
  p.Step([&] { ran.push_back(2); });
  int16_t target = 7;
  p.Step([&] {
    target = CInt(Variant::Text("abc"));
    ran.push_back(3);
  });
  p.Step([&] { ran.push_back(4); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(target, 7);  // the failing assignment left its target
  EXPECT_EQ(CountLog(*host, "report"), 1);
  EXPECT_EQ(CountLog(*host, "report", {{"number", "13"}, {"procedure", "Probe"}, {"first", "true"}}), 1);
}

TEST(FailureConventionTest, AFailingTestEntersItsBranch) {
  TestProject project;
  auto host = project.MakeHost();
  Procedure p(host->module(), "Probe");
  bool entered = false;
  if (p.Test([]() -> bool { Raise(kSubscriptOutOfRange); })) entered = true;
  EXPECT_TRUE(entered);
  EXPECT_FALSE(p.Test([] { return false; }));
  EXPECT_EQ(CountLog(*host, "report", {{"number", "9"}}), 1);
}

TEST(FailureConventionTest, FirstReportCreatesTheReporterAndLaterOnesReuseIt) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  MainPicture& second = host->CreateExtraControl();
  host->ClearLog();
  ASSERT_EQ(host->module().MeldungsZaehler, 0);

  // One report from each control of the module: one reporter, one first flag.
  Variant null = Variant::Null(), none;
  host->Control()->PGutEmpfang_Q42_Change(null, none, 0, 0);
  second.PSchEmpfang_Q42_Change(null, none, 0, 0);
  EXPECT_EQ(CountLog(*host, "report", {{"procedure", "PGutEmpfang_Q42_Change"}, {"first", "true"}}), 1);
  EXPECT_EQ(CountLog(*host, "report", {{"procedure", "PSchEmpfang_Q42_Change"}, {"first", "false"}}), 1);
  EXPECT_EQ(host->module().MeldungsZaehler, 2);
}

TEST(FailureConventionTest, ReporterTroublesNeverEscape) {
  TestProject project;
  auto host = project.MakeHost();
  Module& m = host->module();

  // A reporter that cannot be created: the report is lost, nothing escapes.
  host->Faults().Add("reporter", {}, 1);
  ErrMessage(m, 5, "x", "y", "Probe");
  EXPECT_EQ(m.MeldungsZaehler, 0);
  EXPECT_EQ(CountLog(*host, "report"), 0);

  // The count saturates instead of overflowing.
  ErrMessage(m, 5, "x", "y", "Probe");
  m.MeldungsZaehler = 32767;
  ErrMessage(m, 5, "x", "y", "Probe");
  EXPECT_EQ(m.MeldungsZaehler, 32767);

  // After teardown released the reporter, the next report makes a new one and says so.
  host->Create();
  host->Terminate();
  EXPECT_EQ(CountLog(*host, "closeme"), 1);
  EXPECT_EQ(m.reporter, nullptr);
  host->ClearLog();
  ErrMessage(m, 6, "x", "y", "Probe");
  EXPECT_EQ(CountLog(*host, "report", {{"first", "true"}}), 1);
}

}  // namespace
}  // namespace q42

namespace q42 {
namespace {

TEST(FailureConventionTest, AReportingProjectDoesNotGrowTheHostWithoutEnd) {
  testing::TestProject project;
  auto host = project.MakeHost();
  host->SetLogging(false);
  for (int i = 1; i <= 2500; ++i) ErrMessage(host->module(), i, "x", "y", "Probe");
  EXPECT_EQ(host->ReportCount(), 2500u);
  EXPECT_LE(host->Reports().size(), 1000u);
  EXPECT_EQ(host->Reports().back().number, 2500);  // the latest are kept
  EXPECT_EQ(host->module().MeldungsZaehler, 2500);
}

}  // namespace
}  // namespace q42
