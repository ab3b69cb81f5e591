// The remote view's messages: a whole frame as a viewer gets it on connecting,
// and the update after one counter change (variable set to the bytes sent).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "bench/BundledProject.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "view/Renderer.h"
#include "web/WebView.h"

namespace q42 {
namespace {

void BM_WebWholeFrame(benchmark::State& state) {
  if (!bench::ProjectBuilt(state)) return;
  auto h = bench::ShownHost();
  view::Renderer r(*h);
  const QImage& frame = r.Render();
  int64_t bytes = 0;
  for (auto _ : state) bytes = web::EncodeUpdate(frame, {}, true, 1, 0).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WebWholeFrame)->Unit(benchmark::kMillisecond);

// The good-pack count moves on: the renderer repaints the label, the message carries that tile.
void BM_WebCounterChange(benchmark::State& state) {
  if (!bench::ProjectBuilt(state)) return;
  auto h = bench::ShownHost();
  view::Renderer r(*h);
  r.Render();
  int32_t count = 0;
  int64_t bytes = 0, total = 0, rects = 0;
  for (auto _ : state) {
    h->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", Variant::Long(++count));
    const QImage& frame = r.Render();
    const QByteArray message = web::EncodeUpdate(frame, r.lastPainted(), false, 2, 0);
    bytes = message.size();
    total += bytes;
    rects = r.lastPainted().rectCount();
  }
  state.counters["bytes"] = static_cast<double>(total) / static_cast<double>(std::max<int64_t>(1, count));
  state.counters["rects"] = static_cast<double>(rects);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_WebCounterChange)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace q42
