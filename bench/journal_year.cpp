// A year of journal for 20 machines (about 10 million transitions), then the
// questions maintenance asks of it, timed: the Pareto of the warnings over the
// year, the last 30 days and the last 24 hours, and the 24-hour timeline.
//   journal_year_bench sqlite FILE        (made when it holds nothing yet)
//   journal_year_bench postgres           (a server of its own in a temporary folder)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Postgres.h"
#include "journal/Journal.h"
#include "journal/Store.h"

namespace {

using namespace q42::journal;
using Clock = std::chrono::steady_clock;
// Together these give 20 * 96 * 5 * 365 = 3,504,000 episodes of three entries each, so 10,512,000
// entries in all and 28,800 a day.
constexpr int kPanels = 20, kWarnings = 96, kEpisodesPerDay = 5, kDays = 365;

// Five episodes a day of every warning of every machine: came, acknowledged, went.
void Fill(const std::function<std::unique_ptr<Store>()>& make, int64_t endMs) {
  JournalOptions o;
  // Must stay well above the 1,000,000 queued entries at which the day loop pauses: a day adds
  // 28,800 at once on top of that.
  o.maxQueue = 2'000'000;
  o.days = 0;
  o.batchMs = 50;
  Journal journal(make(), o);
  // The fixed seed makes each fill produce the same entries, so runs on different stores can be
  // compared.
  std::mt19937 rng(42);
  const auto t0 = Clock::now();
  // Whole days only: the division drops any part of a day from endMs, and the last day filled ends
  // at that midnight.
  const int64_t first = (endMs / kDayMs - kDays) * kDayMs;
  uint64_t n = 0;
  for (int day = 0; day < kDays; ++day) {
    std::vector<Entry> entries;
    const int64_t dayStart = first + day * kDayMs, slot = kDayMs / kEpisodesPerDay;
    for (int p = 1; p <= kPanels; ++p) {
      char panel[8];
      std::snprintf(panel, sizeof panel, "M%02d", p);
      for (int w = 1; w <= kWarnings; ++w) {
        for (int e = 0; e < kEpisodesPerDay; ++e) {
          // An episode starts in the first half of its 4.8 h slot and lasts at most about 31
          // minutes more, so it ends before the next slot. Episodes of one warning therefore never
          // overlap, and no entry spills into the next day.
          const int64_t come =
              dayStart + e * slot + static_cast<int64_t>(rng() % static_cast<uint32_t>(slot / 2));
          const int64_t ack = come + 1000 + rng() % 60'000, go = ack + 10'000 + rng() % 1'800'000;
          // One entry is reused for the three steps: push_back copies it, so only time, states and
          // by change between them. by is set for the acknowledgement alone and cleared again
          // after it.
          Entry x;
          x.kind = Kind::Alarm;
          x.panel = panel;
          x.machine = 1;
          x.number = w;
          // Spreads the warnings over priorities 1 to 4: warning 3 gets 4, warning 4 gets 1.
          x.priority = 1 + w % 4;
          x.help = w;
          x.timeMs = come, x.from = AlarmState::Normal, x.to = AlarmState::ActiveUnacked;
          entries.push_back(x);
          x.timeMs = ack, x.from = AlarmState::ActiveUnacked, x.to = AlarmState::ActiveAcked, x.by = "panel";
          entries.push_back(x);
          x.timeMs = go, x.from = AlarmState::ActiveAcked, x.to = AlarmState::Normal, x.by.clear();
          entries.push_back(x);
        }
      }
    }
    // The loops above run warning by warning, so a day is put in time order before it is queued.
    // As days don't overlap, the journal receives the whole year in order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.timeMs < b.timeMs; });
    for (Entry& e : entries) journal.Add(std::move(e));
    // Moving the elements out leaves the vector's size unchanged, so the count still holds here.
    n += entries.size();
    while (journal.Stats().queued > 1'000'000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (day % 30 == 29)
      std::fprintf(stderr, "day %d: %llu transitions, %.0f s\n", day + 1, static_cast<unsigned long long>(n),
                   std::chrono::duration<double>(Clock::now() - t0).count());
  }
  // Comes before the clock is read, so the rate also covers what was still queued after the last
  // day.
  journal.Flush(3'600'000);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("written: %llu transitions in %.0f s (%.0f a second, writer CPU %.0f s)\n",
              static_cast<unsigned long long>(n), s, static_cast<double>(n) / s, journal.WriterCpuSeconds());
}

// Runs the query 11 times; the odd count makes element 5 of the sorted times the true median, and
// a slow first run shows up only in the maximum.
void Time(const char* what, const std::function<size_t()>& query) {
  std::vector<double> ms;
  size_t rows = 0;
  for (int i = 0; i < 11; ++i) {
    const auto t0 = Clock::now();
    rows = query();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s median %7.1f ms, max %7.1f ms (%zu rows)\n", what, ms[ms.size() / 2], ms.back(), rows);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  // Declared before the stores, so it is destroyed after them and the server outlasts their
  // connections.
  std::unique_ptr<q42::testing::Postgres> server;
  std::function<std::unique_ptr<Store>()> make;
  if (kind == "sqlite" && argc > 2) {
    const std::string file = argv[2];
    // The path is captured by value because the local string ends with this branch, while make is
    // called later.
    make = [file] { return OpenSqlite(file); };
  } else if (kind == "postgres") {
    server = std::make_unique<q42::testing::Postgres>();
    std::string why;
    if (!server->Start(why)) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 2;
    }
    const std::string url = server->Url();
    make = [url] { return OpenPostgres(url); };
  } else {
    std::fprintf(stderr, "usage: journal_year_bench sqlite FILE | postgres\n");
    return 2;
  }
  // The year ends at a fixed time, so a kept file is asked the same questions.
  const int64_t end = 1'798'243'200'000;  // 2026-12-26 00:00 UTC
  {
    // This store lives only in this block, to check for entries; Fill opens its own through make.
    auto store = make();
    std::string error;
    if (store->Open(error) != Failure::None) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
    if (store->Count(Filter{}) == 0) Fill(make, end);
  }
  auto store = make();
  std::printf("%s: %lld entries, %.0f MB\n", kind.c_str(), static_cast<long long>(store->Count(Filter{})),
              static_cast<double>(store->Bytes()) / 1e6);
  // This is 20:59:58.766 UTC on the last day filled, so entries later that evening fall outside
  // the periods.
  const int64_t now = end - 3 * 3'600'000 - 1234;  // inside a day, so the periods have ragged edges
  const auto pareto = [&](int64_t span) {
    // span is copied because the returned query outlives this call; now and store belong to main
    // and can be referenced.
    return [&, span] {
      Filter f;
      f.sinceMs = now - span;
      f.untilMs = now;
      return store->Pareto(f, now).size();
    };
  };
  Time("Pareto, the year", pareto(365 * kDayMs));
  Time("Pareto, the last 30 days", pareto(30 * kDayMs));
  Time("Pareto, the last 24 hours", pareto(kDayMs));
  Time("timeline, the last 24 hours", [&] {
    Filter f;
    f.sinceMs = now - kDayMs;
    f.untilMs = now;
    bool truncated = false;
    return store->Timeline(f, now, 20'000, truncated).size();
  });
  Time("journal page, newest 100", [&] {
    Filter f;
    f.newestFirst = true;
    f.limit = 100;
    return store->Entries(f).size();
  });
  return 0;
}
