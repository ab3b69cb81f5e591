// What every journal store must do, checked the same way on SQLite and PostgreSQL.
#pragma once

// Options are given by name, the rest left at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "journal/Journal.h"
#include "journal/Store.h"

namespace q42::testing {

using journal::AlarmState;
using journal::Entry;
using journal::Kind;
using StoreMaker = std::function<std::unique_ptr<journal::Store>()>;

// Builds one alarm transition. Priority and help id are worked out from the number, so they stay
// the same through all transitions of one alarm: number 7 gives priority 7 % 3 + 1 = 2 and help
// 1007.
inline Entry AlarmEntry(int64_t t, const std::string& panel, int machine, int number, AlarmState from,
                        AlarmState to, std::string by = {}) {
  Entry e;
  e.timeMs = t;
  e.kind = Kind::Alarm;
  e.panel = panel;
  e.machine = machine;
  e.number = number;
  e.from = from;
  e.to = to;
  e.priority = number % 3 + 1;
  e.help = 1000 + number;
  e.by = std::move(by);
  return e;
}

// Random comings and goings of a few alarms over `days` days from `startMs`,
// each of them passing midnight now and then, some left active at the end.
inline std::vector<Entry> RandomTransitions(uint32_t seed, int64_t startMs, int days, int count) {
  // A fixed seed gives the same entries on each run, so a failing index can be reproduced. Adding,
  // dropping or reordering a draw from rng changes everything after it.
  std::mt19937 rng(seed);
  std::map<std::tuple<std::string, int, int>, AlarmState> state;
  std::vector<Entry> out;
  int64_t t = startMs;
  // The mean gap between entries: 20 days and 4000 entries give 432,000 ms. It must not come out
  // as 0, as the remainder below divides by twice this value.
  const int64_t step = days * journal::kDayMs / count;
  for (int i = 0; i < count; ++i) {
    // Adds at least 1 ms and at most 2 * step, so times rise strictly and the entries cover
    // roughly the days asked for. Expected relies on that order.
    t += 1 + static_cast<int64_t>(rng() % static_cast<uint32_t>(2 * step));
    const std::string panel = rng() % 2 ? "L1" : "L2";
    const int machine = 1 + static_cast<int>(rng() % 2), number = 1 + static_cast<int>(rng() % 6);
    // Each panel, machine and number has a state of its own, 2 * 2 * 6 = 24 alarms in all. A key
    // met for the first time starts at the enum's zero value.
    AlarmState& s = state[{panel, machine, number}];
    AlarmState to = AlarmState::Normal;
    std::string by;
    switch (s) {
      case AlarmState::Normal: to = AlarmState::ActiveUnacked; break;
      case AlarmState::ActiveUnacked:
        // Half of these draws acknowledge the alarm while it is active, the others let it go
        // unacknowledged. Only the acknowledgement names who did it.
        to = rng() % 2 ? AlarmState::ActiveAcked : AlarmState::ReturnedUnacked;
        if (to == AlarmState::ActiveAcked) by = "panel";
        break;
      case AlarmState::ActiveAcked: to = AlarmState::Normal; break;
      case AlarmState::ReturnedUnacked:
        to = rng() % 2 ? AlarmState::Normal : AlarmState::ActiveUnacked;
        if (to == AlarmState::Normal) by = "browser";
        break;
    }
    // The entry takes the old state as its `from`, so it has to be made before s, a reference into
    // the map, is overwritten.
    out.push_back(AlarmEntry(t, panel, machine, number, s, to, by));
    s = to;
  }
  return out;
}

// The Pareto and the timeline worked out from the transitions themselves.
struct Reference {
  std::map<int, journal::ParetoRow> pareto;
  std::vector<journal::Episode> timeline;
};
// Pairs comings with goings into episodes first, then filters and clips them to the period. The
// entries must be in time order. Of the filter, only machine, panel and the two times are used.
inline Reference Expected(const std::vector<Entry>& entries, const journal::Filter& f, int64_t nowMs) {
  std::map<std::tuple<std::string, int, int>, std::pair<int64_t, int>> open;
  std::vector<journal::Episode> episodes;
  for (const Entry& e : entries) {
    if (e.kind != Kind::Alarm) continue;
    const auto key = std::make_tuple(e.panel, e.machine, e.number);
    // An alarm already open keeps its first start, so an acknowledgement while it is active does
    // not begin a second episode.
    if (journal::Active(e.to) && !open.count(key)) open[key] = {e.timeMs, e.priority};
    if (!journal::Active(e.to) && open.count(key)) {
      episodes.push_back({e.panel, e.machine, e.number, open[key].second, open[key].first, e.timeMs, false});
      open.erase(key);
    }
  }
  // Alarms that never went last until now, or have length zero when now lies before their start.
  for (const auto& [k, o] : open)
    episodes.push_back(
        {std::get<0>(k), std::get<1>(k), std::get<2>(k), o.second, o.first, std::max(nowMs, o.first), true});
  Reference r;
  for (const journal::Episode& e : episodes) {
    if ((f.machine && e.machine != *f.machine) || (!f.panel.empty() && e.panel != f.panel)) continue;
    const int64_t from = std::max(e.startMs, f.sinceMs), to = std::min(e.endMs, f.untilMs);
    // The period includes sinceMs but not untilMs. An episode counts only where it started, while
    // its time counts wherever it overlaps: one running from 50 to 150 adds 0 episodes and 50 ms
    // to the period 100 to 200.
    const bool came = e.startMs >= f.sinceMs && e.startMs < f.untilMs;
    if (came || to > from) {
      // Rows are keyed by number alone, so the same number on different panels and machines adds
      // up in one row.
      auto& row = r.pareto[e.number];
      row.number = e.number;
      row.episodes += came ? 1 : 0;
      row.activeMs += std::max<int64_t>(0, to - from);
    }
    if (to > from) {
      // Only the times are clipped. An alarm still active keeps its open flag even when the period
      // ends before now.
      journal::Episode c = e;
      c.startMs = from;
      c.endMs = to;
      r.timeline.push_back(c);
    }
  }
  // Clipping can give several episodes the same start, sinceMs, so the other fields settle the
  // order. Episodes of one alarm do not overlap, which makes the order unambiguous.
  std::sort(r.timeline.begin(), r.timeline.end(), [](const auto& a, const auto& b) {
    return std::tie(a.startMs, a.panel, a.machine, a.number) <
           std::tie(b.startMs, b.panel, b.machine, b.number);
  });
  return r;
}

// Every entry back, in order, field by field.
inline void CheckRoundTrip(const StoreMaker& make) {
  std::vector<Entry> entries = RandomTransitions(7, 1'700'000'000'000, 2, 300);
  Entry lost;
  // Shares its time with entries[10] and goes in right behind it, so the store has to keep the
  // order of adding for equal times. The detail puts quotes and non-ASCII text through the store.
  lost.timeMs = entries[10].timeMs;
  lost.kind = Kind::LinkLost;
  lost.panel = "L1";
  lost.detail = "mqtt://127.0.0.1:1883/q42: the broker refused the connection; 'quoted' \"and\" نص";
  entries.insert(entries.begin() + 11, lost);
  {
    // The journal is gone before a second store is opened below, so what is read back comes from
    // what was stored. `make` must therefore open the same place each time without clearing it.
    journal::Journal j(make(), {});
    for (const Entry& e : entries) j.Add(e);
    ASSERT_TRUE(j.Flush(120'000));  // a ceiling for a loaded machine, not a timing
    EXPECT_EQ(j.Stats().written, entries.size());
  }
  auto store = make();
  journal::Filter all;
  // The limit has to admit all 301 entries, or the size check below fails.
  all.limit = journal::kMaxLimit;
  const std::vector<Entry> back = store->Entries(all);
  ASSERT_EQ(back.size(), entries.size());
  EXPECT_EQ(store->Count(all), static_cast<int64_t>(entries.size()));
  for (size_t i = 0; i < back.size(); ++i) {
    const Entry &a = back[i], &b = entries[i];
    ASSERT_EQ(std::tie(a.timeMs, a.kind, a.panel, a.machine, a.number, a.from, a.to, a.priority, a.help, a.by,
                       a.detail),
              std::tie(b.timeMs, b.kind, b.panel, b.machine, b.number, b.from, b.to, b.priority, b.help, b.by,
                       b.detail))
        << "entry " << i;
  }
  // A page of the newest, filtered by machine and number.
  journal::Filter f;
  f.machine = 2;
  f.number = 3;
  f.newestFirst = true;
  f.limit = 5;
  f.offset = 2;
  std::vector<Entry> want;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->machine == 2 && it->number == 3 && it->kind == Kind::Alarm) want.push_back(*it);
  // Offset 2 and limit 5 done by hand. The seed must yield at least seven matches, since resize
  // would fill a shorter list with blank entries; one alarm in twelve matches on average, about 25
  // of 300.
  want.erase(want.begin(), want.begin() + 2);
  want.resize(5);
  const std::vector<Entry> page = store->Entries(f);
  ASSERT_EQ(page.size(), 5u);
  for (size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].timeMs, want[i].timeMs);
}

// The Pareto and the timeline of one period, against what the transitions say.
inline void CheckPeriod(journal::Store& store, const std::vector<Entry>& entries, const journal::Filter& f,
                        int64_t now) {
  const Reference want = Expected(entries, f, now);
  const std::vector<journal::ParetoRow> got = store.Pareto(f, now);
  ASSERT_EQ(got.size(), want.pareto.size());
  for (const journal::ParetoRow& r : got) {
    // Rows are looked up by number, so the order of the Pareto is not checked; that of the
    // timeline is, index by index.
    ASSERT_TRUE(want.pareto.count(r.number)) << r.number;
    EXPECT_EQ(r.episodes, want.pareto.at(r.number).episodes) << "warning " << r.number;
    EXPECT_EQ(r.activeMs, want.pareto.at(r.number).activeMs) << "warning " << r.number;
  }
  // Starts as true so that the store has to clear it. The 4000 transitions cannot make 100,000
  // episodes.
  bool truncated = true;
  const std::vector<journal::Episode> line = store.Timeline(f, now, 100'000, truncated);
  EXPECT_FALSE(truncated);
  ASSERT_EQ(line.size(), want.timeline.size());
  for (size_t i = 0; i < line.size(); ++i) {
    const auto &a = line[i], &b = want.timeline[i];
    EXPECT_EQ(std::tie(a.panel, a.machine, a.number, a.startMs, a.endMs, a.open, a.priority),
              std::tie(b.panel, b.machine, b.number, b.startMs, b.endMs, b.open, b.priority))
        << "episode " << i;
  }
}

// The Pareto and the timeline over periods that start and end at midnight,
// inside a day, across days, before and after everything, with open alarms.
inline void CheckParetoAndTimeline(const StoreMaker& make) {
  // The entries begin after 03:00 on day 19000, so a period starting at that day's midnight begins
  // before any of them.
  const int64_t day = journal::kDayMs, start = 19'000 * day + 3 * 3'600'000;
  const std::vector<Entry> entries = RandomTransitions(11, start, 20, 4000);
  {
    journal::Journal j(make(), {.maxBatch = 97, .days = 0});
    for (const Entry& e : entries) j.Add(e);
    ASSERT_TRUE(j.Flush(120'000));  // a ceiling for a loaded machine, not a timing
  }
  auto store = make();
  // One hour past the last entry, so open alarms end at now and not at the far limit of
  // "everything".
  const int64_t now = entries.back().timeMs + 3'600'000;
  struct Case {
    const char* name;
    int64_t since, until;
    std::optional<int> machine;
    std::string panel;
  };
  // Days 19005 to 19019 are exactly two weeks, as 19005 = 2715 * 7. "weeks and ragged days" holds
  // just one whole week, and "one panel" misses both midnights by 1 ms, so it holds no whole day.
  const Case cases[] = {
      {"everything", 0, INT64_MAX / 2, {}, ""},
      {"whole days", 19'001 * day, 19'004 * day, {}, ""},
      {"within one day", 19'002 * day + 1000, 19'002 * day + 7 * 3'600'000, {}, ""},
      {"across midnight", 19'001 * day + 20 * 3'600'000, 19'002 * day + 5 * 3'600'000, {}, ""},
      {"ragged edges", 19'000 * day + 12345, 19'004 * day + 999'999, {}, ""},
      {"up to now", now - day, now, {}, ""},
      {"one machine", 19'000 * day, 19'006 * day, 2, ""},
      {"whole weeks", 19'005 * day, 19'019 * day, {}, ""},  // day 19005 begins a week
      {"weeks and ragged days", 19'001 * day + 777, 19'017 * day + 3'600'000, {}, ""},
      {"weeks of one panel", 19'003 * day, 19'020 * day, {}, "L1"},
      {"one panel", 19'001 * day + 1, 19'003 * day - 1, {}, "L2"},
      {"before anything", 0, start - 1, {}, ""},
  };
  for (const Case& c : cases) {
    // A failed ASSERT leaves only CheckPeriod, so the remaining cases still run, and the name
    // tells which one failed.
    SCOPED_TRACE(c.name);
    journal::Filter f;
    f.sinceMs = c.since;
    f.untilMs = c.until;
    f.machine = c.machine;
    f.panel = c.panel;
    CheckPeriod(*store, entries, f, now);
  }
}

}  // namespace q42::testing
