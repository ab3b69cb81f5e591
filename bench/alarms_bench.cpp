// What the alarm system adds to a storm of warnings: every bit of the six
// warning words set and cleared, the control's own capture with and without
// the alarm system following the words (and, with a sink, every transition handed on).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BundledProject.h"
#include "alarms/AlarmSystem.h"
#include "host/Host.h"

namespace {

struct Counting final : q42::alarms::TransitionSink {
  uint64_t seen = 0;
  void OnTransition(const q42::alarms::Transition&) override { ++seen; }
};

// range(0): 0 the control alone, 1 with the alarm system.
void BM_WarningStorm(benchmark::State& state) {
  if (!q42::bench::ProjectBuilt(state)) return;
  auto host = q42::bench::ShownHost();
  std::unique_ptr<q42::alarms::AlarmSystem> alarms;
  Counting sink;
  if (state.range(0) == 1) {
    alarms = std::make_unique<q42::alarms::AlarmSystem>(*host, q42::alarms::AlarmOptions{});
    alarms->AddSink(&sink);
  }
  std::string words[6];
  for (int w = 0; w < 6; ++w) words[w] = "Ch1.Q42_T_warnung<.mQ42_warn_0" + std::to_string(w + 1) + ">";
  int16_t value = -1;
  for (auto _ : state) {
    for (const std::string& w : words) host->SetVariable(w, q42::Variant::Int(value));
    value = value == 0 ? -1 : 0;
    // Acknowledged now and then, so alarms also end and the header goes quiet.
    if (alarms && value == -1) alarms->AcknowledgeAll("panel");
  }
  state.counters["transitions_per_storm"] =
      benchmark::Counter(static_cast<double>(sink.seen) / static_cast<double>(state.iterations()));
  state.SetLabel(state.range(0) ? "with alarms" : "control alone");
}
BENCHMARK(BM_WarningStorm)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
