// `mainpicture check` on the bundled project: every resolution and language,
// against its floor, the control created and shown once per resolution.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "check/Check.h"
#include "view/Renderer.h"

namespace {

namespace fs = std::filesystem;

bool Bundled(benchmark::State& state) {
  if (fs::exists(fs::path(Q42_BUILD_PROJECT_DIR) / "Project.json")) return true;
  state.SkipWithError("build the bundled_project target first");
  return false;
}

q42::check::CheckOptions Everything() {
  q42::check::CheckOptions o;
  o.project = Q42_BUILD_PROJECT_DIR;
  return o;
}

void BM_CheckBundledProject(benchmark::State& state) {
  if (!Bundled(state)) return;
  q42::view::EnsureGuiApplication();
  size_t findings = 0;
  for (auto _ : state) {
    findings = q42::check::CheckProject(Everything()).Sorted().size();
    benchmark::DoNotOptimize(findings);
  }
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_CheckBundledProject)->Unit(benchmark::kMillisecond);

// The floor: reading the project alone (Project.json, and the control created
// and shown at each of the three widths), none of the checks.
void BM_CheckFloor(benchmark::State& state) {
  if (!Bundled(state)) return;
  q42::view::EnsureGuiApplication();
  for (auto _ : state) {
    q42::check::Findings out;
    benchmark::DoNotOptimize(q42::check::ReadProject(Everything(), out));
  }
}
BENCHMARK(BM_CheckFloor)->Unit(benchmark::kMillisecond);

}  // namespace
