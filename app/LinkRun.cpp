/*
 * Feeds a host with variable values and follows them to the trace file and the state document.
 * Prepare hooks the host's writes, Attach makes a source when a link is asked for, and Start puts
 * a simulator in its place when none was made, then builds the alarms on the same host. After that
 * Pump and Painted take turns until Finish. News runs from the source's wake and shares news_ and
 * onNews_ with WaitForNews and OnNews, under newsMutex_.
 */
#include "app/LinkRun.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <thread>

#include "alarms/AlarmSystem.h"
#include "app/AtomicFile.h"
#include "app/Interrupt.h"
#include "link/Factory.h"
#include "link/Payload.h"
#include "link/Simulator.h"
#include "view/AlarmScreens.h"
#include "view/LinkOverlay.h"
#include "view/Renderer.h"
#include "view/StateDocument.h"

namespace q42::app {

// CLI11 keeps references to the fields bound here and fills them while parsing, so `o` has to
// outlive the parse.
void AddLinkRunOptions(CLI::App& sub, LinkRunOptions& o) {
  sub.add_option("--link", o.link,
                 "Take the machine's values from a link instead of the simulator: mqtt://HOST[:PORT]/PREFIX, "
                 "mqtts://HOST[:PORT]/PREFIX, modbus://HOST[:PORT][/UNIT], or 'project' for the URL in the "
                 "project's Link.json. Time is real, "
                 "headless too")
      ->type_name("URL");
  sub.add_option("--state", o.state,
                 "Write the state document (JSON) to FILE at the end of the run and whenever the process "
                 "gets SIGUSR1")
      ->type_name("FILE");
  sub.add_option(
         "--trace", o.trace,
         "Write a line per link update to FILE: variable, sender's ts, received, painted (system clock, ms)")
      ->type_name("FILE");
}

// options_ is a reference, not a copy: the caller's options have to live as long as this object.
// PanelSession keeps them in its setup_, declared before its link_.
LinkRun::LinkRun(const LinkRunOptions& options) : options_(options) {
  if (!options_.state.empty()) AcceptStateRequests(true);
  if (!options_.trace.empty()) {
    trace_ = OpenOutputStream(options_.trace, false);
    *trace_ << "variable,ts_ms,received_ms,painted_ms\n";
  }
}

LinkRun::~LinkRun() {
  if (!options_.state.empty()) AcceptStateRequests(false);
}

void LinkRun::Prepare(host::HostOptions& ho) {
  // The hook looks at source_ on each write, because it is installed before any source exists.
  // Writes made until then go nowhere.
  ho.variableWritten = [this](const std::string& name, const Variant& value) {
    if (source_) source_->Written(name, value);
  };
}

void LinkRun::Attach(host::Host& host, view::Renderer& renderer, const std::filesystem::path& project) {
  renderer_ = &renderer;
  project_ = project;
  if (options_.link.empty()) return;
  link::LinkRequest request;
  request.url = options_.link;
  request.project = project;
  // Which panel's link it is: in serve, many share one console.
  request.report = [who = options_.who](const std::string& text) {
    std::cerr << who << ": link: " << text << '\n';
  };
  source_ = link::MakeSource(host, request);
  // Pump takes the applied updates only when trace_ is set, so the source's tracing follows the
  // same condition.
  source_->SetTracing(trace_ != nullptr);
  source_->SetWake([this] { News(); });
  overlay_ = std::make_unique<view::LinkOverlay>(host, *source_);
  renderer.SetOverlay(overlay_.get());
  // The offset is the system time at the host's time zero: with the system at 1000000 ms and the
  // host at 400 it is 999600, and adding the host's time gives the wall clock again.
  renderer.SetWallClock(link::SystemMs() - host.Now());
}

void LinkRun::Start(host::Host& host, uint32_t seed) {
  if (!source_) {
    auto simulator = std::make_unique<link::Simulator>(host, link::SimulatorOptionsFor(host.Control(), seed));
    // source_ takes the ownership; the typed pointer stays behind because SimulatorChanges needs
    // the simulator's own counter.
    simulator_ = simulator.get();
    source_ = std::move(simulator);
  }
  // project_ is set by Attach. When that was not called, the alarms are read from the host's own
  // project folder.
  alarms::LoadedConfig config = alarms::LoadConfig(project_.empty() ? host.options().project : project_);
  for (const alarms::ConfigError& e : config.errors) std::cerr << "mainpicture: " << e.Text() << '\n';
  alarms::AlarmOptions ao;
  ao.config = std::move(config.config);
  // The header's clock: the wall clock on a link, the simulated date otherwise.
  if (Active()) ao.clockAtZeroMs = link::SystemMs() - host.Now();
  alarms_ = std::make_unique<alarms::AlarmSystem>(host, std::move(ao));
  alarmScreens_ = std::make_unique<view::AlarmScreens>(host, *alarms_);
  alarmScreens_->SetLocalTime(Active());
  if (renderer_) renderer_->SetBellBlinks([a = alarms_.get()] { return a->AnyUnacknowledged(); });
}

uint64_t LinkRun::SimulatorChanges() const {
  return simulator_ ? simulator_->changes() : 0;
}

void LinkRun::Pump(host::Host& host, int64_t simulatedMs) {
  if (!source_) return;
  source_->Pump(host, source_->RealTime() ? link::SystemMs() : simulatedMs);
  if (trace_) {
    // Updates pile up over several pumps until Painted writes them, so all those shown by one
    // paint get the same painted_ms.
    auto applied = source_->TakeApplied();
    unpainted_.insert(unpainted_.end(), std::make_move_iterator(applied.begin()),
                      std::make_move_iterator(applied.end()));
  }
}

void LinkRun::Painted() {
  // Without a trace the list stays empty, and this return keeps the null trace_ from being used.
  if (unpainted_.empty()) return;
  const int64_t now = link::SystemMs();
  for (const auto& u : unpainted_)
    *trace_ << u.name << ',' << u.ts << ',' << u.receivedMs << ',' << now << '\n';
  unpainted_.clear();
}

void LinkRun::News() {
  {
    // The wake is called under the lock: once OnNews has replaced it, the old one is never running.
    std::lock_guard lock(newsMutex_);
    news_ = true;
    if (onNews_) onNews_();
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  newsCame_.notify_one();
}

void LinkRun::OnNews(std::function<void()> wake) {
  std::lock_guard lock(newsMutex_);
  onNews_ = std::move(wake);
}

void LinkRun::WaitForNews(std::chrono::milliseconds upTo) {
  if (!Active()) {
    std::this_thread::sleep_for(upTo);
    return;
  }
  std::unique_lock lock(newsMutex_);
  // The flag, not the notification, carries the news: news that came before the wait ends it at
  // once, and a spurious wakeup does not.
  newsCame_.wait_for(lock, upTo, [this] { return news_; });
  news_ = false;
}

void LinkRun::Poll(host::Host& host) {
  if (!options_.state.empty() && TakeStateRequest()) WriteState(host);
}

// A write that fails is reported and the run goes on; this also serves requests in mid-run, where
// an exception would end the panel.
void LinkRun::WriteState(host::Host& host) {
  try {
    WriteOutputFile(options_.state,
                    view::StateDocument(host, false, source_.get(), alarms_.get()).dump(2) + "\n");
  } catch (const std::exception& e) {
    std::cerr << options_.who << ": " << e.what() << '\n';
  }
}

void LinkRun::Finish(host::Host& host) {
  if (trace_) trace_->flush();
  if (!options_.state.empty()) WriteState(host);
  if (!Active()) return;
  const link::LinkStatus s = source_->Status();
  std::cerr << options_.who << ": link " << s.url << ": " << link::LinkStateName(s.state) << ", " << s.updates
            << " updates, " << s.coalesced << " coalesced, " << s.bad << " bad payloads\n";
}

}  // namespace q42::app
