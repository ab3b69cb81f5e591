// Handlers of the control on the real host, logging off, against their floors.
#include <benchmark/benchmark.h>

#include "control/MainPicture.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using testing::TestProject;

// One counter change: the variable set on the host -> Change -> label caption.
void BM_CounterChange(benchmark::State& state) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  host->SetLogging(false);
  int32_t n = 0;
  for (auto _ : state) {
    host->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", Variant::Long(++n));
  }
  benchmark::DoNotOptimize(host->Control()->P_Gut_Q42->Caption());
}
BENCHMARK(BM_CounterChange);

// The floor of a counter change: the same text made and stored without the host.
void BM_CounterChangeFloor(benchmark::State& state) {
  std::string caption;
  int32_t n = 0;
  for (auto _ : state) {
    caption = CStr(Variant::Long(++n));
    benchmark::DoNotOptimize(caption);
  }
}
BENCHMARK(BM_CounterChangeFloor);

}  // namespace
}  // namespace q42
