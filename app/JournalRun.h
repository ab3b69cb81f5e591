// The journal of `run` and `serve`: where it lives (--data DIR, --journal
// URL), how long it keeps (--journal-days, --journal-max-mb), and the feed that
// tells it one panel's alarm transitions, link episodes, start and stop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "alarms/Alarm.h"
#include "journal/Journal.h"
#include "link/Source.h"

namespace CLI {
class App;
}

namespace q42::alarms {
class AlarmSystem;
}

namespace q42::app {

struct JournalRunOptions {
  std::string data;  // the data folder; empty: the default (see DefaultDataFolder)
  std::string url;   // postgresql://...; empty: the SQLite file in the data folder
  int days = 90;
  int maxMb = 1024;
  bool off = false;
  std::string name;  // run: the panel's name in the journal; empty: this computer's
};

// --data and --journal; for writers also --journal-days, --journal-max-mb and --no-journal.
void AddJournalOptions(CLI::App& command, JournalRunOptions& options, bool writer);

// Where a panel on real time keeps its journal when --data is not given:
// $Q42_DATA, else $XDG_STATE_HOME/mainpicture, else ~/.local/state/mainpicture.
std::filesystem::path DefaultDataFolder();

// The SQLite file of a data folder.
std::filesystem::path JournalFile(const std::filesystem::path& data);

// Where the audit trail of a panel with these options is kept: the journal's
// SQLite file, or its PostgreSQL URL (as AuditLog takes it); empty with --no-journal.
std::filesystem::path AuditFile(const JournalRunOptions& options, const std::filesystem::path& simulatedOut);

// The store the options name, for reading; throws std::runtime_error.
std::unique_ptr<journal::Store> OpenJournalForReading(const JournalRunOptions& options);

// A maker of reading stores of the journal the panel writes to (for the
// browser view); empty with --no-journal.
std::function<std::unique_ptr<journal::Store>()> JournalReader(const JournalRunOptions& options,
                                                               const std::filesystem::path& simulatedOut);

// The journal a panel writes to; null with --no-journal. `simulatedOut`: the
// output folder of a run on simulated time (its journal's default place);
// empty on real time. Reports go to standard error. Throws std::runtime_error
// for options that cannot work (a wrong URL).
std::unique_ptr<journal::Journal> StartJournal(const JournalRunOptions& options,
                                               const std::filesystem::path& simulatedOut);

// What one panel tells its journal. Every member runs on the picture's thread
// and only queues.
class JournalFeed final : public alarms::TransitionSink {
 public:
  // `clock`: the panel's clock in ms since the epoch (simulated or wall).
  JournalFeed(journal::Journal* journal, std::string panel, std::function<int64_t()> clock);
  JournalFeed(const JournalFeed&) = delete;
  JournalFeed& operator=(const JournalFeed&) = delete;

  void Started(const std::string& how);
  void Stopped();
  // After each pump: an entry when the link was lost or came back.
  void Link(const link::LinkStatus& status);
  void OnTransition(const alarms::Transition& t) override;

  journal::Journal* journal() const { return journal_; }
  uint64_t transitions() const { return transitions_; }

 private:
  journal::Entry Make(journal::Kind kind) const;

  journal::Journal* journal_;
  const std::string panel_;
  const std::function<int64_t()> clock_;
  link::LinkState linkState_ = link::LinkState::None;
  uint64_t transitions_ = 0;
};

// The journal's line of a summary, once what was queued is written (or a few
// seconds passed): "journal FILE: N alarm transitions, W entries written, D
// dropped, writer CPU S s". Nothing without a journal.
void PrintJournalSummary(journal::Journal* journal, uint64_t transitions);

// The alarm system's transitions go to the feed from now on, until the
// returned object goes.
std::shared_ptr<void> JournalTheAlarms(alarms::AlarmSystem& alarms, JournalFeed& feed);

}  // namespace q42::app

namespace q42::host {
class Host;
}

namespace q42::app {

// One panel's journal: its feed of the panel's alarm system, on that
// system's clock. Made once the alarm system is; goes before it.
class PanelJournal {
 public:
  // The start is noted first, with how the panel runs ("run, simulator").
  PanelJournal(journal::Journal* journal, std::string panel, alarms::AlarmSystem& alarms,
               const std::string& how);
  ~PanelJournal();
  PanelJournal(const PanelJournal&) = delete;
  PanelJournal& operator=(const PanelJournal&) = delete;

  // After each pump of a link.
  void Pumped(const link::Source& source) { feed_.Link(source.Status()); }
  void Stopped() { feed_.Stopped(); }
  uint64_t transitions() const { return feed_.transitions(); }

 private:
  JournalFeed feed_;
  std::shared_ptr<void> sink_;
};

}  // namespace q42::app
