// A simulated day of operation, as `advance 24h` runs it: the status cycle
// every second and the blink clock every half second, logging off.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "host/Host.h"

namespace {

namespace fs = std::filesystem;
using q42::host::Host;

constexpr int64_t kDayMs = 24LL * 3600 * 1000;

// Q42_PROJECT, else the project assembled next to the build's bench folder.
fs::path BundledProject() {
  if (const char* env = std::getenv("Q42_PROJECT"); env && *env) return env;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path built = exe.parent_path().parent_path() / "project";
  return fs::is_directory(built, ec) ? built : fs::path();
}

// Argument: 0 a quiet machine, 1 warnings pending (symbols page and blink,
// machine elements flash).
void BM_AdvanceOneDay(benchmark::State& state) {
  const fs::path project = BundledProject();
  if (project.empty()) {
    state.SkipWithError("no bundled project: build it or set Q42_PROJECT");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    q42::host::HostOptions options;
    options.project = project;
    auto host = std::make_unique<Host>(options);
    host->SetLogging(false);
    host->Create();
    host->Show();
    if (state.range(0) != 0) {
      for (const char* word : {"Ch1.Q42_T_warnung<.mQ42_warn_01>", "Ch1.Q42_T_warnung<.mQ42_warn_02>"})
        host->SetVariable(word, q42::Variant::Long(0x7F0F));
      host->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_05>", q42::Variant::Long(0x3F));
    }
    state.ResumeTiming();

    host->Advance(kDayMs);

    state.PauseTiming();
    host.reset();
    state.ResumeTiming();
  }
  state.counters["sim_s_per_cpu_s"] =
      benchmark::Counter(static_cast<double>(kDayMs / 1000) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AdvanceOneDay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
