// `mainpicture run`: copy the project to a scratch folder, apply the options,
// create and show the control, then let time run in 100 ms steps: the
// simulator moves the machine, the host delivers ticks and blinks, and the
// picture is painted for the window or for snapshots.
#include "app/RunCommand.h"

#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <QByteArray>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/AtomicFile.h"
#include "app/Commands.h"
#include "app/Display.h"
#include "app/FolderLock.h"
#include "app/IniEdit.h"
#include "app/Interrupt.h"
#include "app/JournalRun.h"
#include "app/LinkRun.h"
#include "app/OptionChecks.h"
#include "app/PanelSession.h"
#include "app/RemoteView.h"
#include "app/Script.h"
#include "app/ServiceNotify.h"
#include "host/Host.h"
#include "host/Profile.h"
#include "host/ProjectPaths.h"
#include "host/WallClock.h"
#include "link/LinkFile.h"
#include "platform/Fault.h"
#include "view/Panel.h"
#include "view/Renderer.h"

namespace q42::app {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kStepMs = 100;
// The longest a run on a link sleeps without news: signals and the service watchdog are seen within it.
constexpr int64_t kLongestIdleMs = 500;
constexpr int64_t kDefaultHeadlessMs = 30'000;
constexpr auto kProgressEvery = std::chrono::seconds(2);
constexpr int64_t kMemorySampleMs = 3'600'000;  // one simulated hour
constexpr int64_t kMaxSnapshotEveryMs = 31LL * 24 * 3'600'000;

// "1 snapshot", "2 snapshots".
std::string Counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct RunOptions {
  bool headless = false;
  bool fullscreen = false;   // the kiosk: the whole screen, no frame, no headless fallback
  double snapshotEvery = 0;  // simulated seconds; 0: only the last frame
  std::string out = "out";
  std::string duration;  // empty: 30 s headless, no end in a window
  bool simulated = false;
  std::string project;
  int resolution = 0;  // 0: the project's setting
  std::string language;
  std::optional<int> layout;         // 1 to 4
  std::optional<int> pictureStatus;  // the whole configuration word
  bool quiet = false;
  bool detailedBackground = false;
  uint32_t seed = 1;
  std::string memoryLog;  // CSV of resident memory per simulated hour; empty: none
  LinkRunOptions link;
  RemoteViewOptions web;  // --http: the picture served to browsers, on real time
  JournalRunOptions journal;
};

// The panel's name in the journal: --journal-name, else this computer's.
std::string PanelName(const RunOptions& o) {
  if (!o.journal.name.empty()) return o.journal.name;
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "panel";
  return name;
}

std::string Clock(int64_t ms) {
  const int64_t s = ms / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return text;
}

// 60s, 10m, 24h, 1500ms; a bare number is seconds.
int64_t DurationMs(const std::string& text) {
  try {
    return OptionDurationMs(text);
  } catch (const SyntaxError& e) {
    throw CLI::ValidationError("--duration", e.what());
  }
}

// Resident set size of this process in KiB (0 when /proc cannot tell).
uint64_t ResidentKib() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// What `run` adds to its panel: the end of the run, snapshots, the memory
// log, progress lines and the summary with its figures.
class Session {
 public:
  Session(const RunOptions& o, PanelSession& panel, fs::path out)
      : options_(o), panel_(panel), link_(panel.link()), out_(std::move(out)) {}

  void Start(bool window) {
    window_ = window;
    if (window && notifier_.active()) {
      // In a window the event loop tells systemd: ready once it first turns,
      // then alive, also while a message box waits for its OK (it turns the loop
      // too), from the picture's start on; only a loop that hangs is restarted.
      const int64_t every = notifier_.watchdog().count() / 4000;
      watchdogTimer_.setInterval(static_cast<int>(std::clamp<int64_t>(every, 10, 1000)));
      QObject::connect(&watchdogTimer_, &QTimer::timeout, [this] {
        if (!notifier_.ready())
          notifier_.Ready("the picture on " + QGuiApplication::platformName().toStdString());
        notifier_.Alive();
      });
      watchdogTimer_.start();
    }
    panel_.Start(window);
    host_ = &panel_.host();
    renderer_ = &panel_.renderer();
    end_ = options_.duration.empty() ? (window || options_.web.On() ? INT64_MAX : kDefaultHeadlessMs)
                                     : DurationMs(options_.duration);
    // Checked on the command line: a multiple of the step, so every frame is
    // painted at the time its name says.
    everyMs_ = options_.snapshotEvery > 0 ? std::llround(options_.snapshotEvery * 1000) : 0;
    nextSnapshot_ = everyMs_ > 0 ? 0 : INT64_MAX;
    if (!options_.memoryLog.empty()) {
      // A device or pipe (/dev/stderr) has no size: it gets the header line like a new file.
      std::error_code ec;
      const bool fresh =
          !fs::is_regular_file(options_.memoryLog, ec) || fs::file_size(options_.memoryLog, ec) == 0;
      memoryLog_ = OpenOutputStream(options_.memoryLog, true);
      if (fresh) *memoryLog_ << "simulated_hours,rss_kib,reports,events\n";
      nextSample_ = host_->Now();
      SampleMemory();
    }
    Snapshot();
    if (panel()) panel()->Refresh();
    if (panel() && options_.fullscreen) {
      if (const std::string note = panel()->KioskNote(); !note.empty())
        std::cerr << "mainpicture run: " << note << '\n';
    }
    renderer_->Render();  // the first frame (already there when a snapshot or the window drew it)
    lastProgress_ = std::chrono::steady_clock::now();
  }

  bool Done() const { return host_->Now() >= end_; }
  // Time is real on a link, with the remote view, and in a window unless --simulated.
  bool RealTime() const { return link_.Active() || options_.web.On() || (window_ && !options_.simulated); }
  int64_t now() const { return host_->Now(); }
  // On a link's real time: the ms until the run needs a step with no news (the panel's own
  // timers and clock, the next snapshot, the end of the run).
  int64_t NextStepInMs() const {
    const int64_t own = std::min(nextSnapshot_, end_) - host_->Now();
    return std::min(panel_.NextStepInMs(), std::max<int64_t>(own, 0));
  }

  // One step of 100 ms of simulated time; with a link, up to the real time elapsed.
  void Step() {
    notifier_.Alive();
    panel_.Step();
    Snapshot();
    if (host_->Now() >= nextSample_) SampleMemory();
    Progress(false);
    link_.Poll(*host_);
  }

  void Paint() {
    if (panel()) {
      panel()->Refresh();
    } else {
      renderer_->Render();
    }
    link_.Painted();
  }

  void Progress(bool force) {
    const auto t = std::chrono::steady_clock::now();
    if (!force && t - lastProgress_ < kProgressEvery) return;
    lastProgress_ = t;
    if (options_.quiet) return;
    std::cerr << "mainpicture run: " << Clock(host_->Now())
              << (RealTime() ? " of real time, " : " simulated, ") << Counted(Events(), "event", "events")
              << ", " << Counted(host_->ReportCount(), "report", "reports") << '\n';
  }

  // The last frame, teardown and the summary; 0, or 1 when a snapshot could not be written.
  int Finish(std::clock_t cpuStart) {
    // The end, unless the last hourly sample was taken at this very time.
    if (memoryLog_ && host_->Now() != lastSample_) SampleMemory();
    renderer_->Render();
    Write(out_ / "last.png");
    link_.Finish(*host_);
    const uint64_t transitions = panel_.StopJournal();
    host_->Terminate();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    if (options_.quiet) return writeFailed_ ? 1 : 0;
    std::cerr << "mainpicture run: ran " << Clock(host_->Now())
              << (RealTime() ? " of real time: " : " of simulated time: ")
              << Counted(Events(), "event", "events") << " ("
              << Counted(panel_.ticks(), "timer tick", "timer ticks") << ", "
              << Counted(Blinks(), "blink", "blinks") << ", "
              << Counted(SimulatorChanges(), "variable set", "variable sets") << "), "
              << Counted(host_->ReportCount(), "report", "reports") << ", "
              << Counted(host_->PictureLoads(), "picture loaded", "pictures loaded") << ", "
              << Counted(host_->MessageBoxes(), "message box", "message boxes") << ", "
              << Counted(snapshots_, "snapshot", "snapshots") << " written to " << out_.string() << ", CPU "
              << std::fixed << std::setprecision(2) << cpu << " s (start-up " << std::setprecision(1)
              << static_cast<double>(startupCpu_) * 1000.0 / CLOCKS_PER_SEC << " ms), peak memory "
              << usage.ru_maxrss / 1024 << " MB\n";
    PrintJournalSummary(panel_.journal(), transitions);
    if (host_->ReportCount() > 0) {
      const host::ReportRecord& r = host_->Reports().back();
      std::cerr << "mainpicture run: last report: " << r.number << " " << r.description << " (" << r.procedure
                << ")\n";
    }
    return writeFailed_ ? 1 : 0;
  }

  view::PanelWindow* panel() { return panel_.panel(); }
  ServiceNotifier& notifier() { return notifier_; }
  void SetStartupCpu(std::clock_t cpu) { startupCpu_ = cpu; }

 private:
  uint64_t Blinks() const {
    const int64_t period = host_->options().blinkPeriodMs;
    return period > 0 ? static_cast<uint64_t>(host_->Now() / period) : 0;
  }
  uint64_t SimulatorChanges() const { return link_.SimulatorChanges(); }
  uint64_t Events() const { return panel_.ticks() + Blinks() + SimulatorChanges(); }

  // One line of the memory log; flushed, so a run that is cut short still leaves its curve.
  void SampleMemory() {
    if (!memoryLog_) return;
    // On simulated time hours pass in a moment of the writer's: what waits for
    // its next batch is written first, so the curve shows what is kept, not
    // how far the clock ran ahead of the disk.
    if (!RealTime() && panel_.journal()) panel_.journal()->Flush(5'000);
    char line[96];
    std::snprintf(
        line, sizeof line, "%.6g,%llu,%llu,%llu\n", static_cast<double>(host_->Now()) / kMemorySampleMs,
        static_cast<unsigned long long>(ResidentKib()), static_cast<unsigned long long>(host_->ReportCount()),
        static_cast<unsigned long long>(Events()));
    *memoryLog_ << line << std::flush;
    lastSample_ = host_->Now();
    while (nextSample_ <= host_->Now()) nextSample_ += kMemorySampleMs;
  }

  void Snapshot() {
    while (host_->Now() >= nextSnapshot_) {
      char name[48];
      // Whole seconds name their frames in seconds; anything finer in milliseconds.
      if (everyMs_ % 1000 == 0) {
        std::snprintf(name, sizeof name, "frame_%06lld.png", static_cast<long long>(nextSnapshot_ / 1000));
      } else {
        std::snprintf(name, sizeof name, "frame_%09lldms.png", static_cast<long long>(nextSnapshot_));
      }
      renderer_->Render();
      Write(out_ / name);
      nextSnapshot_ += everyMs_;
    }
  }

  void Write(const fs::path& file) {
    std::string error, png;
    if (view::EncodePng(renderer_->image(), png, error)) {
      try {
        WriteOutputFile(file, png);
      } catch (const std::runtime_error& e) {
        error = e.what();
      }
    } else {
      error = "cannot encode " + file.string() + " as PNG: " + error;
    }
    if (error.empty()) {
      ++snapshots_;
    } else {
      std::cerr << "mainpicture run: " << error << '\n';
      writeFailed_ = true;
    }
  }

  const RunOptions& options_;
  PanelSession& panel_;
  LinkRun& link_;
  const fs::path out_;
  bool window_ = false;
  host::Host* host_ = nullptr;
  view::Renderer* renderer_ = nullptr;
  int64_t end_ = 0;
  int64_t everyMs_ = 0;
  int64_t nextSnapshot_ = INT64_MAX;
  uint64_t snapshots_ = 0;
  bool writeFailed_ = false;
  std::clock_t startupCpu_ = 0;
  std::unique_ptr<std::ostream> memoryLog_;
  int64_t nextSample_ = INT64_MAX;
  int64_t lastSample_ = -1;
  std::chrono::steady_clock::time_point lastProgress_;
  ServiceNotifier notifier_;  // systemd's watchdog, fed while the loop turns
  QTimer watchdogTimer_;
};

// In the window: real time (or simulated time as fast as the window allows),
// stepped from the event loop; nothing is delivered while a message box is open.
void RunWindow(Session& session, bool simulated, LinkRun& linkRun, web::WebView* view) {
  const bool link = linkRun.Active();
  QElapsedTimer clock;
  clock.start();
  const int64_t startMs = session.now();
  QTimer timer;
  // A link's values are painted as they come: a step as soon as it has news, and otherwise only
  // when the host's timers, the blink or the header's clock need one (an idle panel sleeps).
  // The simulator's machine moves in steps of 100 ms of its own.
  timer.setInterval(simulated && !link ? 0 : static_cast<int>(kStepMs));
  timer.setSingleShot(link);
  bool busy = false;
  const std::function<void()> step = [&] {
    if (busy) return;
    if (session.panel()->modal()) {
      if (link) timer.start(static_cast<int>(kStepMs));  // looked at again once the box is gone
      return;
    }
    busy = true;
    const int64_t setMs = host::SystemMs();
    if (link) {
      session.Step();
    } else if (simulated) {
      QElapsedTimer slice;
      slice.start();
      while (!session.Done() && slice.elapsed() < 30) session.Step();
    } else {
      const int64_t target = startMs + clock.elapsed();
      while (!session.Done() && session.now() + kStepMs <= target) session.Step();
    }
    session.Paint();
    if (view) view->Publish(setMs);
    busy = false;
    if (session.Done() || Interrupted()) {
      session.panel()->close();
      return;
    }
    if (link) timer.start(NextWaitMs(session.NextStepInMs(), kLongestIdleMs));
  };
  QObject::connect(&timer, &QTimer::timeout, step);
  // One step queued at a time, whatever the rate of news.
  std::atomic<bool> queued{false};
  if (link) linkRun.OnNews(StepOnNews(timer, queued, step));
  timer.start();
  QGuiApplication::exec();
  linkRun.OnNews(nullptr);
}

// The project folder to copy; empty after saying why there is none.
fs::path RunProject(const RunOptions& o) {
  const fs::path project = o.project.empty() ? DefaultProject() : fs::path(o.project);
  std::error_code ec;
  if (!project.empty() && fs::is_directory(project, ec)) return project;
  std::cerr << "mainpicture run: no project folder"
            << (project.empty() ? std::string(": give --project DIR or set Q42_PROJECT")
                                : " " + project.string())
            << '\n';
  return {};
}

// A window unless --headless, or no display is set.
bool WindowWanted(const RunOptions& o) {
  const auto unset = [](const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr || *v == '\0';
  };
  if (o.headless) return false;
  // eglfs and linuxfb paint straight on the panel's screen: there is no display
  // server to find. The kiosk takes an asked-for offscreen platform as its screen.
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.contains("eglfs") || platform.contains("linuxfb") ||
      (o.fullscreen && platform.contains("offscreen")))
    return true;
  if (!unset("DISPLAY") || !unset("WAYLAND_DISPLAY")) return true;
  if (o.fullscreen) return false;  // no fallback: Run says why and fails
  std::cerr << "mainpicture run: no display ($DISPLAY and $WAYLAND_DISPLAY are empty): running headless\n";
  return false;
}

// The panel run's options ask for: --layout and --picture-status written into the copy.
PanelSetup RunSetup(const RunOptions& o, const fs::path& project, const fs::path& out) {
  PanelSetup setup;
  setup.project = project;
  setup.scratchPrefix = "q42-run";
  if (o.layout || o.pictureStatus) {
    setup.prepareCopy = [&o](const fs::path& copy) {
      const fs::path ini = host::ResolveInProject(copy, "Parameter\\Program.ini");
      // As the control reads it: a 16-bit Integer, a negative one is 0.
      int word = o.pictureStatus.value_or(
          static_cast<int16_t>(host::ProfileInt("Machine1", "MainPictureStatus", -1, ini)));
      word = std::max(word, 0);
      if (o.layout) word = StatusWordWithLayout(word, *o.layout);
      IniWrite(ini, "Machine1", "MainPictureStatus", std::to_string(word));
    };
  }
  setup.language = o.language;
  setup.resolution = o.resolution;
  setup.detailedBackground = o.detailedBackground;
  setup.reporterLog = out / "reports.log";
  setup.seed = o.seed;
  setup.link = o.link;
  setup.fullscreen = o.fullscreen;
  return setup;
}

// Steps the session until it is done or interrupted, by the clock the run has:
// the window's event loop, the remote view's real time, a link's news, or
// simulated time as fast as it goes.
void Drive(Session& session, const RunOptions& o, bool window, LinkRun& link, web::WebView* view) {
  if (window) {
    RunWindow(session, o.simulated && !link.Active() && !view, link, view);
  } else if (view && link.Active()) {
    // Values are shown as they come: a step (which takes the link's values) on every news,
    // and otherwise only when the host's timers, the blink or the header's clock need one.
    RunLive(
        *view, kLongestIdleMs,
        [&](int64_t) {
          session.Step();
          session.Paint();
          return !session.Done();
        },
        [&](std::function<void()> wake) { link.OnNews(std::move(wake)); },
        [&] { return session.NextStepInMs(); });
  } else if (view) {
    const int64_t start = session.now();
    RunLive(*view, kStepMs, [&](int64_t elapsedMs) {
      while (!session.Done() && session.now() + kStepMs <= start + elapsedMs) session.Step();
      return !session.Done();
    });
  } else if (link.Active()) {
    // Stepped and painted as soon as the link has news, and otherwise when the
    // host's timers, the blink or the header's clock need a step.
    while (!session.Done() && !Interrupted()) {
      session.Step();
      session.Paint();
      link.WaitForNews(std::chrono::milliseconds(NextWaitMs(session.NextStepInMs(), kLongestIdleMs)));
    }
  } else {
    while (!session.Done() && !Interrupted()) session.Step();
  }
}

// Copy, start Qt, start the panel and the remote view, drive, finish.
int RunPanel(const RunOptions& o, const fs::path& project, const fs::path& out, bool window) {
  // Qt goes after the panel that painted with it, whatever way the run ends.
  struct GuiRelease {
    ~GuiRelease() { view::ReleaseGuiApplication(); }
  } release;
  // On real time the journal is kept in the data folder; on simulated time next to the run's pictures.
  const bool realTime = !o.link.link.empty() || o.web.On() || (window && !o.simulated);
  std::unique_ptr<journal::Journal> journal = StartJournal(o.journal, realTime ? fs::path() : out);
  PanelSetup setup = RunSetup(o, project, out);
  setup.journal = journal.get();
  setup.journalName = PanelName(o);
  setup.audit = AuditFile(o.journal, realTime ? fs::path() : out);
  PanelSession panel(std::move(setup));
  const std::clock_t guiStart = std::clock();
  if (std::string why; !StartGui(window, why) && window) {
    if (o.fullscreen) {
      // A kiosk without its screen fails, so its service tries again.
      std::cerr << "mainpicture run: --fullscreen: cannot open the window (" << why << ")\n";
      return 2;
    }
    std::cerr << "mainpicture run: cannot open a window (" << why << "): running headless\n";
    window = false;
  }
  const std::clock_t cpuStart = std::clock();
  Session session(o, panel, out);
  session.Start(window);
  // CPU of Qt's start, create, Initialize, Show and the first frame, in this fresh process.
  session.SetStartupCpu(std::clock() - guiStart);
  std::unique_ptr<web::WebView> view;
  if (o.web.On()) {
    view = StartRemoteView(o.web, {panel.Picture("Q42")}, false, {},
                           JournalReader(o.journal, realTime ? fs::path() : out), &o.journal);
    if (!view) return 2;
  }
  if (!window) session.notifier().Ready("the picture headless");
  Drive(session, o, window, panel.link(), view.get());
  session.notifier().Stopping();
  session.Progress(true);
  const int code = session.Finish(cpuStart);
  if (const int signal = InterruptSignal()) {
    std::cerr << "mainpicture run: stopped by " << (signal == SIGINT ? "SIGINT" : "SIGTERM") << '\n';
    return InterruptedStatus(signal);
  }
  return code;
}

int Run(const RunOptions& o) {
  const fs::path project = RunProject(o);
  if (project.empty()) return 2;
  if (!o.duration.empty()) DurationMs(o.duration);  // a wrong duration is a usage error before anything runs
  CatchInterrupts();
  const bool window = WindowWanted(o);
  if (o.fullscreen && !window) {
    std::cerr
        << "mainpicture run: --fullscreen: no display ($DISPLAY and $WAYLAND_DISPLAY are empty; on a panel "
           "without a desktop set QT_QPA_PLATFORM=eglfs or linuxfb)\n";
    return 2;
  }

  fs::path out;
  FolderLock lock;
  if (!lock.AcquireOutput(o.out, out, "mainpicture run")) return 2;

  try {
    return RunPanel(o, project, out, window);
  } catch (const Fault& f) {
    std::cerr << "mainpicture run: " << f.description << " (" << f.number << ", " << f.source << ")\n";
    return 2;
  } catch (const link::LinkError& e) {
    std::cerr << "mainpicture run: " << e.what() << '\n';
    return 2;
  } catch (const CLI::ValidationError& e) {
    std::cerr << "mainpicture run: " << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "mainpicture run: " << e.what() << '\n';
    return 2;
  }
}

}  // namespace

int StatusWordWithLayout(int word, int layout) {
  constexpr int kLayoutBits = 2 | 4 | 8;
  static constexpr int kBits[] = {0, 2, 0, 8, 4};  // L1: bit 2, L2: none, L3: bit 8, L4: bit 4
  return (word & ~kLayoutBits) | kBits[std::clamp(layout, 1, 4)];
}

std::string SnapshotEveryError(const std::string& text) {
  double seconds = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, seconds);
  if (ec != std::errc() || stop != end || !std::isfinite(seconds))
    return text + " is not a number of seconds (0.5, 10, 60)";
  const double ms = seconds * 1000;
  const auto step = static_cast<double>(kStepMs);
  if (ms < step) return text + " is below the step of simulated time, 0.1 seconds";
  if (ms > static_cast<double>(kMaxSnapshotEveryMs)) return text + " is more than 31 days (2678400 seconds)";
  if (std::abs(ms / step - std::round(ms / step)) > 1e-6)
    return text + " is no multiple of the step of simulated time, 0.1 seconds";
  return {};
}

void AddRunCommand(CLI::App& app) {
  auto o = std::make_shared<RunOptions>();
  CLI::App* sub = app.add_subcommand(
      "run",
      "Run the main picture live on a scratch copy of an HMI project with the built-in machine simulator: in "
      "a window in real time (click the footer keys, or press F1 to F11), or headless on simulated time with "
      "PNG snapshots. The project is never changed.");
  // Placeholders name what is meant (SECONDS, DIR); defaults and choices are in the text.
  CLI::Option* headless = sub->add_flag("--headless", o->headless,
                                        "No window: simulated time as fast as possible, PNG snapshots");
  sub->add_flag(
         "--fullscreen", o->fullscreen,
         "The kiosk: the whole screen without a frame, the cursor hidden after 3 s without a mouse "
         "movement; the picture at 1:1 centred on a larger screen, scaled down on a smaller one (with a "
         "note). The screen is Qt's $QT_QPA_PLATFORM: xcb, wayland, eglfs or linuxfb. No screen: exit "
         "status 2")
      ->excludes(headless);
  sub->add_option("--snapshot-every", o->snapshotEvery,
                  "Write DIR/frame_<seconds>.png every SECONDS of simulated time (a multiple of 0.1; "
                  "frame_<milliseconds>ms.png when not whole seconds)")
      ->type_name("SECONDS")
      ->check(CLI::Validator([](std::string& text) { return SnapshotEveryError(text); }, ""));
  sub->add_option("--out", o->out, "Folder for the snapshots, last.png and reports.log. Default: out")
      ->type_name("DIR");
  sub->add_option("--duration", o->duration,
                  "How long to run (60s, 10m, 24h, 1500ms; a number is seconds). Default: 30s headless, "
                  "until the window closes otherwise")
      ->type_name("DURATION");
  sub->add_flag("--simulated", o->simulated,
                "Simulated time as fast as possible (always so headless; in a window too when given)");
  sub->add_flag("--quiet,-q", o->quiet, "No progress lines and no summary: only warnings and errors");
  sub->add_option("--project", o->project,
                  "The HMI project folder. Default: $Q42_PROJECT, else <executable>/../share/q42/project, "
                  "else the project of the build tree")
      ->type_name("DIR");
  sub->add_option("--resolution", o->resolution,
                  "The panel's width, 1280, 1024 or 800: sets parameter<.aufloesung> before create. "
                  "Default: the project's")
      ->type_name("WIDTH")
      ->check(OneOf({"1280", "1024", "800"}));
  sub->add_option("--language", o->language, "The panel's language: de, en or ar. Default: the project's")
      ->type_name("CODE")
      ->check(OneOf({"de", "en", "ar"}));
  sub->add_option("--layout", o->layout,
                  "The machine layout L1 to L4, given as 1 to 4; the project's other picture settings "
                  "(labels, tear tape) stay")
      ->type_name("N")
      ->check(Between(1, 4));
  sub->add_option("--picture-status", o->pictureStatus,
                  "The whole picture configuration word, [Machine1] MainPictureStatus in "
                  "Parameter\\Program.ini, 0 to 32767: the sum of 1 labels shown, 2 layout L1, 4 layout L4 "
                  "(no films), 8 layout L3 (none of 2, 4, 8: L2), 16 tear tape hidden. With --layout, the "
                  "layout replaces the word's layout bits")
      ->type_name("WORD")
      ->check(Between(0, 32767));
  sub->add_flag("--detailed-background", o->detailedBackground,
                "The detailed background: Ch-1.param_client<.hinter_detail> = True");
  sub->add_option("--memory-log", o->memoryLog,
                  "Append simulated_hours,rss_kib,reports,events to FILE (CSV) at the start, every simulated "
                  "hour and at the end")
      ->type_name("FILE");
  AddLinkRunOptions(*sub, o->link);
  sub->add_option("--seed", o->seed, "The simulator's seed: same seed, same run. Default: 1")->type_name("N");
  AddRemoteViewOptions(*sub, o->web);
  AddJournalOptions(*sub, o->journal, true);
  sub->add_option(
         "--journal-name", o->journal.name,
         "The panel's name in the journal (a plant's journal holds many). Default: this computer's name")
      ->type_name("NAME")
      ->check(CLI::Validator(
          [](std::string& n) { return n.size() <= 64 ? std::string() : "at most 64 characters"; }, ""));
  sub->footer(
      "Exit status: 0 success, 1 a snapshot could not be written, 2 a usage error, a missing project or no "
      "screen "
      "for --fullscreen, 130 or "
      "143 stopped by SIGINT or SIGTERM (after the summary; nothing is left behind).");
  sub->callback([o] {
    const int code = Run(*o);
    if (code != 0) throw CLI::RuntimeError(code);
  });
}

}  // namespace q42::app
