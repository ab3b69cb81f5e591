// The host's fault plan: planned operations fail with the host's own numbers,
// and the sweep's count sees every operation.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/MainPicture.h"
#include "host/EventLog.h"
#include "host/Host.h"
#include "host/TextTables.h"
#include "services/MGlobal.h"
#include "tests/HostCore.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using namespace host_test;
using testing::TestProject;

// One row of the table: plan fills a fresh FaultPlan, and the calls are then checked in order
// against it. The letters in fails line up with the calls, so a row needs as many letters as
// calls.
struct PlanCase {
  const char* what;
  std::function<void(FaultPlan&)> plan;
  std::vector<std::vector<std::string>> calls;  // op, args...
  std::string fails;                            // per call: 'x' fails, '.' passes
};

TEST(FaultPlanTest, PlannedCallsFail) {
  // In the first row the count of 2 is used up only by calls that match: X fails, Y passes without
  // costing anything, X fails a second time, and the last two X calls pass.
  const PlanCase cases[] = {
      {"count 2 then stops",
       [](FaultPlan& p) { p.Add("read", {"X"}, 2); },
       {{"read", "X"}, {"read", "Y"}, {"read", "X"}, {"read", "X"}, {"read", "X"}},
       "x.x.."},
      {"every call",
       [](FaultPlan& p) { p.Add("showscreen", {"1101"}); },
       {{"showscreen", "1101"}, {"showscreen", "1102"}, {"showscreen", "1101"}, {"showscreen", "1101"}},
       "x.xx"},
      {"letter case",
       [](FaultPlan& p) {
         // The plan is spelled in other letter case than the calls on purpose. The set call with
         // the same two arguments still passes, because the operation has to match as well.
         p.Add("GET", {"notaus", "BACKCOLOR"});
       },
       {{"get", "NotAus", "BackColor"}, {"get", "NotAus", "Left"}, {"set", "NotAus", "BackColor"}},
       "x.."},
      {"umlauts",
       [](FaultPlan& p) {
         // The lower-case ü has to match the capital Ü, so folding ASCII letters alone would not
         // do. The plain U in the second call is a different letter and passes.
         p.Add("set", {"überschrift", "textkey"});
       },
       {{"set", "Überschrift", "TextKey"}, {"set", "Uberschrift", "TextKey"}},
       "x."},
      {"arguments as a prefix",
       [](FaultPlan& p) { p.Add("get", {"Faden"}); },
       {{"get", "Faden", "Left"}, {"get", "Faden", "FillColor"}, {"get", "FolieLi", "Left"}},
       "xx."},
      {"no arguments", [](FaultPlan& p) { p.Add("reporter", {}, 1); }, {{"reporter"}, {"reporter"}}, "x."},
      {"fail nth",
       [](FaultPlan& p) { p.FailNth(3); },
       {{"read", "a"}, {"write", "b"}, {"counts", "0", "1"}, {"read", "a"}},
       "..x."},
      {"cleared",
       [](FaultPlan& p) {
         // Either of these plans would fail the first read, the one through its empty argument
         // list and the other through its count of 1. Both calls pass only if Clear drops both.
         p.Add("read", {});
         p.FailNth(1);
         p.Clear();
       },
       {{"read", "a"}, {"read", "b"}},
       ".."},
  };
  for (const PlanCase& c : cases) {
    FaultPlan plan;
    c.plan(plan);
    std::string got;
    for (const auto& call : c.calls) {
      // A call may leave out one or both arguments; the missing ones are handed on as empty views,
      // which is how an operation without arguments such as reporter is checked.
      const std::string_view a = call.size() > 1 ? std::string_view(call[1]) : std::string_view();
      const std::string_view b = call.size() > 2 ? std::string_view(call[2]) : std::string_view();
      try {
        plan.Check(call[0], a, b);
        got += '.';
      } catch (const Fault&) {
        got += 'x';
      }
    }
    EXPECT_EQ(got, c.fails) << c.what;
    // Checks that pass count as much as those that fail: the first row gives 5, not 2. FailNth
    // relies on such a count.
    EXPECT_EQ(plan.Checks(), c.calls.size()) << c.what;
  }
}

// Each operation has its own number, and the description joins the operation and its arguments
// with blanks. For get and set the source is the component named in the first argument; the other
// rows have a fixed source.
TEST(FaultPlanTest, InjectedFaultsNameOperationAndComponent) {
  struct Case {
    std::vector<std::string> call;
    int32_t number;
    const char* description;
    const char* source;
  } cases[] = {
      {{"read", "Ch1.x"}, 1001, "Injected failure: read Ch1.x", "HmiRuntime"},
      {{"picture", "standard\\a.gif"}, 1003, "Injected failure: picture standard\\a.gif", "PictureLoader"},
      {{"counts", "1102", "0"}, 1006, "Injected failure: counts 1102 0", "ScreenService"},
      {{"get", "NotAus", "Left"}, 1007, "Injected failure: get NotAus Left", "NotAus"},
      {{"set", "Faden", "FillColor"}, 1008, "Injected failure: set Faden FillColor", "Faden"},
      {{"footer", "KeyColor", "3"}, 1009, "Injected failure: footer KeyColor 3", "Footer"},
      {{"reporter"}, 1010, "Injected failure: reporter", "ErrorReporter"},
      {{"screenservice"}, 1012, "Injected failure: screenservice", "ScreenService"},
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    // An empty argument list matches whatever arguments the call has, so the one check below is
    // sure to fail.
    plan.Add(c.call[0], {});
    Fault f = Caught([&] {
      plan.Check(c.call[0], c.call.size() > 1 ? c.call[1] : "", c.call.size() > 2 ? c.call[2] : "");
    });
    EXPECT_EQ(f.number, c.number) << c.description;
    EXPECT_EQ(f.description, c.description);
    EXPECT_EQ(f.source, c.source);
  }
}

TEST(FaultPlanTest, FailNthSweepsTheHostOperations) {
  // Every check of one start-up, failed in turn: the control goes on each time.
  TestProject project;
  // Declared outside the block so that the count outlives the host it was taken from; the sweep
  // then starts each run with a new host.
  uint64_t checks = 0;
  {
    auto host = project.MakeHost();
    host->Create();
    checks = host->Faults().Checks();
  }
  // The loop below steps by checks / 10, which would be 0 for fewer than 10 checks and never end.
  ASSERT_GT(checks, 10u);
  // The step spreads about ten runs over the start-up: with 57 checks it is 5, and n takes 1, 6,
  // 11 and so on up to 56.
  for (uint64_t n = 1; n <= checks; n += checks / 10) {
    auto host = project.MakeHost();
    host->Faults().FailNth(n);
    host->Create();
    // Shows that the run got as far as the n-th operation; otherwise nothing would have failed and
    // the run would prove nothing.
    EXPECT_GE(host->Faults().Checks(), n);
    EXPECT_NE(host->Control(), nullptr);
  }
}

// The sweep fails the n-th operation of a run counted with nothing planned: the
// quick paths taken then (log off, no plan) must count every operation the
// checked and logged paths count, or the sweep would miss the last ones.
TEST(FaultPlanTest, EveryOperationCountsWithNothingPlannedAsWithAPlanOrTheLog) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  host->Show();
  host->SetCounts(1102, 0, true, 1, 0);
  host->Tick();
  // Counts one timer cycle as the difference between two readings, since the plan's count runs on
  // from start-up. The handler is called directly, so simulated time does not move between the
  // three measurements.
  auto operationsOfACycle = [&] {
    const uint64_t before = host->Faults().Checks();
    host->Control()->Timer_Timer();
    return host->Faults().Checks() - before;
  };
  host->SetLogging(false);
  const uint64_t quiet = operationsOfACycle();
  host->SetLogging(true);
  const uint64_t logged = operationsOfACycle();
  host->SetLogging(false);
  // A plan that matches nothing the cycle does: the plan is no longer empty, yet no operation
  // fails and changes the path taken. The log is off again, so the plan is the only difference
  // from the quiet run.
  host->Faults().Add("nosuchoperation", {});
  const uint64_t planned = operationsOfACycle();
  // Without this the two equalities would also hold for a cycle that did nothing.
  EXPECT_GT(quiet, 5u);
  EXPECT_EQ(quiet, logged);
  EXPECT_EQ(quiet, planned);
}

}  // namespace
}  // namespace q42
