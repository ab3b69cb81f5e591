// Where `run`'s and `serve`'s values come from: --link picks a link to the
// machine, else the built-in simulator is the source; a link's state is drawn
// over the picture, --state writes the state document
// at the end and on SIGUSR1, --trace writes a line per update taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "host/Host.h"
#include "link/Source.h"

namespace CLI {
class App;
}

namespace q42::link {
class Simulator;
}
namespace q42::view {
class Renderer;
class LinkOverlay;
class AlarmScreens;
}  // namespace q42::view
namespace q42::alarms {
class AlarmSystem;
}

namespace q42::app {

struct LinkRunOptions {
  std::string link;                     // empty: the simulator
  std::string state;                    // the state document's file; empty: none
  std::string trace;                    // the trace's file; empty: none
  std::string who = "mainpicture run";  // what the link's lines begin with ("mainpicture serve: Q42-01")
};

void AddLinkRunOptions(CLI::App& sub, LinkRunOptions& options);

class LinkRun {
 public:
  explicit LinkRun(const LinkRunOptions& options);
  LinkRun(const LinkRun&) = delete;
  LinkRun& operator=(const LinkRun&) = delete;
  ~LinkRun();

  // A link to the machine, on real time (not the simulator).
  bool Active() const { return source_ && source_->RealTime(); }
  link::Source* source() { return source_.get(); }

  // Before the host is made: the control's writes go on to the link.
  void Prepare(host::HostOptions& options);
  // Once the host and the renderer exist: makes the source (throws
  // link::LinkError for a link that cannot work) and draws its state. The
  // renderer goes before this object does (the session is made after it).
  void Attach(host::Host& host, view::Renderer& renderer, const std::filesystem::path& project);
  // Once the control is shown: without a link, the simulator becomes the
  // source, for the machine the picture counts, with `seed`. The alarm system
  // starts on the machine's warnings, whatever the source (the project's
  // Alarms.json read, its errors said on standard error), and drives the header.
  void Start(host::Host& host, uint32_t seed);
  // After Start: the alarms, and their two screens for the window and the browser.
  alarms::AlarmSystem* alarms() { return alarms_.get(); }
  view::AlarmScreens* alarmScreens() { return alarmScreens_.get(); }
  // Takes what arrived: up to the system time from a link, up to `simulatedMs`
  // of the host's time from the simulator.
  void Pump(host::Host& host, int64_t simulatedMs);
  // Variable sets the simulator made so far; 0 with a link.
  uint64_t SimulatorChanges() const;
  // After a paint: the trace's lines of the updates just painted.
  void Painted();
  // Blocks until the link has news for Pump or `upTo` has passed; at once when
  // news came since the last call. Without a link: sleeps `upTo`.
  void WaitForNews(std::chrono::milliseconds upTo);
  // `wake` is called on the link's thread when news comes (for an event loop
  // to step at once); it must be cheap, thread-safe, and not call back here.
  // Once OnNews returns, the wake it replaced is not running and never runs again.
  void OnNews(std::function<void()> wake);
  // SIGUSR1 asked for the state document: written now.
  void Poll(host::Host& host);
  // The end of the run: the state document, and the link's part of the summary.
  void Finish(host::Host& host);

 private:
  void WriteState(host::Host& host);

  void News();

  const LinkRunOptions& options_;
  // Before the source: its thread calls News until the source has gone.
  std::mutex newsMutex_;
  std::condition_variable newsCame_;
  bool news_ = false;
  std::function<void()> onNews_;
  std::unique_ptr<link::Source> source_;
  const link::Simulator* simulator_ = nullptr;  // source_, when it is the simulator
  std::unique_ptr<view::LinkOverlay> overlay_;
  view::Renderer* renderer_ = nullptr;
  std::filesystem::path project_;
  // After the source: the alarm system follows the variables the source sets.
  std::unique_ptr<alarms::AlarmSystem> alarms_;
  std::unique_ptr<view::AlarmScreens> alarmScreens_;
  std::unique_ptr<std::ostream> trace_;
  std::vector<link::AppliedUpdate> unpainted_;
};

}  // namespace q42::app
