// Painting the picture of the bundled project: a full 1280 x 1024 frame, the
// partial repaint after one counter change (variable set to pixels), and the
// whole way from a new host to its first frame.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QPainter>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BundledProject.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/Models.h"
#include "view/ChangedArea.h"
#include "view/Png.h"
#include "view/Renderer.h"

namespace q42 {
namespace {

using bench::ProjectBuilt;
using bench::ShownHost;

void BM_FullFrame(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  auto h = ShownHost();
  view::Renderer r(*h);
  for (auto _ : state) benchmark::DoNotOptimize(r.RenderFull().constBits());
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMicrosecond);

// The good-pack count changes: the control's change handler writes the label,
// the renderer repaints its area only.
void BM_PartialAfterCounterChange(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  auto h = ShownHost();
  view::Renderer r(*h);
  r.Render();
  int32_t count = 0;
  for (auto _ : state) {
    h->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", Variant::Long(++count));
    benchmark::DoNotOptimize(r.Render().constBits());
  }
  state.counters["partial"] = static_cast<double>(r.partialPaints());
}
BENCHMARK(BM_PartialAfterCounterChange)->Unit(benchmark::kMicrosecond);

// The same with counts too wide for the label at its design size: each paint
// finds the smaller size that fits. Compare with BM_PartialAfterCounterChange.
void BM_PartialAfterWideCounterChange(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  auto h = ShownHost();
  view::Renderer r(*h);
  r.Render();
  int32_t count = 1'000'000'000;
  for (auto _ : state) {
    h->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", Variant::Long(++count));
    benchmark::DoNotOptimize(r.Render().constBits());
  }
}
BENCHMARK(BM_PartialAfterWideCounterChange)->Unit(benchmark::kMicrosecond);

// What finding the changed pixels adds to a partial paint: the header's pixels kept before
// it is painted again and compared after (the clock's digits changed).
void BM_ChangedAreaOfTheHeader(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  auto h = ShownHost();
  view::Renderer r(*h);
  const QImage before = r.Render().copy();
  h->Advance(1000);
  const QImage after = r.Render().copy();
  const host::HeaderModel& header = *h->Site()->header();
  const QRegion painted(0, 0, static_cast<int>(header.width() / 15), static_cast<int>(header.height() / 15));
  int boxes = 0;
  for (auto _ : state) {
    view::ChangedArea area;
    area.Keep(before, painted);
    boxes = area.Changed(after, view::Renderer::kMostChangedBoxes).rectCount();
  }
  state.counters["boxes"] = boxes;
}
BENCHMARK(BM_ChangedAreaOfTheHeader)->Unit(benchmark::kMicrosecond);

// A new host on the bundled project: create, Initialize, Show and the first frame.
void BM_CreateShowFirstFrame(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  view::EnsureGuiApplication();
  for (auto _ : state) {
    host::HostOptions o;
    o.project = Q42_BUILD_PROJECT_DIR;
    host::Host h(o);
    h.SetLogging(false);
    h.Create();
    h.Show();
    view::Renderer r(h);
    benchmark::DoNotOptimize(r.Render().constBits());
  }
}
BENCHMARK(BM_CreateShowFirstFrame)->Unit(benchmark::kMillisecond);

// A PNG snapshot of the full frame, as the commands write it; its floor is the frame's pixels
// copied once (BM_FullFrameFloor). Wall time (the picture's thread waits for it) and the CPU of
// every band encoded side by side.
void BM_SnapshotPng(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  auto h = ShownHost();
  view::Renderer r(*h);
  const QImage frame = r.Render().copy();
  std::string png, error;
  for (auto _ : state) {
    if (!view::EncodePng(frame, png, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_SnapshotPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The PNG of a frame on which one counter's field changed, from the picture's own encoder (as
// /snapshot.png and a new viewer's whole frame are): the bands the change touched are encoded
// again, the others kept.
void BM_SnapshotPngSmallChange(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  auto h = ShownHost();
  view::Renderer r(*h);
  QImage frame = r.Render().copy();
  view::PngEncoder encoder;
  std::string png, error;
  encoder.Encode(frame, QRegion(frame.rect()), png, error);
  const QRect field(600, 300, 160, 24);
  uint32_t colour = 0xFF000000u;
  for (auto _ : state) {
    {
      QPainter p(&frame);
      p.fillRect(field, QColor::fromRgb(colour += 0x010203u));
    }
    if (!encoder.Encode(frame, QRegion(field), png, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_SnapshotPngSmallChange)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same frame through Qt's PNG writer at its default settings (how snapshots were written before).
void BM_SnapshotPngQtDefault(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  auto h = ShownHost();
  view::Renderer r(*h);
  const QImage frame = r.Render().copy();
  QByteArray png;
  for (auto _ : state) {
    png.clear();
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    frame.save(&buffer, "PNG");
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_SnapshotPngQtDefault)->Unit(benchmark::kMillisecond);

// The general deflaters the encoder's own was chosen against, on the same frame filtered "up"
// as the encoder filters it (the filter's time left out, so each figure is a floor): 0 zlib
// level 1 with run-length matches only, band by band as the encoder keeps bands (a sync flush
// after each); 1 zlib level 1 on the whole; 2 libdeflate level 1 on the whole (it cannot
// leave a stream open between bands, so bands could not be kept).
void BM_DeflateAlternatives(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  auto h = ShownHost();
  view::Renderer r(*h);
  const QImage frame = r.Render().convertToFormat(QImage::Format_RGB888);
  const size_t row = static_cast<size_t>(frame.width()) * 3, stride = row + 1;
  std::vector<uint8_t> raw(stride * static_cast<size_t>(frame.height()));
  for (int y = 0; y < frame.height(); ++y) {
    uint8_t* line = raw.data() + stride * static_cast<size_t>(y);
    line[0] = 2;
    const uchar* here = frame.constScanLine(y);
    const uchar* above = y > 0 ? frame.constScanLine(y - 1) : nullptr;
    for (size_t i = 0; i < row; ++i) line[1 + i] = static_cast<uint8_t>(here[i] - (above ? above[i] : 0));
  }
  const int kind = static_cast<int>(state.range(0));
  std::vector<uint8_t> out(raw.size() + raw.size() / 8 + 1024);
  size_t bytes = 0;
  libdeflate_compressor* fast = libdeflate_alloc_compressor(1);
  for (auto _ : state) {
    if (kind == 2) {
      bytes = libdeflate_zlib_compress(fast, raw.data(), raw.size(), out.data(), out.size());
    } else {
      z_stream z{};
      deflateInit2(&z, 1, Z_DEFLATED, kind == 0 ? -15 : 15, 8, kind == 0 ? Z_RLE : Z_DEFAULT_STRATEGY);
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const size_t band = stride * view::PngEncoder::kBandRows;
      for (size_t at = 0; at < raw.size(); at += band) {
        z.next_in = raw.data() + at;
        z.avail_in = static_cast<uInt>(std::min(band, raw.size() - at));
        const bool last = at + band >= raw.size();
        deflate(&z, last ? Z_FINISH : (kind == 0 ? Z_SYNC_FLUSH : Z_NO_FLUSH));
      }
      bytes = z.total_out;
      deflateEnd(&z);
    }
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_compressor(fast);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DeflateAlternatives)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace q42
