// The host runtime's own cost: variable reads through the runtime (fault plan,
// log switch, store) against bare store look-ups, and a simulated day.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "control/MainPicture.h"
#include "services/MGlobal.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using testing::TestProject;

// As many reads as one status cycle of a five-machine panel makes.
constexpr int kReadsPerCycle = 165;

std::vector<std::string> CycleNames(TestProject& project) {
  std::vector<std::string> names;
  for (int i = 0; i < kReadsPerCycle; ++i) {
    names.push_back("Ch1.M" + std::to_string(i % 5 + 1) + "_T_zyk<.m_status_" + std::to_string(i) + ">");
    project.Long(names.back(), i);
  }
  return names;
}

// One timer-like cycle of reads through HmiRuntime::ReadVariable, logging off.
void BM_CycleReadsThroughRuntime(benchmark::State& state) {
  TestProject project;
  const std::vector<std::string> names = CycleNames(project);
  auto host = project.MakeHost();
  host->SetLogging(false);
  HmiRuntime& runtime = host->module().Runtime();
  Variant v;
  for (auto _ : state) {
    for (const std::string& name : names) {
      runtime.ReadVariable(name, v);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kReadsPerCycle);
}
BENCHMARK(BM_CycleReadsThroughRuntime);

// The floor: the same look-ups on the store, with the copy a read makes.
void BM_CycleReadsOnStore(benchmark::State& state) {
  TestProject project;
  const std::vector<std::string> names = CycleNames(project);
  auto host = project.MakeHost();
  Variant v;
  for (auto _ : state) {
    for (const std::string& name : names) {
      v = *host->PeekVariable(name);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kReadsPerCycle);
}
BENCHMARK(BM_CycleReadsOnStore);

// A simulated day (86,400 ticks, 172,800 blinks) of a created control that
// has not been shown, logging off: the clock and the handlers' early outs.
void BM_DayOfClock(benchmark::State& state) {
  TestProject project;
  auto host = project.MakeHost();
  host->SetLogging(false);
  host->Create();
  for (auto _ : state) host->Advance(86'400'000);
  state.SetItemsProcessed(state.iterations() * (86'400 + 172'800));
}
BENCHMARK(BM_DayOfClock)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace q42
