// The host's simulated time: ticks and blinks in time order, a stopped timer.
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

// Ticks and blinks as the control's elements receive them, with their time.
struct Clock {
  explicit Clock(Host& h) : host(h) {
    MainPicture& c = *h.Control();
    c.Timer->SetTickHandler([this] { events.push_back(std::to_string(host.Now()) + " tick"); });
    c.ImmerAn->SetBlinkHandler(
        [this](int16_t s) { events.push_back(std::to_string(host.Now()) + " blink " + std::to_string(s)); });
  }
  Host& host;
  std::vector<std::string> events;
};

TEST(HostClockTest, AdvanceDeliversTicksAndBlinksInTimeOrder) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  Clock clock(*host);
  host->Advance(3000);
  host->Advance(7000);
  std::vector<std::string> expected;
  int state = 1;
  for (int t = 500; t <= 10000; t += 500) {
    if (t % 1000 == 0) expected.push_back(std::to_string(t) + " tick");  // a tick first on a tie
    expected.push_back(std::to_string(t) + " blink " + std::to_string(state));
    state = 1 - state;
  }
  EXPECT_EQ(clock.events, expected);
  EXPECT_EQ(host->Now(), 10000);

  // Right away, and off the schedule.
  clock.events.clear();
  host->Tick(2);
  host->Blink(0, 2);
  EXPECT_EQ(clock.events,
            (std::vector<std::string>{"10000 tick", "10000 tick", "10000 blink 0", "10000 blink 0"}));
}

// NextDue names the moment of the next event: time up to just before it delivers nothing,
// the next millisecond delivers it; a stopped timer leaves the blink's.
TEST(HostClockTest, NextDueIsWhenTheNextTickOrBlinkFalls) {
  TestProject project;
  auto host = project.MakeHost();
  EXPECT_EQ(host->NextDue(), INT64_MAX) << "nothing falls due before the control is made";
  host->Create();
  Clock clock(*host);
  for (const int64_t step : {0, 237, 500, 1, 1262, 999}) {
    host->Advance(step);
    const int64_t due = host->NextDue();
    ASSERT_GT(due, host->Now()) << "after " << step;
    ASSERT_LE(due, host->Now() + 1000) << "after " << step << ": the timer ticks every second";
    clock.events.clear();
    host->Advance(due - host->Now() - 1);
    EXPECT_TRUE(clock.events.empty()) << "after " << step << ": " << clock.events.front();
    host->Advance(1);
    ASSERT_FALSE(clock.events.empty()) << "after " << step << ": nothing at " << due;
    EXPECT_EQ(clock.events.front().substr(0, clock.events.front().find(' ')), std::to_string(due));
  }
  host->Control()->Timer->SetEnabled(false);
  host->Advance(1);
  const int64_t due = host->NextDue();
  ASSERT_EQ((due - host->Now() + 499) / 500, 1) << "the blink, every 500 ms, is due within 500 ms";
  clock.events.clear();
  host->Advance(due - host->Now());
  ASSERT_EQ(clock.events.size(), 1u);
  EXPECT_NE(clock.events[0].find("blink"), std::string::npos) << clock.events[0];
}

TEST(HostClockTest, StoppedTimerDoesNotTick) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  Clock clock(*host);
  host->Control()->Timer->SetEnabled(false);
  host->Advance(4200);
  host->Tick(3);
  for (const std::string& e : clock.events) EXPECT_EQ(e.find("tick"), std::string::npos) << e;

  // Started again, the first tick comes one interval later.
  clock.events.clear();
  host->Control()->Timer->SetEnabled(true);
  host->Advance(1300);
  std::vector<std::string> ticks;
  for (const std::string& e : clock.events) {
    if (e.find("tick") != std::string::npos) ticks.push_back(e);
  }
  EXPECT_EQ(ticks, std::vector<std::string>{"5200 tick"});
}

TEST(HostClockTest, HandlerThatStopsTheTimerEndsTheTicks) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  int ticks = 0;
  Timer* timer = host->Control()->Timer;
  timer->SetTickHandler([&] {
    if (++ticks == 3) timer->SetEnabled(false);
  });
  host->Advance(10000);
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace q42
