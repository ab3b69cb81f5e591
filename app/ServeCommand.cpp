// `mainpicture serve --machines FILE`: one main picture per machine of a
// plant in one process, each with its own project copy, host (and so its own
// module state) and simulated machine, served to browsers as a plant overview
// of cards (state, speed, counts, the most urgent alarm), each opening the
// machine's full view; a machine's picture is painted only while it is watched.
#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/AtomicFile.h"
#include "app/Commands.h"
#include "app/FolderLock.h"
#include "app/Interrupt.h"
#include "app/JournalRun.h"
#include "app/LinkRun.h"
#include "app/PanelSession.h"
#include "app/RemoteView.h"
#include "app/ScratchFolder.h"
#include "app/Script.h"
#include "app/ServiceNotify.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/TextTables.h"
#include "link/LinkFile.h"
#include "link/MachinesFile.h"
#include "platform/Fault.h"
#include "view/Backgrounds.h"
#include "view/Renderer.h"

namespace q42::app {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kStepMs = 100;

using MachineEntry = link::MachineLine;

// One machine's picture: its own panel (project copy, host, renderer, and its
// simulator or its link to the machine).
class Machine {
 public:
  Machine(const MachineEntry& entry, const fs::path& project, const fs::path& out, journal::Journal* journal)
      : name_(entry.name), panel_(Setup(entry, project, out, journal)) {
    fs::create_directories(out);
    panel_.Start(false);
    // Not painted yet: a machine's picture is painted once someone watches it.
  }

  // Brings the machine up to `elapsedMs` of real time since the start: the
  // simulator in its 100 ms steps, a link with what has arrived.
  void CatchUp(int64_t elapsedMs) { panel_.CatchUp(elapsedMs); }
  void Finish() {
    panel_.link().Finish(panel_.host());
    transitions_ = panel_.StopJournal();
    panel_.host().Terminate();
  }
  uint64_t transitions() const { return transitions_; }

  web::PictureInfo Picture() { return panel_.Picture(name_); }
  bool linked() { return panel_.link().Active(); }
  // `wake` is called on the link's thread when it has news (null: no more).
  void OnNews(std::function<void()> wake) {
    if (panel_.link().Active()) panel_.link().OnNews(std::move(wake));
  }
  uint64_t reports() { return panel_.host().ReportCount(); }

 private:
  static PanelSetup Setup(const MachineEntry& entry, const fs::path& project, const fs::path& out,
                          journal::Journal* journal) {
    PanelSetup setup;
    setup.project = project;
    setup.scratchPrefix = "q42-serve";
    setup.who = "mainpicture serve: " + entry.name;
    setup.language = entry.language;
    setup.resolution = entry.resolution;
    setup.reporterLog = out / "reports.log";
    setup.seed = entry.seed;
    setup.link.link = entry.link;
    setup.link.who = setup.who;
    setup.journal = journal;
    setup.journalName = entry.name;
    return setup;
  }

  std::string name_;
  PanelSession panel_;
  uint64_t transitions_ = 0;
};

struct ServeOptions {
  std::string machines;
  std::string project;
  std::string out = "out";
  std::string duration;
  bool quiet = false;
  RemoteViewOptions web;
  JournalRunOptions journal;
};

// Reads the machines file: every wrong line is named, and the machines of the
// good ones start all the same (the wrong ones are shown as not started). False
// when nothing can be served.
bool ReadEntries(const std::string& machines, std::vector<MachineEntry>& entries,
                 std::vector<std::pair<std::string, std::string>>& notStarted) {
  const link::MachinesFile file = link::ReadMachinesFile(machines);
  if (!file.error.empty()) {
    for (const MachineEntry& m : file.machines)
      if (!m.error.empty()) std::cerr << "mainpicture serve: " << link::Located(machines, m) << '\n';
    std::cerr << "mainpicture serve: " << file.error << '\n';
    return false;
  }
  for (const MachineEntry& m : file.machines) {
    if (m.error.empty()) {
      entries.push_back(m);
    } else {
      notStarted.emplace_back(m.name.empty() ? "line " + std::to_string(m.line) : m.name.substr(0, 64),
                              link::Located(machines, m));
      std::cerr << "mainpicture serve: " << link::Located(machines, m) << "; \"" << m.name
                << "\" is not started\n";
    }
  }
  if (entries.empty()) {
    std::cerr << "mainpicture serve: " << machines << ": no machine line is right: nothing to serve\n";
    return false;
  }
  return true;
}

int Serve(const ServeOptions& o) {
  const fs::path project = o.project.empty() ? DefaultProject() : fs::path(o.project);
  std::error_code ec;
  if (project.empty() || !fs::is_directory(project, ec)) {
    std::cerr << "mainpicture serve: no project folder " << project.string() << '\n';
    return 2;
  }
  CatchInterrupts();
  try {
    int64_t endMs = INT64_MAX;
    if (!o.duration.empty()) endMs = OptionDurationMs(o.duration);
    std::vector<MachineEntry> entries;
    std::vector<std::pair<std::string, std::string>> notStarted;
    if (!ReadEntries(o.machines, entries, notStarted)) return 2;
    // One command at a time writes to an output folder, as with run.
    fs::path out;
    FolderLock lock;
    if (!lock.AcquireOutput(o.out, out, "mainpicture serve")) return 2;
    view::EnsureGuiApplication(true);
    struct GuiRelease {
      ~GuiRelease() { view::ReleaseGuiApplication(); }
    } release;
    const std::clock_t cpuStart = std::clock();
    // One journal for the plant, each machine's entries under its name.
    std::unique_ptr<journal::Journal> journal = StartJournal(o.journal, {});
    std::vector<std::unique_ptr<Machine>> machines;
    std::vector<web::PictureInfo> pictures;
    for (const MachineEntry& e : entries) {
      machines.push_back(std::make_unique<Machine>(e, project, out / e.name, journal.get()));
      pictures.push_back(machines.back()->Picture());
      if (!o.quiet)
        std::cerr << "mainpicture serve: machine " << machines.size() << " of " << entries.size() << ": "
                  << e.name << '\n';
    }
    std::unique_ptr<web::WebView> view = StartRemoteView(
        o.web, std::move(pictures), true, std::move(notStarted), JournalReader(o.journal, {}), &o.journal);
    if (!view) return 2;
    const bool linked =
        std::any_of(machines.begin(), machines.end(), [](const auto& m) { return m->linked(); });
    int64_t lastProgress = 0;
    ServiceNotifier notifier;  // systemd's watchdog, fed while the loop turns
    notifier.Ready(std::to_string(machines.size()) + (machines.size() == 1 ? " machine" : " machines") +
                   " on " + o.web.listen);
    // A link's values are shown as they come (a step on news); the simulator moves in 100 ms steps.
    const NewsHook news = [&](std::function<void()> wake) {
      for (const auto& m : machines) m->OnNews(wake);
    };
    RunLive(
        *view, kStepMs,
        [&](int64_t elapsedMs) {
          notifier.Alive();
          for (const auto& m : machines) m->CatchUp(std::min(elapsedMs, endMs));
          if (!o.quiet && elapsedMs - lastProgress >= 10'000) {
            lastProgress = elapsedMs;
            int viewers = 0;
            for (size_t i = 0; i < machines.size(); ++i) viewers += view->Stats(static_cast<int>(i)).viewers;
            std::cerr << "mainpicture serve: " << elapsedMs / 1000 << " s, " << machines.size()
                      << " machines, " << viewers << (viewers == 1 ? " viewer" : " viewers") << ", CPU "
                      << std::fixed << std::setprecision(1)
                      << static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC << " s\n";
          }
          return elapsedMs < endMs;
        },
        linked ? news : NewsHook());
    notifier.Stopping();
    view.reset();
    uint64_t reports = 0, transitions = 0;
    for (const auto& m : machines) {
      m->Finish();
      reports += m->reports();
      transitions += m->transitions();
    }
    PrintJournalSummary(journal.get(), transitions);
    if (!o.quiet)
      std::cerr << "mainpicture serve: served " << machines.size() << " machines, " << reports
                << " reports, CPU " << std::fixed << std::setprecision(2)
                << static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC << " s\n";
    // Ended by Ctrl-C or SIGTERM: said as run says it.
    if (const int signal = InterruptSignal(); signal != 0) return InterruptedStatus(signal);
    return 0;
  } catch (const SyntaxError& e) {
    std::cerr << "mainpicture serve: --duration: " << e.what() << '\n';
    return 2;
  } catch (const link::LinkError& e) {
    std::cerr << "mainpicture serve: " << e.what() << '\n';
    return 2;
  } catch (const Fault& f) {
    std::cerr << "mainpicture serve: " << f.description << " (" << f.number << ", " << f.source << ")\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "mainpicture serve: " << e.what() << '\n';
    return 2;
  }
}

}  // namespace

void AddServeCommand(CLI::App& app) {
  auto o = std::make_shared<ServeOptions>();
  o->web.listen = "8080";
  CLI::App* sub = app.add_subcommand(
      "serve",
      "Run one main picture per machine of a plant, each on its own scratch copy of the project with its own "
      "simulated machine, and serve them to browsers: a plant overview at / (a card per machine: its state, "
      "speed, counts, reject rate and most urgent alarm; its live picture behind a click), each machine's "
      "full "
      "view at /m/<n>/, the cards' data at /plant.json.");
  sub->add_option(
         "--machines", o->machines,
         "The plant: one machine a line, NAME [seed=N] [language=de|en|ar] [resolution=1280|1024|800] "
         "[link=URL] (the machine's values from mqtt://HOST[:PORT]/PREFIX instead of a simulator); # "
         "starts a comment")
      ->required()
      ->type_name("FILE");
  sub->add_option("--project", o->project, "The HMI project folder every machine copies. Default: as for run")
      ->type_name("DIR");
  sub->add_option("--out", o->out, "Folder for each machine's reports.log (DIR/NAME/). Default: out")
      ->type_name("DIR");
  sub->add_option("--duration", o->duration,
                  "End after this long (60s, 10m, 24h). Default: until interrupted")
      ->type_name("DURATION");
  sub->add_flag("--quiet,-q", o->quiet,
                "No progress lines and no summary: only warnings, errors and the addresses");
  AddRemoteViewOptions(*sub, o->web);
  AddJournalOptions(*sub, o->journal, true);
  sub->footer("Exit status: 0 success, 2 a usage error, a wrong machines file or a missing project.");
  sub->callback([o] {
    const int code = Serve(*o);
    if (code != 0) throw CLI::RuntimeError(code);
  });
}

}  // namespace q42::app
