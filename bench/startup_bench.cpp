// Create + Initialize + Show on the bundled project, logging off. A host's
// picture cache is its own, so a fresh host decodes every picture once, a
// further control on the same host finds them decoded, and the uncached run
// makes every load decode by touching the files between runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/ScratchFolder.h"
#include "bench/BundledProject.h"
#include "control/MainPicture.h"
#include "host/Host.h"

namespace q42 {
namespace {

namespace fs = std::filesystem;

using bench::ProjectBuilt;

std::unique_ptr<host::Host> MakeHost(const fs::path& project) {
  host::HostOptions o;
  o.project = project;
  auto h = std::make_unique<host::Host>(o);
  h->SetLogging(false);
  return h;
}

// The floor of the fresh-host run: a host made and destroyed, no control.
void BM_HostOnly(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  for (auto _ : state) {
    auto h = MakeHost(Q42_BUILD_PROJECT_DIR);
    benchmark::DoNotOptimize(h.get());
  }
}
BENCHMARK(BM_HostOnly)->Unit(benchmark::kMicrosecond);

// A fresh host each run: its picture cache is empty, each file decodes once.
void BM_StartupFreshHost(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  for (auto _ : state) {
    auto h = MakeHost(Q42_BUILD_PROJECT_DIR);
    h->Create();
    h->Show();
    benchmark::DoNotOptimize(h->Control()->BildGezeigt);
  }
}
BENCHMARK(BM_StartupFreshHost)->Unit(benchmark::kMicrosecond);

// Repeated runs on one host: every picture comes from its cache. Each run
// leaves a control behind, so the runs are bounded.
void BM_StartupRepeatedRuns(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  auto h = MakeHost(Q42_BUILD_PROJECT_DIR);
  h->Create();
  h->Show();
  for (auto _ : state) {
    MainPicture& c = h->CreateExtraControl();
    c.UserControl_Initialize();
    c.UserControl_Show();
    benchmark::DoNotOptimize(c.BildGezeigt);
  }
}
BENCHMARK(BM_StartupRepeatedRuns)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Uncached: the same as repeated runs, but the pictures the control loads get
// a new modification time before each run, so the cache decodes them again.
// Works on a copy of the project, which it touches.
void BM_StartupUncached(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  const app::ScratchFolder scratch("q42-bench");
  fs::path copy;
  if (std::string error; !scratch.CopyProject(Q42_BUILD_PROJECT_DIR, copy, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const fs::path loaded[] = {copy / "Q42_MainPicture" / "Q42_MainPicture.bmp",
                             copy / "standard" / "empty.gif"};
  {
    auto h = MakeHost(copy);
    h->Create();
    h->Show();
    auto stamp = fs::file_time_type::clock::now();
    for (auto _ : state) {
      state.PauseTiming();
      stamp += std::chrono::seconds(1);
      for (const fs::path& p : loaded) fs::last_write_time(p, stamp);
      state.ResumeTiming();
      MainPicture& c = h->CreateExtraControl();
      c.UserControl_Initialize();
      c.UserControl_Show();
      benchmark::DoNotOptimize(c.BildGezeigt);
    }
  }
}
BENCHMARK(BM_StartupUncached)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace q42
