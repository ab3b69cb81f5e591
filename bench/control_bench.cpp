// Handlers of the control on the real host, logging off, against their floors.
#include <benchmark/benchmark.h>

#include <QColor>
#include <QImage>

#include "control/MainPicture.h"
#include "services/MService.h"
#include "services/Pictures.h"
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

// LoadIniInteger on a 200-line file: resolve, open, read, parse every call.
void BM_LoadIniInteger200Lines(benchmark::State& state) {
  TestProject project;
  std::string ini;
  for (int s = 0; s < 20; ++s) {
    ini += "[Section" + std::to_string(s) + "]\n";
    for (int e = 0; e < 9; ++e)
      ini += "Entry" + std::to_string(e) + " = " + std::to_string(s * 10 + e) + "\n";
  }
  ini += "[Machine1]\nMainPictureStatus=5\n";
  project.File("Parameter/Program.ini", ini);
  auto host = project.MakeHost();
  host->SetLogging(false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(LoadIniInteger(host->module(), "Machine1", "MainPictureStatus",
                                            "Parameter\\Program.ini", true, false));
  }
}
BENCHMARK(BM_LoadIniInteger200Lines);

// HoleBild of a slot-sized bitmap: decoded once and cached, or decoded every
// time because the file changed (uncached).
void BM_HoleBild(benchmark::State& state) {
  const bool cached = state.range(0) != 0;
  TestProject project;
  QImage image(84, 64, QImage::Format_RGB32);
  image.fill(QColor(10, 20, 30));
  std::filesystem::create_directories(project.dir() / "standard");
  const auto path = project.dir() / "standard" / "warn_17_1280.bmp";
  image.save(QString::fromStdString(path.string()), "BMP");
  auto host = project.MakeHost();
  host->SetLogging(false);
  // A project's folders are old; freshly made ones are not trusted by the name cache.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(project.dir(), old);
  std::filesystem::last_write_time(project.dir() / "standard", old);
  auto stamp = std::filesystem::last_write_time(path);
  for (auto _ : state) {
    if (!cached) {
      state.PauseTiming();
      stamp += std::chrono::seconds(1);
      std::filesystem::last_write_time(path, stamp);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(HoleBild(host->module(), "standard\\warn_17_1280.bmp"));
  }
}
BENCHMARK(BM_HoleBild)->Arg(1)->Arg(0);

}  // namespace
}  // namespace q42
