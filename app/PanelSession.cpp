/*
 * Runs one panel on a scratch copy of its project, from building the parts to stepping their time.
 * Start wires host, link, renderer, optional window and journal in an order the later parts depend
 * on, and records the origin of both clocks. Step and CatchUp then pump the source, tell the
 * journal and advance the host, in that order, so the host's events see the new values. With the
 * simulator time moves in fixed steps; on a link the host follows the steady clock from the
 * recorded origin.
 */
#include "app/PanelSession.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "app/AtomicFile.h"
#include "host/Host.h"
#include "host/HostToolkit.h"
#include "host/Models.h"
#include "host/TextTables.h"
#include "host/WallClock.h"
#include "journal/Audit.h"
#include "link/Source.h"
#include "platform/Variant.h"
#include "view/Backgrounds.h"
#include "view/Panel.h"
#include "view/Renderer.h"

namespace q42::app {

// link_ keeps a reference to setup_.link, so it is given the member and not the parameter, which
// has been moved from.
PanelSession::PanelSession(PanelSetup setup)
    : setup_(std::move(setup)),
      scratch_(setup_.scratchPrefix),
      link_(std::make_unique<LinkRun>(setup_.link)) {
  if (std::string error; !scratch_.CopyProject(setup_.project, copy_, error)) throw std::runtime_error(error);
  if (setup_.prepareCopy) setup_.prepareCopy(copy_);
}

PanelSession::~PanelSession() {
  journal_.reset();
}

// An audit file that cannot be opened is reported and the panel runs on without a sink.
void PanelSession::AuditThePanel() {
  try {
    audit_ = std::make_unique<journal::AuditLog>(setup_.audit.string());
  } catch (const std::exception& e) {
    std::cerr << setup_.who << ": no audit trail: " << e.what() << '\n';
    return;
  }
  panel_->SetActionSink([this](const std::string& by, const std::string& action, const std::string& detail) {
    if (by != "panel") return;  // the browser view audits its own users
    journal::AuditRecord r;
    r.timeMs = host::SystemMs();
    r.user = r.role = r.address = "panel";
    r.action = action;
    r.detail = detail;
    if (std::string error; !audit_->Append(std::move(r), error))
      std::cerr << setup_.who << ": " << error << '\n';
  });
}

void PanelSession::Start(bool window) {
  const std::string prefix = setup_.who + ": ";
  host::HostOptions ho;
  ho.project = copy_;
  ho.language = setup_.language;
  ho.reporterLog = setup_.reporterLog;
  ho.openLog = OpenOutputStream;  // the output-file rule for reports.log too
  if (!window) {
    // Headless, a message box is noted and acknowledged at once.
    ho.messageBox = [prefix](const std::string& text) {
      std::cerr << prefix << "message box: " << text << '\n';
    };
  }
  // Prepare puts the link's write hook into the options, so it has to come before they are moved
  // into the host.
  link_->Prepare(ho);
  host_ = std::make_unique<host::Host>(std::move(ho));
  host_->SetLogging(false);  // long runs: the figures come from the host's tallies
  if (setup_.resolution != 0)
    host_->SetVariable("parameter<.aufloesung>", Variant::Int(static_cast<int16_t>(setup_.resolution)));
  if (setup_.detailedBackground) host_->SetVariable("Ch-1.param_client<.hinter_detail>", Variant::Bool(true));
  if (!setup_.language.empty() && host::TextTable::Load(copy_, setup_.language).RightToLeft()) {
    // A right-to-left language goes with the right-to-left client layout.
    host_->SetVariable("Ch-1.param_client<.arabisch>", Variant::Bool(true));
  }
  renderer_ = std::make_unique<view::Renderer>(*host_);
  // The machine's values are there before the control is made, when the link has them already.
  link_->Attach(*host_, *renderer_, copy_);
  // Takes effect only on a link: the simulator is not made until link_->Start, and Pump returns at
  // once without a source.
  link_->Pump(*host_, host_->Now());
  if (window) {
    panel_ = std::make_unique<view::PanelWindow>(*host_, *renderer_);
    if (setup_.fullscreen) {
      panel_->ShowKiosk();
    } else {
      panel_->show();
    }
  }
  host_->Create();
  // The drawing behind the machine has to match the layout, background and width chosen.
  if (std::string error; !view::InstallBackground(*host_, error)) std::cerr << prefix << error << '\n';
  host_->Show();
  // Without a link the simulator drives the machine the picture now counts.
  link_->Start(*host_, setup_.seed);
  // The alarm screens and the alarm system are made in link_->Start, so the window and the journal
  // can be given them only from here on.
  if (panel_) panel_->SetAlarmScreens(link_->alarmScreens());
  if (panel_ && !setup_.audit.empty()) AuditThePanel();
  journal_ = std::make_unique<PanelJournal>(
      setup_.journal, setup_.journalName, *link_->alarms(),
      setup_.who + (link_->Active() ? ", link " + link_->source()->Status().url
                                    : ", simulator seed " + std::to_string(setup_.seed)));
  // Read together, these tie the two clocks: the host's time on a link should be startMs_ plus the
  // steady time since realStart_.
  startMs_ = host_->Now();
  realStart_ = std::chrono::steady_clock::now();
}

// Ticks are counted from how far the timer's due time moved: from 1000 to 1300 at an interval of
// 100 makes 3. A timer not running before the step has dueBefore 0 and adds nothing, and an
// interval of 0 is kept out of the division.
void PanelSession::Advance(int64_t ms) {
  const host::SiteModel* site = host_->Site();
  const host::TimerModel* timer = site ? site->timer() : nullptr;
  const int64_t dueBefore = timer && timer->running() ? timer->due() : 0;
  host_->Advance(ms);
  if (timer && timer->running() && dueBefore != 0 && timer->due() > dueBefore && timer->interval() > 0)
    ticks_ += static_cast<uint64_t>((timer->due() - dueBefore) / timer->interval());
}

void PanelSession::Step() {
  host::DiskStep disk;  // the source's sets and the events of the step: one look at the disk
  // The simulator is pumped up to the end of the coming step, so its values are set before the
  // host advances over it. A real-time source ignores this argument and takes the system time.
  link_->Pump(*host_, host_->Now() + kStepMs);
  journal_->Pumped(*link_->source());
  int64_t step = kStepMs;
  if (link_->Active()) {
    const auto real =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart_);
    // The step covers what the host lags behind: started at 500 with 230 ms gone and the host at
    // 650, it is 80. A host already ahead gets 0, as time must not run backwards.
    step = std::max<int64_t>(0, startMs_ + real.count() - host_->Now());
  }
  Advance(step);
}

// Elapsed time counts from Start, not from the last call, so no remainder is lost: with 250 ms the
// simulator makes two steps, and the other 50 ms count towards the next call.
void PanelSession::CatchUp(int64_t elapsedMs) {
  const int64_t target = startMs_ + elapsedMs;
  if (link_->Active()) {
    host::DiskStep disk;
    link_->Pump(*host_, host_->Now());
    journal_->Pumped(*link_->source());
    Advance(std::max<int64_t>(0, target - host_->Now()));
    return;
  }
  while (host_->Now() + kStepMs <= target) Step();
}

int64_t PanelSession::NextStepInMs() const {
  const auto real =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart_);
  const int64_t hostNow = startMs_ + real.count();
  const int64_t due = host_->NextDue();
  // INT64_MAX stands for nothing due and is passed on as it is. Otherwise the wait is measured
  // from where real time puts the host, not from host_->Now(), which may lag since the last step.
  int64_t wait = due == INT64_MAX ? INT64_MAX : due - hostNow;
  // The header shows the wall clock's seconds: just past the next one.
  wait = std::min(wait, 1001 - host::SystemMs() % 1000);
  if (link_->Active() && link_->source()->Status().state != link::LinkState::Connected)
    wait = std::min(wait, kStepMs);
  return std::max<int64_t>(wait, 0);
}

// The pointers are borrowed from this session, so the result must not be used after it has gone.
// `panel` is null when headless.
web::PictureInfo PanelSession::Picture(std::string name) {
  return {.name = std::move(name),
          .host = host_.get(),
          .renderer = renderer_.get(),
          .panel = panel_.get(),
          .source = link_->source(),
          .alarmScreens = link_->alarmScreens(),
          .alarms = link_->alarms(),
          .journalName = setup_.journalName};
}

// The count is read before the journal is destroyed. A second call, or one before Start, finds no
// journal and returns 0.
uint64_t PanelSession::StopJournal() {
  if (!journal_) return 0;
  journal_->Stopped();
  const uint64_t transitions = journal_->transitions();
  journal_.reset();
  return transitions;
}

}  // namespace q42::app
