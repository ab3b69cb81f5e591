// One panel as `run` and `serve` run it: a scratch copy of the project, the
// host on it, the source of the values (a link, or the built-in simulator),
// the renderer, the background drawing, the control created and shown, and
// time stepped by a clock: simulated in 100 ms steps, or real with a link.
// The commands keep only their options and their output.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/JournalRun.h"
#include "app/LinkRun.h"
#include "app/ScratchFolder.h"
#include "web/WebView.h"

namespace q42::host {
class Host;
}
namespace q42::view {
class PanelWindow;
class Renderer;
}  // namespace q42::view

namespace q42::journal {
class AuditLog;
}

namespace q42::app {

struct PanelSetup {
  std::filesystem::path project;  // the project folder the copy is made of
  std::string scratchPrefix;      // names the scratch folder ("q42-run")
  // Called on the copy before the host reads it (run's picture settings).
  std::function<void(const std::filesystem::path& copy)> prepareCopy;
  std::string who = "mainpicture run";  // what its lines begin with ("mainpicture serve: Q42-01")
  std::string language;                 // empty: the project's
  int resolution = 0;                   // the panel width; 0: the project's
  bool detailedBackground = false;
  std::filesystem::path reporterLog;  // the error reporter's file
  uint32_t seed = 1;                  // the simulator's, when there is no link
  LinkRunOptions link;
  bool fullscreen = false;              // the window as the kiosk: the whole screen, no frame
  journal::Journal* journal = nullptr;  // where its alarms, link episodes, start and stop go; null: nowhere
  std::string journalName;              // the panel's name there
  std::filesystem::path audit;          // the SQLite file of the audit trail; empty: none
};

class PanelSession {
 public:
  static constexpr int64_t kStepMs = 100;

  // Makes the scratch copy (throws std::runtime_error naming the entry at
  // fault) and opens the link's files (--state, --trace).
  explicit PanelSession(PanelSetup setup);
  PanelSession(const PanelSession&) = delete;
  PanelSession& operator=(const PanelSession&) = delete;
  ~PanelSession();

  // The host, the source, the renderer, with `window` the panel window shown,
  // then the control created and shown. Throws link::LinkError for a link that
  // cannot work and Fault for a host that cannot start. Nothing is painted yet.
  void Start(bool window);

  // One step: the source's values, then 100 ms of simulated time, or on a
  // link up to the real time since Start.
  void Step();
  // Serve's clock: up to `elapsedMs` of real time since Start, the simulator
  // in whole 100 ms steps, a link at once.
  void CatchUp(int64_t elapsedMs);

  // On a link's real time: the ms from now until the panel needs a step for its
  // own sake, with no news from the link: the host's next timer tick or blink,
  // the header clock's next second, and while the link is not connected the
  // next 100 ms (when it counts as lost, or its values as old, goes by the clock).
  int64_t NextStepInMs() const;

  // What a remote view shows of this panel.
  web::PictureInfo Picture(std::string name);
  // The stop noted in the journal, before the host goes; the alarm transitions it took.
  uint64_t StopJournal();
  journal::Journal* journal() const { return setup_.journal; }

  host::Host& host() { return *host_; }
  view::Renderer& renderer() { return *renderer_; }
  view::PanelWindow* panel() { return panel_.get(); }  // null headless
  LinkRun& link() { return *link_; }
  const std::filesystem::path& copy() const { return copy_; }
  // Timer ticks the host delivered in the steps so far.
  uint64_t ticks() const { return ticks_; }

 private:
  void Advance(int64_t ms);
  // The keys pressed at the panel itself go into the audit trail.
  void AuditThePanel();

  const PanelSetup setup_;
  ScratchFolder scratch_;
  std::filesystem::path copy_;
  // Before the host: the host's writes go on to the link until the host has gone.
  std::unique_ptr<LinkRun> link_;
  std::unique_ptr<host::Host> host_;
  std::unique_ptr<view::Renderer> renderer_;
  std::unique_ptr<journal::AuditLog> audit_;  // before the window, which tells it
  std::unique_ptr<view::PanelWindow> panel_;
  std::unique_ptr<PanelJournal> journal_;  // goes before the alarm system the link holds
  int64_t startMs_ = 0;
  std::chrono::steady_clock::time_point realStart_;
  uint64_t ticks_ = 0;
};

}  // namespace q42::app
