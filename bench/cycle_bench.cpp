// The status cycle and the blink cycle on the host, logging off. Timer_Timer is
// set against its floor: the same variable look-ups straight on the host's
// store, names made beforehand, so x_floor says what the cycle costs beyond
// the look-ups it cannot avoid. Over the grid of machines and rejects the cost
// is fitted against the host operations per run (BigO, RMS): linear growth,
// a flat ns_per_read. --benchmark_format=csv gives the table for a plot.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "control/MainPicture.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using testing::TestProject;

std::string Bez(int i) {
  return i == 1 ? "Q42" : "M" + std::to_string(i);
}

// A shown control with `machines` machines of `rejects` ejection positions, a
// line display, five screen counts and the countdown of machine 1 active (the
// others have threshold 0: the design has no countdown elements for them).
struct Cycle {
  TestProject project;
  std::unique_ptr<host::Host> host;
  std::vector<std::string> reads;  // what one run reads, in order
  int reports = 0;                 // reports in the runs counted
  int64_t operations = 0;          // host operations one run makes (reads, counts, footer, elements)

  Cycle(int machines, int rejects) {
    project.File("Parameter/Program.ini", "[Project]\nNumberOfRejects=" + std::to_string(rejects) + "\n");
    project.Int("parameter<.maschinenanzahl>", machines);
    project.Bool("parameter<.liniendisplay>", true);
    for (int i = 2; i <= machines; ++i) {
      for (int j = 1; j <= 31; ++j)
        project.Int("Ch1." + Bez(i) + "_T_auswurf<.m" + Bez(i) + "_ausw_statt_" + std::to_string(j) + ">", 0);
    }
    project.Long("parameter<.markenwechcountdown_1>", 100);
    project.Long("Ch1.Q42_T_zyk_mw_wr<.mQ42_host_bm_sv>", 5000);
    project.Long("Ch1.Q42_T_zyk_mw_rd<.mQ42_plc_bm_pp>", 4950);
    host = project.MakeHost();
    host->Create();
    host->Show();
    for (int screen : {1102, 2101, 2102, 2103}) host->SetCounts(screen, 0, true, 1, 0);
    host->SetCounts(0, 1, true, 4, 0);
    host->Tick();  // the first run writes the keys and shows the countdown

    host->ClearLog();
    const int runs = 10;
    const uint64_t before = host->Faults().Checks();
    for (int r = 0; r < runs; ++r) host->Control()->Timer_Timer();
    operations = static_cast<int64_t>(host->Faults().Checks() - before) / runs;
    for (const host::LogEntry& e : host->Log()) {
      if (e.kind == "report") ++reports;
      if (e.kind == "read" && static_cast<int>(reads.size()) < 10000) reads.push_back(CStr(*e.Find("name")));
    }
    reads.resize(reads.size() / runs);
    host->ClearLog();
    host->SetLogging(false);
  }
};

// The floor: the cycle's look-ups straight on the host's variable store.
struct Floor {
  const host::Host& host;
  const std::vector<std::string>& names;
  explicit Floor(const Cycle& c) : host(*c.host), names(c.reads) {}
  bool Run() const {
    bool any = false;
    for (const std::string& n : names) {
      const Variant& v = *host.PeekVariable(n);
      any = (!v.IsEmpty() && !v.IsNull() && CDbl(v) != 0) || any;
    }
    return any;
  }
};

// The quickest of a few batches: the floor should not carry other load's noise.
double FloorNs(const Floor& f) {
  const int runs = 4000;
  double best = 0;
  for (int batch = 0; batch < 5; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < runs; ++r) benchmark::DoNotOptimize(f.Run());
    const std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - start;
    if (batch == 0 || d.count() / runs < best) best = d.count() / runs;
  }
  return best;
}

void BM_TimerTimer(benchmark::State& state) {
  Cycle c(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (c.reports != 0) {
    state.SkipWithError("the cycle reports failures on this set-up");
    return;
  }
  Floor floor(c);
  double floorNs = FloorNs(floor);
  MainPicture& m = *c.host->Control();
  // The loop timed here as well, so the ratio is a plain number per run.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) m.Timer_Timer();
  const std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - start;
  const double runNs = d.count() / static_cast<double>(state.iterations());
  floorNs = std::min(floorNs, FloorNs(floor));
  const double reads = static_cast<double>(c.reads.size());
  state.counters["reads"] = reads;
  state.counters["floor_ns"] = floorNs;
  state.counters["x_floor"] = runNs / floorNs;
  state.counters["ns_per_read"] = runNs / reads;
  state.counters["operations"] = static_cast<double>(c.operations);
  state.SetComplexityN(c.operations);
}
BENCHMARK(BM_TimerTimer)
    ->ArgsProduct({{1, 2, 3, 4, 5}, {48, 128, 256, 500}})
    ->ArgNames({"machines", "rejects"})
    ->Complexity(benchmark::oN);

// The floor on its own, beside the full-size cycle.
void BM_TimerTimerFloor(benchmark::State& state) {
  Cycle c(5, 500);
  Floor floor(c);
  for (auto _ : state) benchmark::DoNotOptimize(floor.Run());
  state.counters["reads"] = static_cast<double>(c.reads.size());
}
BENCHMARK(BM_TimerTimerFloor);

// Blink events with nothing to change: no warnings, word 5 = 0. Must write no
// colour and load no picture.
void BM_ImmerAnBlink(benchmark::State& state) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  host->Show();
  MainPicture& m = *host->Control();
  int16_t blink = 1;
  auto step = [&] {
    m.ImmerAn_Blink(blink);
    blink = static_cast<int16_t>(1 - blink);
  };
  step();
  step();
  host->ClearLog();
  for (int i = 0; i < 100; ++i) step();
  int fills = 0, loads = 0, reports = 0;
  for (const host::LogEntry& e : host->Log()) {
    fills += e.kind == "set" && CStr(*e.Find("property")) == "FillColor";
    loads += e.kind == "picture";
    reports += e.kind == "report";
  }
  if (fills != 0 || loads != 0 || reports != 0) {
    state.SkipWithError("a blink with nothing changed wrote, loaded or reported");
    return;
  }
  host->ClearLog();
  host->SetLogging(false);
  for (auto _ : state) step();
  state.counters["fill_writes"] = fills;
  state.counters["picture_loads"] = loads;
}
BENCHMARK(BM_ImmerAnBlink);

}  // namespace
}  // namespace q42
