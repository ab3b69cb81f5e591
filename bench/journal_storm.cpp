// The journal under an alarm storm, in one process: 20 pictures of the bundled
// project, each with its alarm system, every warning of every machine coming
// and going every 100 ms, in blocks of 10 s with and without the journal
// (SQLite, the default) taking turns, so both see the same machine:
//   - every transition the alarm systems made is in the journal;
//   - the paint latency (the words set to the picture painted) p50 and p99 of
//     each picture, with and without the journal;
//   - the journal writer's CPU as a share of one core; bytes on disk per transition.
// journal_storm_bench [SECONDS_EACH] [DIR]   (default 60 s each, a temporary folder)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alarms/AlarmSystem.h"
#include "app/JournalRun.h"
#include "host/Host.h"
#include "journal/Journal.h"
#include "view/Renderer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kMachines = 20;
constexpr int kPeriodMs = 100;
constexpr int kBlockSeconds = 10;

struct Picture {
  std::unique_ptr<q42::host::Host> host;
  std::unique_ptr<q42::view::Renderer> renderer;
  std::unique_ptr<q42::alarms::AlarmSystem> alarms;
  std::unique_ptr<q42::app::PanelJournal> journal;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(kBlockSeconds, std::atoi(argv[1])) : 60;
  const fs::path dir =
      argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("q42storm-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "journal.sqlite";
  q42::view::EnsureGuiApplication();
  std::vector<Picture> pictures(kMachines);
  for (int i = 0; i < kMachines; ++i) {
    q42::host::HostOptions o;
    o.project = Q42_BUILD_PROJECT_DIR;
    o.reporterLog = dir / ("reports-" + std::to_string(i) + ".log");
    pictures[i].host = std::make_unique<q42::host::Host>(o);
    pictures[i].host->SetLogging(false);
    pictures[i].host->Create();
    pictures[i].host->Show();
    pictures[i].renderer = std::make_unique<q42::view::Renderer>(*pictures[i].host);
    pictures[i].renderer->Render();
    q42::alarms::AlarmOptions ao;
    ao.clockAtZeroMs = 1'800'000'000'000;
    pictures[i].alarms = std::make_unique<q42::alarms::AlarmSystem>(*pictures[i].host, ao);
  }
  q42::journal::Journal journal(q42::journal::OpenSqlite(file.string()), {});
  std::vector<double> with, without;
  uint64_t transitions = 0, starts = 0;
  double journalSeconds = 0;
  bool on = false;
  const int blocks = 2 * seconds / kBlockSeconds;
  for (int block = 0; block < blocks; ++block) {
    on = block % 2 == 1;
    for (int i = 0; i < kMachines; ++i) {
      pictures[i].journal.reset();
      pictures[i].journal = std::make_unique<q42::app::PanelJournal>(
          on ? &journal : nullptr, "M" + std::to_string(i + 1), *pictures[i].alarms, "storm");
      if (on) ++starts;
    }
    const auto blockStart = Clock::now();
    auto next = blockStart;
    for (int period = 0; period < kBlockSeconds * 1000 / kPeriodMs; ++period) {
      const int16_t bits = period % 2 == 0 ? -1 : 0;  // all 16 bits of each word, or none
      for (Picture& p : pictures) {
        const auto t0 = Clock::now();
        for (int w = 1; w <= 6; ++w)
          p.host->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_0" + std::to_string(w) + ">",
                              q42::Variant::Int(bits));
        p.host->Advance(kPeriodMs);
        p.renderer->Render();
        (on ? with : without).push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      next += std::chrono::milliseconds(kPeriodMs);
      std::this_thread::sleep_until(next);
    }
    for (Picture& p : pictures) {
      if (on) {
        p.journal->Stopped();
        transitions += p.journal->transitions();
      }
      p.journal.reset();
    }
    if (on) journalSeconds += std::chrono::duration<double>(Clock::now() - blockStart).count();
  }
  journal.Flush(60'000);
  const q42::journal::JournalStats s = journal.Stats();
  uint64_t bytes = 0;
  for (const char* part : {"", "-wal"}) {
    std::error_code ec;
    const auto n = fs::file_size(file.string() + part, ec);
    if (!ec) bytes += n;
  }
  const uint64_t expected = transitions + 2 * starts;  // each block's start and stop of every picture
  std::printf("alarm storm: %d machines x 96 warnings, every %d ms, %d s with and %d s without the journal\n",
              kMachines, kPeriodMs, seconds, seconds);
  std::printf(
      "transitions with the journal: %llu; entries written %llu of %llu (%s), dropped %llu, in %llu "
      "transactions\n",
      static_cast<unsigned long long>(transitions), static_cast<unsigned long long>(s.written),
      static_cast<unsigned long long>(expected), s.written == expected ? "all" : "MISSING",
      static_cast<unsigned long long>(s.dropped), static_cast<unsigned long long>(s.transactions));
  std::printf("paint latency without the journal: p50 %.3f ms, p99 %.3f ms (%zu paints)\n",
              Percentile(without, 0.5), Percentile(without, 0.99), without.size());
  std::printf(
      "paint latency with the journal:    p50 %.3f ms, p99 %.3f ms (%zu paints); p99 difference %+.3f ms\n",
      Percentile(with, 0.5), Percentile(with, 0.99), with.size(),
      Percentile(with, 0.99) - Percentile(without, 0.99));
  std::printf("journal writer CPU: %.2f s in %.0f s, %.1f%% of a core\n", journal.WriterCpuSeconds(),
              journalSeconds, 100.0 * journal.WriterCpuSeconds() / journalSeconds);
  std::printf("on disk: %llu bytes, %.1f bytes per entry\n", static_cast<unsigned long long>(bytes),
              static_cast<double>(bytes) / static_cast<double>(std::max<uint64_t>(1, s.written)));
  if (argc <= 2) fs::remove_all(dir);
  return s.written == expected ? 0 : 1;
}
