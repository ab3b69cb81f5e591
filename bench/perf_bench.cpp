// Whole-system figures against their floors, on the bundled project, logging
// off: a simulated day of the panel with its machine simulator (control and
// host, no painting), the blink cycle's cost against its work (0 to 61
// pending warnings; --benchmark_format=json feeds tools/plot), and the floors
// of a full frame, of a partial repaint and of start-up (render_bench has the
// figures themselves).
#include <benchmark/benchmark.h>

#include <QFont>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "app/PanelSession.h"
#include "bench/BundledProject.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/Models.h"
#include "link/Simulator.h"
#include "view/Renderer.h"

namespace q42 {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int64_t kStepMs = 100;  // the step `mainpicture run` advances by

using bench::ProjectBuilt;

std::unique_ptr<host::Host> NewHost() {
  host::HostOptions o;
  o.project = Q42_BUILD_PROJECT_DIR;
  auto h = std::make_unique<host::Host>(o);
  h->SetLogging(false);
  return h;
}

// A day in steps of 100 ms: the machine moves, then the host's clocks run.
uint64_t RunDay(host::Host& h, link::Simulator& sim) {
  const int64_t end = h.Now() + kDayMs;
  while (h.Now() < end) {
    sim.Step(h.Now() + kStepMs);
    h.Advance(kStepMs);
  }
  return sim.changes();
}

// 86,400 ticks, 172,800 blinks and every variable the simulated machine sets,
// each Change handled by the control: the panel `mainpicture run` makes,
// stepped as it steps it, nothing painted. CPU time of the process.
void BM_SimulatedDay(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  view::EnsureGuiApplication();
  uint64_t changes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    app::PanelSetup setup;
    setup.project = Q42_BUILD_PROJECT_DIR;
    setup.scratchPrefix = "q42-bench";
    auto panel = std::make_unique<app::PanelSession>(std::move(setup));
    panel->Start(false);
    state.ResumeTiming();
    const int64_t end = panel->host().Now() + kDayMs;
    while (panel->host().Now() < end) panel->Step();
    changes = panel->link().SimulatorChanges();
    state.PauseTiming();
    panel.reset();
    state.ResumeTiming();
  }
  state.counters["variable_sets"] = static_cast<double>(changes);
}
BENCHMARK(BM_SimulatedDay)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The floor: the same simulator and the same steps on a host with no control:
// the sets reach the store only, and Advance has nothing to deliver.
void BM_SimulatedDayFloor(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  link::SimulatorOptions so;
  {
    auto reference = NewHost();
    reference->Create();
    so = link::SimulatorOptionsFor(reference->Control(), 1);
  }
  uint64_t changes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto h = NewHost();
    link::Simulator sim(*h, so);
    state.ResumeTiming();
    changes = RunDay(*h, sim);
    state.PauseTiming();
    h.reset();
    state.ResumeTiming();
  }
  state.counters["variable_sets"] = static_cast<double>(changes);
}
BENCHMARK(BM_SimulatedDayFloor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The warnings the symbol row lists, in list order: 2, then 5 to 64 (1, 3 and
// 4 have images of their own).
std::vector<int> ListedWarnings() {
  std::vector<int> w{2};
  for (int n = 5; n <= 64; ++n) w.push_back(n);
  return w;
}

// One blink event with `n` warnings pending (0 to 61): the page turns every
// event once there are more than six, and the slots load what changed; a
// blinking warning (6, 13, 14, 18) changes its slot on every event. The cost
// follows the work: host operations and picture loads per blink (counters).
void BM_BlinkCycle(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  const auto n = static_cast<size_t>(state.range(0));
  auto h = NewHost();
  h->Create();
  h->Show();
  std::array<uint32_t, 4> words{};
  const std::vector<int> listed = ListedWarnings();
  for (size_t i = 0; i < n && i < listed.size(); ++i) {
    const int k = listed[i] - 1;
    words[static_cast<size_t>(k / 16)] |= 1u << (k % 16);
  }
  for (size_t w = 0; w < words.size(); ++w) {
    h->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_0" + std::to_string(w + 1) + ">",
                   Variant::Int(static_cast<int16_t>(static_cast<uint16_t>(words[w]))));
  }
  if (static_cast<size_t>(h->Control()->WarnungEnde) != n + 1) {
    state.SkipWithError("the warning list does not hold the warnings set");
    return;
  }
  int16_t blink = 1;
  auto step = [&] {
    h->Blink(blink);
    blink = static_cast<int16_t>(1 - blink);
  };
  // The work per blink, counted once per count of warnings before the timing:
  // host operations (every one passes the fault plan) over whole rounds of
  // pages and phases, and picture loads, which the log tells.
  struct Work {
    double operations = 0;
    double loads = 0;
  };
  static std::map<size_t, Work> counted;
  if (!counted.count(n)) {
    constexpr int kRounds = 27720;  // a multiple of both phases with every page count (1 to 11)
    const uint64_t before = h->Faults().Checks();
    for (int i = 0; i < kRounds; ++i) step();
    Work& w = counted[n];
    w.operations = static_cast<double>(h->Faults().Checks() - before) / kRounds;
    h->SetLogging(true);
    constexpr int kLogged = 2520;
    for (int i = 0; i < kLogged; ++i) step();
    int loads = 0;
    for (const host::LogEntry& e : h->Log()) loads += e.kind == "picture";
    w.loads = static_cast<double>(loads) / kLogged;
    h->ClearLog();
    h->SetLogging(false);
  }
  for (auto _ : state) step();
  state.counters["warnings"] = static_cast<double>(n);
  state.counters["operations"] = counted[n].operations;
  state.counters["loads"] = counted[n].loads;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlinkCycle)->DenseRange(0, 61, 1)->ArgName("warnings")->MinTime(0.1);

// The floor of a full frame: its pixels copied once (1280 x 1024, 32 bits),
// the least a paint of every pixel writes.
void BM_FullFrameFloor(benchmark::State& state) {
  QImage from(1280, 1024, QImage::Format_RGB32), to(1280, 1024, QImage::Format_RGB32);
  from.fill(Qt::darkCyan);
  to.fill(Qt::black);
  for (auto _ : state) {
    std::memcpy(to.bits(), from.constBits(), static_cast<size_t>(from.sizeInBytes()));
    benchmark::DoNotOptimize(to.constBits());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * from.sizeInBytes());
}
BENCHMARK(BM_FullFrameFloor)->Unit(benchmark::kMicrosecond);

// The floor of a counter change to pixels: the good-pack label's area copied
// from a background and its new caption drawn once, in its font, nothing else.
void BM_PartialFloor(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  view::EnsureGuiApplication();
  auto h = NewHost();
  h->Create();
  h->Show();
  const host::LabelModel* label = nullptr;
  for (const auto& m : h->Site()->models())
    if (m->name() == "P_Gut_Q42") label = dynamic_cast<const host::LabelModel*>(m.get());
  if (!label) {
    state.SkipWithError("no good-pack label");
    return;
  }
  const QRect box(static_cast<int>(label->left() / 15), static_cast<int>(label->top() / 15),
                  static_cast<int>(label->width() / 15), static_cast<int>(label->height() / 15));
  QImage background(1280, 1024, QImage::Format_RGB32), frame(1280, 1024, QImage::Format_RGB32);
  background.fill(Qt::darkGray);
  QFont font(QString::fromUtf8(label->spec().fontName));
  font.setPixelSize(static_cast<int>(std::lround(label->fontSize() * 4.0 / 3.0)));
  font.setBold(label->spec().bold);
  int32_t count = 0;
  for (auto _ : state) {
    QPainter p(&frame);
    p.drawImage(box.topLeft(), background, box);
    p.setFont(font);
    p.setPen(Qt::green);
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::number(++count));
    p.end();
    benchmark::DoNotOptimize(frame.constBits());
  }
}
BENCHMARK(BM_PartialFloor)->Unit(benchmark::kMicrosecond);

// The floor of start-up: the bundled background bitmap read and decoded by
// the decoder alone, into the picture format the host keeps.
void BM_StartupFloor(benchmark::State& state) {
  if (!ProjectBuilt(state)) return;
  const QString file = QString::fromStdString(
      (fs::path(Q42_BUILD_PROJECT_DIR) / "Q42_MainPicture" / "Q42_MainPicture.bmp").string());
  for (auto _ : state) {
    QImageReader reader(file, "bmp");
    QImage image;
    if (!reader.read(&image)) {
      state.SkipWithError("the background does not decode");
      return;
    }
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_StartupFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace q42
