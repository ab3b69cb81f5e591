// The journal of the shipped commands: a run's journal holds exactly the
// transitions its alarm system made, in order, between its start and its
// stop; `mainpicture alarms` reads it back in every format; and a panel
// killed during an alarm storm leaves a journal that opens cleanly with all
// but its last second.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "BundledProject.h"
#include "ChildProcess.h"
#include "Files.h"
#include "MqttBroker.h"
#include "alarms/AlarmSystem.h"
#include "app/AlarmsCommand.h"
#include "host/Host.h"
#include "host/WallClock.h"
#include "journal/Format.h"
#include "journal/Store.h"
#include "link/Simulator.h"

namespace q42 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::TempDir;

struct Recorder final : alarms::TransitionSink {
  std::vector<alarms::Transition> seen;
  void OnTransition(const alarms::Transition& t) override { seen.push_back(t); }
};

std::vector<journal::Entry> All(const fs::path& file) {
  auto store = journal::ReadSqlite(file.string());
  journal::Filter f;
  f.limit = journal::kMaxLimit;
  return store->Entries(f);
}

#ifdef Q42_MAINPICTURE
// Whether the journal holds `starts` runs and an alarm of the last one, within 30 s.
bool WritingAlarms(const fs::path& file, int starts) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    try {
      const std::vector<journal::Entry> entries = All(file);
      const auto start = std::find_if(entries.rbegin(), entries.rend(),
                                      [](const auto& e) { return e.kind == journal::Kind::Start; });
      const auto n = std::count_if(entries.begin(), entries.end(),
                                   [](const auto& e) { return e.kind == journal::Kind::Start; });
      if (n == starts && start != entries.rbegin()) return true;
    } catch (const std::exception&) {
      // not there yet, or being made
    }
  }
  return false;
}

TEST(JournalRun, HoldsExactlyTheTransitionsTheRunMade) {
  TempDir out;
  testing::ChildProcess run({Q42_MAINPICTURE, "run", "--headless", "--duration", "20m", "--seed", "3",
                             "--quiet", "--project", Q42_BUILD_PROJECT_DIR, "--out", out.path.string()},
                            (out.path / "log").string());
  ASSERT_EQ(run.Wait(120s), 0) << testing::ReadFile(out.path / "log");

  // The same machine here, with a sink of the alarm system's own.
  testing::BundledCopy copy;
  host::HostOptions ho;
  ho.project = copy.dir();
  ho.reporterLog = copy.dir() / "reports.log";
  host::Host host(std::move(ho));
  host.SetLogging(false);
  host.Create();
  host.Show();
  link::Simulator simulator(host, link::SimulatorOptionsFor(host.Control(), 3));
  alarms::AlarmOptions ao;
  ao.config = alarms::LoadConfig(copy.dir()).config;
  ao.driveHeader = false;
  alarms::AlarmSystem system(host, ao);
  Recorder recorder;
  for (const alarms::Alarm& a : system.Current())
    recorder.seen.push_back(
        {a.since_ms, a.machine, a.number, alarms::State::Normal, a.state, a.priority, a.help, ""});
  system.AddSink(&recorder);
  while (host.Now() < 20 * 60'000) {
    simulator.Step(host.Now() + 100);
    host.Advance(100);
  }
  ASSERT_GT(recorder.seen.size(), 20u);

  const std::vector<journal::Entry> entries = All(out.path / "journal.sqlite");
  ASSERT_EQ(entries.size(), recorder.seen.size() + 2);
  EXPECT_EQ(entries.front().kind, journal::Kind::Start);
  EXPECT_EQ(entries.front().timeMs, alarms::kSimulatedEpochMs);
  EXPECT_EQ(entries.back().kind, journal::Kind::Stop);
  EXPECT_EQ(entries.back().timeMs, alarms::kSimulatedEpochMs + 20 * 60'000);
  for (size_t i = 0; i < recorder.seen.size(); ++i) {
    const alarms::Transition& t = recorder.seen[i];
    const journal::Entry& e = entries[i + 1];
    ASSERT_EQ(std::tie(e.timeMs, e.machine, e.number, e.priority, e.help, e.by),
              std::tie(t.time_ms, t.machine, t.number, t.priority, t.help, t.by))
        << "transition " << i;
    EXPECT_EQ(static_cast<int>(e.from), static_cast<int>(t.from)) << "transition " << i;
    EXPECT_EQ(static_cast<int>(e.to), static_cast<int>(t.to)) << "transition " << i;
  }

  // Read back by the command, in each format, and narrowed.
  const auto alarmsCommand = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {Q42_MAINPICTURE, "alarms", "--data", out.path.string()});
    const fs::path log = out.path / "alarms.out";
    fs::remove(log);
    testing::ChildProcess p(args, log.string());
    EXPECT_EQ(p.Wait(30s), 0);
    return testing::ReadFile(log);
  };
  const auto json = nlohmann::json::parse(alarmsCommand({"--format", "json"}));
  ASSERT_EQ(json.size(), entries.size());
  EXPECT_EQ(json[1]["to"], "active_unacked");
  EXPECT_EQ(json[1]["time_ms"], entries[1].timeMs);
  const std::string csv = alarmsCommand({"--format", "csv", "--number", std::to_string(entries[1].number)});
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n') - 1,
            std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
              return e.number == entries[1].number && e.kind == journal::Kind::Alarm;
            }));
  const std::string firstMinute =
      alarmsCommand({"--since", "2024-01-01T00:00:00Z", "--until", "2024-01-01T00:01:00Z"});
  EXPECT_EQ(std::count(firstMinute.begin(), firstMinute.end(), '\n'),
            std::count_if(entries.begin(), entries.end(),
                          [](const auto& e) { return e.timeMs < alarms::kSimulatedEpochMs + 60'000; }));
  const auto top = nlohmann::json::parse(alarmsCommand({"--top", "3", "--format", "json"}));
  ASSERT_EQ(top["by_count"].size(), 3u);
  EXPECT_GE(top["by_count"][0]["count"], top["by_count"][1]["count"]);
  EXPECT_GE(top["by_active_time"][0]["active_ms"], top["by_active_time"][2]["active_ms"]);
}

// 30 times: a panel on a machine whose every warning comes and goes every
// 100 ms, killed at a random moment. The file always opens cleanly, every
// run's transitions follow on from each other without a hole, and the last
// one written is less than two seconds older than the kill.
TEST(JournalRun, AKilledPanelLeavesACleanJournalWithAllButItsLastSeconds) {
  // The writer holds back a quarter of a second; the rest is a loaded machine's (or a sanitizer
  // build's) delay before the storm's transitions reach it.
  constexpr int64_t kHeldBackMs = 2000;
  testing::MqttBroker broker;
  ASSERT_TRUE(broker.Start());
  TempDir dir;
  const std::string url = broker.Url("storm");
  testing::ChildProcess machine({Q42_MAINPICTURE, "simulate", "--link", url, "--alarm-storm", "100",
                                 "--project", Q42_BUILD_PROJECT_DIR},
                                (dir.path / "machine.log").string());
  const fs::path data = dir.path / "data", file = data / "journal.sqlite";
  std::mt19937 rng(20261226);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::ChildProcess panel({Q42_MAINPICTURE, "run", "--headless", "--link", url, "--duration", "1h",
                                 "--quiet", "--project", Q42_BUILD_PROJECT_DIR, "--data", data.string(),
                                 "--out", (dir.path / ("out" + std::to_string(round))).string()},
                                (dir.path / "panel.log").string());
    // The bound is on what the writer holds back, not on how long a loaded machine takes to start
    // the panel: the clock for the kill starts once this run has written an alarm.
    ASSERT_TRUE(WritingAlarms(file, round + 1)) << testing::ReadFile(dir.path / "panel.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 2000));
    const int64_t killedAt = host::SystemMs();
    panel.Kill();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
    sqlite3_finalize(s);
    sqlite3_close(db);

    const std::vector<journal::Entry> entries = All(file);
    ASSERT_FALSE(entries.empty());
    EXPECT_GE(entries.back().timeMs, killedAt - kHeldBackMs) << testing::ReadFile(dir.path / "panel.log");
    int starts = 0;
    std::map<std::pair<int, int>, journal::AlarmState> state;
    for (size_t i = 0; i < entries.size(); ++i) {
      const journal::Entry& e = entries[i];
      if (e.kind == journal::Kind::Start) {
        ++starts;
        state.clear();  // a new panel, a new alarm system
      } else if (e.kind == journal::Kind::Alarm) {
        auto [it, fresh] = state.try_emplace({e.machine, e.number}, journal::AlarmState::Normal);
        ASSERT_EQ(e.from, it->second) << "entry " << i << ": warning " << e.number << " after a hole";
        it->second = e.to;
      }
    }
    EXPECT_EQ(starts, round + 1);
  }
}
#endif

TEST(JournalRun, TimesAsTheCommandTakesThem) {
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t now = 1'767'225'600'000;  // 2026-01-01 00:00 UTC
  const struct {
    const char* text;
    int64_t ms;  // -1: refused
  } cases[] = {
      {"2026-03-01", 1'772'323'200'000},
      {"2026-03-01 14:30", 1'772'375'400'000},
      {"2026-03-01T14:30:05.5Z", 1'772'375'405'500},
      {"@1234", 1234},
      {"now", now},
      {"24h", now - 86'400'000},
      {"7d", now - 7 * 86'400'000LL},
      {"90m", now - 5'400'000},
      {"2026-13-01", -1},
      {"2026-03-01 25:00", -1},
      {"yesterday", -1},
      {"@", -1},
      {"2026-03-01X", -1},
  };
  for (const auto& c : cases) {
    if (c.ms < 0) {
      EXPECT_THROW(app::ParseJournalTime(c.text, now), std::invalid_argument) << c.text;
    } else {
      EXPECT_EQ(app::ParseJournalTime(c.text, now), c.ms) << c.text;
    }
  }
  EXPECT_EQ(journal::TimeText(1'772'375'405'500, true), "2026-03-01T14:30:05.500Z");
  EXPECT_EQ(journal::TimeText(1'772'375'405'500, false), "2026-03-01 14:30:05.500");
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace q42
