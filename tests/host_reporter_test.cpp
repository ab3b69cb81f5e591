// The host's error reporter: its log file, written and closed, and the reports kept.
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

TEST(HostReporterTest, LogFileIsWrittenAndClosed) {
  TestProject project;
  auto host = project.MakeHost();
  const std::filesystem::path file = project.dir() / "reports.log";
  host->options().reporterLog = file;
  // Opens the file afresh on each call, so it sees only what has already been written out. A line
  // that is not valid JSON makes parse throw and fails the test.
  auto lines = [&] {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  };
  auto reporter = host->module().toolkit.CreateErrorReporter();
  // Captures the reporter variable by reference, so after the reassignment below the same lambda
  // reports through the new reporter.
  auto report = [&](double n, std::string d, std::string proc, bool first) {
    std::string s = "Q42_MainPicture";
    reporter->ErrMessage(n, d, s, proc, first);
  };
  EXPECT_FALSE(std::filesystem::exists(file));  // opened on the first report
  // Moves the host's clock before the first report; the last check expects that report to carry
  // 1500 ms.
  host->Advance(1500);
  report(13, "Type mismatch\tand a tab", "Timer_Timer", true);
  report(9, "Subscript out of range", "ImmerAn_Blink", false);
  auto before = lines();  // flushed line by line
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0]["number"], 13);
  // The tab must survive the round trip through one JSON line.
  EXPECT_EQ(before[0]["description"], "Type mismatch\tand a tab");
  EXPECT_EQ(before[0]["procedure"], "Timer_Timer");
  EXPECT_EQ(before[0]["first"], true);
  EXPECT_EQ(before[1]["source"], "Q42_MainPicture");

  // Closing and releasing the reporter must neither add a line nor lose the two already written.
  reporter->CloseMe();
  reporter.reset();
  EXPECT_EQ(lines().size(), 2u);
  // A reporter made again after teardown appends to the run's file.
  reporter = host->module().toolkit.CreateErrorReporter();
  report(6, "Overflow", "Timer_Timer", true);
  EXPECT_EQ(lines().size(), 3u);

  // The host's own list spans both reporters: two reports from the first and one from the second,
  // oldest first.
  ASSERT_EQ(host->Reports().size(), 3u);
  EXPECT_EQ(host->Reports().back().description, "Overflow");
  EXPECT_EQ(host->Reports().front().timeMs, 1500);
}

}  // namespace
}  // namespace q42
