// The warning symbol display on the bundled project, logging off: a call with
// nothing changed (must load nothing) and blink events paging 61 warnings.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "control/MainPicture.h"
#include "host/Host.h"

namespace q42 {
namespace {

std::string Word(int w) {
  return "Ch1.Q42_T_warnung<.mQ42_warn_0" + std::to_string(w) + ">";
}

// A created control on the bundled project; null (and the benchmark skipped) when it is not built.
std::unique_ptr<host::Host> BundledHost(benchmark::State& state) {
  const std::filesystem::path project = Q42_BUILD_PROJECT_DIR;
  if (!std::filesystem::exists(project / "Project.json")) {
    state.SkipWithError("the bundled project is not built");
    return nullptr;
  }
  host::HostOptions o;
  o.project = project;
  auto h = std::make_unique<host::Host>(o);
  h->Create();
  return h;
}

// Picture loads per run of `step`, counted with logging on outside the timed loop.
double LoadsPer(host::Host& h, const std::function<void()>& step, int runs) {
  h.SetLogging(true);
  h.ClearLog();
  for (int i = 0; i < runs; ++i) step();
  int loads = 0;
  for (const host::LogEntry& e : h.Log()) loads += e.kind == "picture";
  h.ClearLog();
  h.SetLogging(false);
  return static_cast<double>(loads) / runs;
}

// Warnings 1 (NotAus), 2, 5 and 7 shown, then the display runs again and again.
void BM_SymbolsNothingChanged(benchmark::State& state) {
  auto h = BundledHost(state);
  if (!h) return;
  h->SetVariable(Word(1), Variant::Int(1 + 2 + 16 + 64));
  MainPicture& m = *h->Control();
  const double loads = LoadsPer(
      *h, [&] { m.WarnungSymbolAnzeigen(); }, 100);
  if (loads != 0) {
    state.SkipWithError("a display with nothing changed loaded pictures");
    return;
  }
  for (auto _ : state) m.WarnungSymbolAnzeigen();
  state.counters["loads_per_call"] = loads;
}
BENCHMARK(BM_SymbolsNothingChanged);

// All 64 bits set: each blink turns the page (eleven pages) and loads what changed.
void BM_SymbolsPaging61(benchmark::State& state) {
  auto h = BundledHost(state);
  if (!h) return;
  for (int w = 1; w <= 4; ++w) h->SetVariable(Word(w), Variant::Int(-1));
  int16_t blink = 1;
  auto step = [&] {
    h->Blink(blink);
    blink = static_cast<int16_t>(1 - blink);
  };
  // 22 blinks: two rounds of the pages, both blink phases on every page.
  const double loads = LoadsPer(*h, step, 22 * 10);
  for (auto _ : state) step();
  state.counters["loads_per_blink"] = loads;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SymbolsPaging61);

}  // namespace
}  // namespace q42
