// Host file services: a settings read on a file of realistic length, and a
// picture load answered from the cache against one that decodes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/ScratchFolder.h"
#include "host/PictureCache.h"
#include "host/Profile.h"

namespace fs = std::filesystem;

namespace {

// A folder that lives as long as the benchmark binary.
const fs::path& Folder() {
  static const q42::app::ScratchFolder dir("q42-hostfiles-bench");
  return dir.root();
}

// 200 lines: ten sections of nineteen entries; the entry read is in the last one.
const fs::path& SettingsFile() {
  static const fs::path file = [] {
    fs::path p = Folder() / "Program.ini";
    std::ofstream out(p, std::ios::binary);
    for (int s = 1; s <= 10; ++s) {
      out << "[Machine" << s << "]\r\n";
      for (int e = 1; e <= 19; ++e) out << "Entry" << e << " = " << s * 100 + e << "\r\n";
    }
    return p;
  }();
  return file;
}

const fs::path& Picture() {
  static const fs::path file = [] {
    fs::path p = Folder() / "Hintergrund.bmp";
    QImage image(84, 64, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(QString::fromStdString(p.string()), "BMP");
    return p;
  }();
  return file;
}

void BM_ProfileInt200Lines(benchmark::State& state) {
  const fs::path& file = SettingsFile();
  for (auto _ : state) benchmark::DoNotOptimize(q42::host::ProfileInt("machine10", "entry19", -1, file));
}
BENCHMARK(BM_ProfileInt200Lines);

void BM_PictureLoadCached(benchmark::State& state) {
  q42::host::PictureCache cache;
  cache.Load(Picture());
  for (auto _ : state) benchmark::DoNotOptimize(cache.Load(Picture()));
}
BENCHMARK(BM_PictureLoadCached);

void BM_PictureLoadUncached(benchmark::State& state) {
  for (auto _ : state) {
    q42::host::PictureCache cache;
    benchmark::DoNotOptimize(cache.Load(Picture()));
  }
}
BENCHMARK(BM_PictureLoadUncached);

}  // namespace
