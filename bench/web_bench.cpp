// The remote view's messages: a whole frame as a viewer gets it on connecting,
// and the update after one counter change (variable set to the bytes sent).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "bench/BundledProject.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/Models.h"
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

// The header's clock moves on a second: the renderer paints the whole header again and
// reports the boxes around the digits that changed (/0), against the message of the whole
// header as it went before (/1). Time: the paint and the message.
void BM_WebClockSecond(benchmark::State& state) {
  if (!bench::ProjectBuilt(state)) return;
  auto h = bench::ShownHost();
  view::Renderer r(*h);
  r.Render();
  const host::HeaderModel& header = *h->Site()->header();
  const QRegion whole(0, 0, static_cast<int>(header.width() / 15), static_cast<int>(header.height() / 15));
  int64_t bytes = 0, total = 0, rects = 0, n = 0;
  for (auto _ : state) {
    h->Advance(1000);
    const QImage& frame = r.Render();
    const QRegion& region = state.range(0) == 0 ? r.lastPainted() : whole;
    bytes = web::EncodeUpdate(frame, region, false, 2, 0).size();
    total += bytes;
    rects = region.rectCount();
    ++n;
  }
  state.counters["bytes"] = static_cast<double>(total) / static_cast<double>(std::max<int64_t>(1, n));
  state.counters["rects"] = static_cast<double>(rects);
}
BENCHMARK(BM_WebClockSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace q42
