// Whole-system figures against their floors, on the bundled project, logging
// off: a simulated day of the panel with its machine simulator (control and
// host, no painting), and the blink cycle's cost against the number of
// pending warnings (--benchmark_format=json feeds tools/plot).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/Simulator.h"

namespace q42 {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int64_t kStepMs = 100;  // the step `mainpicture run` advances by

bool ProjectBuilt(benchmark::State& state) {
  if (fs::exists(fs::path(Q42_BUILD_PROJECT_DIR) / "Project.json")) return true;
  state.SkipWithError("the bundled project is not built");
  return false;
}

std::unique_ptr<host::Host> NewHost() {
  host::HostOptions o;
  o.project = Q42_BUILD_PROJECT_DIR;
  auto h = std::make_unique<host::Host>(o);
  h->SetLogging(false);
  return h;
}

// The simulator as `mainpicture run` sets it up from the created control.
host::SimulatorOptions SimulatorFor(const MainPicture& control) {
  host::SimulatorOptions so;
  so.machines = std::clamp<int>(control.MaschinenAnzahl, 0, 5);
  so.rejectWords = std::clamp(control.AuswurfAnzahl / 16, 0, 31);
  if (!control.MaschinenBez(1).empty()) so.machine = control.MaschinenBez(1);
  return so;
}

// A day in steps of 100 ms: the machine moves, then the host's clocks run.
uint64_t RunDay(host::Host& h, host::Simulator& sim) {
  const int64_t end = h.Now() + kDayMs;
  while (h.Now() < end) {
    sim.Step(h.Now() + kStepMs);
    h.Advance(kStepMs);
  }
  return sim.changes();
}

// 86,400 ticks, 172,800 blinks and every variable the simulated machine sets,
// each Change handled by the control. CPU time of the process.
void BM_SimulatedDay(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  uint64_t changes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto h = NewHost();
    h->Create();
    h->Show();
    host::Simulator sim(*h, SimulatorFor(*h->Control()));
    state.ResumeTiming();
    changes = RunDay(*h, sim);
    state.PauseTiming();
    h.reset();
    state.ResumeTiming();
  }
  state.counters["variable_sets"] = static_cast<double>(changes);
}
BENCHMARK(BM_SimulatedDay)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The floor: the same simulator and the same steps on a host with no control:
// the sets reach the store only, and Advance has nothing to deliver.
void BM_SimulatedDayFloor(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  host::SimulatorOptions so;
  {
    auto reference = NewHost();
    reference->Create();
    so = SimulatorFor(*reference->Control());
  }
  uint64_t changes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto h = NewHost();
    host::Simulator sim(*h, so);
    state.ResumeTiming();
    changes = RunDay(*h, sim);
    state.PauseTiming();
    h.reset();
    state.ResumeTiming();
  }
  state.counters["variable_sets"] = static_cast<double>(changes);
}
BENCHMARK(BM_SimulatedDayFloor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The warnings the symbol row lists, in list order: 2, then 5 to 64 (1, 3 and
// 4 have images of their own).
std::vector<int> ListedWarnings() {
  std::vector<int> w{2};
  for (int n = 5; n <= 64; ++n) w.push_back(n);
  return w;
}

// One blink event with `n` warnings pending (0 to 61): the page turns every
// event once there are more than six, and the slots load what changed.
void BM_BlinkCycle(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  const auto n = static_cast<size_t>(state.range(0));
  auto h = NewHost();
  h->Create();
  h->Show();
  std::array<uint32_t, 4> words{};
  const std::vector<int> listed = ListedWarnings();
  for (size_t i = 0; i < n && i < listed.size(); ++i) {
    const int k = listed[i] - 1;
    words[static_cast<size_t>(k / 16)] |= 1u << (k % 16);
  }
  for (size_t w = 0; w < words.size(); ++w) {
    h->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_0" + std::to_string(w + 1) + ">",
                   Variant::Int(static_cast<int16_t>(static_cast<uint16_t>(words[w]))));
  }
  if (static_cast<size_t>(h->Control()->WarnungEnde) != n + 1) {
    state.SkipWithError("the warning list does not hold the warnings set");
    return;
  }
  int16_t blink = 1;
  for (auto _ : state) {
    h->Blink(blink);
    blink = static_cast<int16_t>(1 - blink);
  }
  state.counters["warnings"] = static_cast<double>(n);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlinkCycle)->DenseRange(0, 61, 1)->ArgName("warnings");

}  // namespace
}  // namespace q42
