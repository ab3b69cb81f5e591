/*
 * Turns the journal options into a place, opens it for writing or reading, and feeds it what
 * happens on a panel. A PostgreSQL URL takes precedence over the data folder; otherwise writer,
 * browser reader and audit trail all get their path from PanelFile, so they agree on one file.
 * JournalFeed makes entries from events and accepts a null journal, which is what StartJournal
 * returns when the journal is off. PanelJournal ties a feed to an alarm system for as long as it
 * lives.
 */
#include "app/JournalRun.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "alarms/AlarmSystem.h"
#include "host/Host.h"
#include "host/WallClock.h"

namespace q42::app {

namespace fs = std::filesystem;

// The options are bound by reference, so `o` must outlive the parse. Commands that only read get
// just the two options naming the place.
void AddJournalOptions(CLI::App& sub, JournalRunOptions& o, bool writer) {
  auto* data =
      sub.add_option("--data", o.data,
                     "The data folder: the journal is DIR/journal.sqlite. Default: the output folder on "
                     "simulated time; on real time $Q42_DATA, else $XDG_STATE_HOME/mainpicture, else "
                     "~/.local/state/mainpicture")
          ->type_name("DIR");
  sub.add_option(
         "--journal", o.url,
         "A plant's journal in PostgreSQL instead: postgresql://[USER@]HOST[:PORT]/DATABASE (the password "
         "from Q42_JOURNAL_PASSWORD_FILE or Q42_JOURNAL_PASSWORD)")
      ->type_name("URL")
      ->excludes(data)
      ->check(CLI::Validator([](std::string& url) { return journal::PostgresUrlError(url); }, ""));
  if (!writer) return;
  sub.add_option("--journal-days", o.days, "Days the journal keeps (0: no limit). Default: 90")
      ->type_name("DAYS")
      ->check(CLI::Range(0, 36'500).description(""));
  sub.add_option(
         "--journal-max-mb", o.maxMb,
         "The journal is pruned, oldest first, to stay below this many MB (0: no limit). Default: 1024")
      ->type_name("MB")
      ->check(CLI::Range(0, 1'000'000).description(""));
  sub.add_flag("--no-journal", o.off, "Keep no journal");
}

// A variable that is set but empty counts as unset. The fixed folder at the end is reached only
// when HOME is missing too, as can happen for a service.
fs::path DefaultDataFolder() {
  const auto set = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
  };
  if (const char* d = set("Q42_DATA")) return d;
  if (const char* d = set("XDG_STATE_HOME")) return fs::path(d) / "mainpicture";
  if (const char* d = set("HOME")) return fs::path(d) / ".local" / "state" / "mainpicture";
  return fs::path("/var/lib/mainpicture");
}

fs::path JournalFile(const fs::path& data) {
  return data / "journal.sqlite";
}

// Knows nothing of a simulated run's output folder: to read such a journal, --data must name that
// folder. The off flag is not looked at.
std::unique_ptr<journal::Store> OpenJournalForReading(const JournalRunOptions& o) {
  if (!o.url.empty()) return journal::OpenPostgres(o.url);
  const fs::path data = o.data.empty() ? DefaultDataFolder() : fs::path(o.data);
  return journal::ReadSqlite(JournalFile(data).string());
}

namespace {

// The SQLite file a panel writes to when no URL is given.
fs::path PanelFile(const JournalRunOptions& o, const fs::path& simulatedOut) {
  // With no --data and an output folder `out`, this gives `out/journal.sqlite` below the current
  // folder. The result is made absolute, so a later change of the working folder does not move it.
  const fs::path data = !o.data.empty()         ? fs::path(o.data)
                        : !simulatedOut.empty() ? simulatedOut
                                                : DefaultDataFolder();
  return fs::absolute(JournalFile(data));
}

}  // namespace

fs::path AuditFile(const JournalRunOptions& o, const fs::path& simulatedOut) {
  if (o.off) return {};
  // The path only carries the URL's text. Normalising it would fold the double slash after the
  // scheme into one.
  if (!o.url.empty()) return o.url;  // the plant's database, beside the journal
  return PanelFile(o, simulatedOut);
}

// The returned function holds its own copy of the URL or file name, so it may outlive the options,
// and each call opens a new store. With the journal off it is empty and must be tested before it
// is called.
std::function<std::unique_ptr<journal::Store>()> JournalReader(const JournalRunOptions& o,
                                                               const fs::path& simulatedOut) {
  if (o.off) return {};
  if (!o.url.empty()) return [url = o.url] { return journal::OpenPostgres(url); };
  return [file = PanelFile(o, simulatedOut).string()] { return journal::ReadSqlite(file); };
}

std::unique_ptr<journal::Journal> StartJournal(const JournalRunOptions& o, const fs::path& simulatedOut) {
  if (o.off) return nullptr;
  std::unique_ptr<journal::Store> store;
  if (!o.url.empty()) {
    // The command line has checked the URL already; this covers options filled in some other way.
    if (const std::string error = journal::PostgresUrlError(o.url); !error.empty())
      throw std::runtime_error(error);
    store = journal::OpenPostgres(o.url);
  } else {
    store = journal::OpenSqlite(PanelFile(o, simulatedOut).string());
  }
  journal::JournalOptions jo;
  jo.days = o.days;
  // Widened before multiplying: from 2048 MB on, the product no longer fits a 32-bit int. The
  // default 1024 gives 1,073,741,824 bytes, and 0 stays 0, for no limit.
  jo.maxBytes = static_cast<int64_t>(o.maxMb) * 1024 * 1024;
  // Age counts back from the newest entry: on real time that is today, and a
  // panel on the simulated clock (a window without a link) keeps its entries too.
  jo.report = [](const std::string& text) { std::cerr << "mainpicture: " + text + "\n"; };
  return std::make_unique<journal::Journal>(std::move(store), std::move(jo));
}

namespace {

// There is no default label, so compilers can warn when an alarm state is added and not mapped
// here.
journal::AlarmState State(alarms::State s) {
  switch (s) {
    case alarms::State::ActiveUnacked: return journal::AlarmState::ActiveUnacked;
    case alarms::State::ActiveAcked: return journal::AlarmState::ActiveAcked;
    case alarms::State::ReturnedUnacked: return journal::AlarmState::ReturnedUnacked;
    case alarms::State::Normal: break;
  }
  return journal::AlarmState::Normal;
}

}  // namespace

// The journal is borrowed and must outlive the feed; null is allowed, and then no entry is made.
JournalFeed::JournalFeed(journal::Journal* journal, std::string panel, std::function<int64_t()> clock)
    : journal_(journal), panel_(std::move(panel)), clock_(std::move(clock)) {}

// Stamps the entry with the clock's time at this moment. OnTransition does not use it, because a
// transition brings its own time.
journal::Entry JournalFeed::Make(journal::Kind kind) const {
  journal::Entry e;
  e.timeMs = clock_();
  e.kind = kind;
  e.panel = panel_;
  return e;
}

void JournalFeed::Started(const std::string& how) {
  if (!journal_) return;
  journal::Entry e = Make(journal::Kind::Start);
  e.detail = how;
  journal_->Add(std::move(e));
}

void JournalFeed::Stopped() {
  if (journal_) journal_->Add(Make(journal::Kind::Stop));
}

// Compares with the state of the previous call, so repeated pumps in one state add nothing. None
// to Connected is silent, Connected to Lost writes LinkLost, and a direct step from Lost to
// Connected writes LinkBack. The state is remembered even without a journal.
void JournalFeed::Link(const link::LinkStatus& s) {
  const link::LinkState was = linkState_;
  linkState_ = s.state;
  if (!journal_ || s.state == was) return;
  // The first connection is no episode; a link that never came up is one.
  if (s.state == link::LinkState::Lost ||
      (s.state == link::LinkState::Connected && was == link::LinkState::Lost)) {
    journal::Entry e =
        Make(s.state == link::LinkState::Lost ? journal::Kind::LinkLost : journal::Kind::LinkBack);
    e.detail = s.url + (s.error.empty() || s.state != link::LinkState::Lost ? "" : ": " + s.error);
    journal_->Add(std::move(e));
  }
}

void JournalFeed::OnTransition(const alarms::Transition& t) {
  // Counted before the journal is tested, so the number is right with the journal off as well.
  ++transitions_;
  if (!journal_) return;
  journal::Entry e;
  e.timeMs = t.time_ms;
  e.kind = journal::Kind::Alarm;
  e.panel = panel_;
  e.machine = t.machine;
  e.number = t.number;
  e.from = State(t.from);
  e.to = State(t.to);
  e.priority = t.priority;
  e.help = t.help;
  e.by = t.by;
  journal_->Add(std::move(e));
}

void PrintJournalSummary(journal::Journal* journal, uint64_t transitions) {
  if (!journal) return;
  // Waits up to 5 seconds. The figures are taken afterwards, so what is still queued is reported
  // as not written.
  journal->Flush(5'000);
  const journal::JournalStats s = journal->Stats();
  char cpu[32];
  std::snprintf(cpu, sizeof cpu, "%.2f", journal->WriterCpuSeconds());
  std::cerr << "mainpicture: journal " << journal->Name() << ": " << transitions << " alarm transitions, "
            << s.written << " entries written in " << s.transactions << " transactions, " << s.dropped
            << " dropped" << (s.queued ? ", " + std::to_string(s.queued) + " not written" : std::string())
            << ", writer CPU " << cpu << " s\n";
}

// Alarms already active are replayed as transitions from Normal, with the time they began and
// nobody as the cause; they count as transitions too. Both arguments are kept by reference and
// must outlive the returned object.
std::shared_ptr<void> JournalTheAlarms(alarms::AlarmSystem& alarms, JournalFeed& feed) {
  alarms.AddSink(&feed);
  // What was active before the feed was told: the system read the words when it was made.
  for (const alarms::Alarm& a : alarms.Current())
    feed.OnTransition(
        {a.since_ms, a.machine, a.number, alarms::State::Normal, a.state, a.priority, a.help, ""});
  // Holds no object, only the deleter: a shared_ptr made from nullptr with a deleter still runs it
  // when the last copy goes.
  return std::shared_ptr<void>(nullptr, [&alarms, &feed](void*) { alarms.RemoveSink(&feed); });
}

}  // namespace q42::app

namespace q42::app {

// The start is queued before the alarms are joined, so it comes ahead of the entries for alarms
// that were already active. The clock keeps a reference to the alarm system.
PanelJournal::PanelJournal(journal::Journal* journal, std::string panel, alarms::AlarmSystem& alarms,
                           const std::string& how)
    : feed_(journal, std::move(panel), [&alarms] { return alarms.NowMs(); }) {
  feed_.Started(how);
  sink_ = JournalTheAlarms(alarms, feed_);
}

// Leaves the alarm system while the feed still exists, so no transition can reach a feed that is
// gone. No stop entry is written here; that takes a call of Stopped.
PanelJournal::~PanelJournal() {
  sink_.reset();
}

}  // namespace q42::app
