// What the journal's stores share: how an alarm's active time is kept for
// quick questions over long periods, whatever database holds it.
//
// Tables (SQLite and PostgreSQL alike):
//   meta(key, value)        the schema's version ("schema" = 1); later versions migrate from it
//   events                  every entry, as written (time, kind, panel, machine, number, states,
//                           priority, help, actor, detail)
//   episodes                an alarm's finished active stretches, cut at UTC midnight into pieces
//                           of one day each (`first` marks the piece where it came)
//   open_episodes           one row per alarm active now: when it came
//   alarm_days              per UTC day, panel, machine and warning: the episodes that came that
//                           day and the active time of the finished pieces that day
//   alarm_weeks             the same per week of seven days counted from the epoch
// Room for an audit trail of operator actions (user, role, address, action,
// each entry chained to the one before by its SHA-256): a table of its own
// beside events, with the same time and panel columns; `actor` of events
// names the same user.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "journal/Entry.h"
#include "journal/Store.h"

namespace q42::journal {

// The tables and indexes, made when missing.
std::string SchemaSql(bool postgres);

using AlarmKey = std::tuple<std::string, int, int>;  // panel, machine, number

struct OpenEpisode {
  int64_t startMs = 0;
  int priority = 0;
};

// A finished piece of an episode, within one UTC day.
struct Piece {
  AlarmKey key;
  int64_t startMs = 0, endMs = 0;
  bool first = false;
  int priority = 0;
};

// What a batch adds to one row of alarm_days or alarm_weeks: the episodes that
// came and the active time of the pieces, summed over the batch.
struct Summary {
  int64_t period = 0;  // the day or the week
  AlarmKey key;
  int64_t episodes = 0;
  int64_t activeMs = 0;
};

// What a batch of entries does to the episodes: which open rows come and go,
// which pieces are written, and one sum per day (and week) and alarm, however
// often it came and went in the batch. `open` is the writer's picture of the
// open rows and is brought up to date; when the batch is not written, the
// writer reads it from the table again.
struct EpisodeChanges {
  std::vector<std::pair<AlarmKey, OpenEpisode>> opened;
  std::vector<AlarmKey> closed;  // rows of open_episodes that go (their pieces are in `pieces`)
  std::vector<Piece> pieces;
  std::vector<Summary> days, weeks;
};
EpisodeChanges Episodes(const std::vector<Entry>& entries, std::map<AlarmKey, OpenEpisode>& open);

// The columns of an entry in the events table, in the order the stores write and read them.
inline constexpr const char* kEventColumns =
    "time_ms, kind, panel, machine, number, from_state, to_state, priority, help, actor, detail";

// Adding a batch's sums to alarm_days (or alarm_weeks): the statement up to its
// rows of (period, panel, machine, number, episodes, active_ms), and what follows them.
std::string SummaryHead(bool week);
std::string SummaryTail(bool week);

// An entry from a row of kEventColumns: `row.Int(i)` and `row.Text(i)` read column i.
template <class Row>
Entry EntryFromRow(const Row& row) {
  Entry e;
  e.timeMs = row.Int(0);
  e.kind = static_cast<Kind>(row.Int(1));
  e.panel = row.Text(2);
  e.machine = static_cast<int>(row.Int(3));
  e.number = static_cast<int>(row.Int(4));
  e.from = static_cast<AlarmState>(row.Int(5));
  e.to = static_cast<AlarmState>(row.Int(6));
  e.priority = static_cast<int>(row.Int(7));
  e.help = static_cast<int>(row.Int(8));
  e.by = row.Text(9);
  e.detail = row.Text(10);
  return e;
}

// The Pareto from what the tables hold: `days` the sums of alarm_days over the
// whole days inside the period, `edge` the finished pieces of the partial days
// at its ends, `open` the open rows; all clipped to the period.
struct ParetoPlan {
  std::pair<int64_t, int64_t> weeks{0, 0};         // weeks [first, second) from alarm_weeks
  std::vector<std::pair<int64_t, int64_t>> days;   // days [first, second) from alarm_days
  std::vector<std::pair<int64_t, int64_t>> edges;  // pieces starting in [first, second) from episodes
};
ParetoPlan PlanPareto(int64_t sinceMs, int64_t untilMs);
void AddPiece(std::map<int, ParetoRow>& rows, int number, int64_t startMs, int64_t endMs, bool first,
              int64_t sinceMs, int64_t untilMs);
// The Pareto's rows once the open rows (active now) are added, by number.
std::vector<ParetoRow> ParetoWithOpen(std::map<int, ParetoRow>& rows, const std::vector<Episode>& open,
                                      int64_t sinceMs, int64_t untilMs);
// The timeline from at most `cap` finished pieces (`truncated` when there were
// more: `pieces` holds cap + 1 then) and the open rows.
std::vector<Episode> TimelineWithOpen(std::vector<Episode> pieces, std::vector<Episode> open, size_t cap,
                                      bool& truncated, int64_t sinceMs, int64_t untilMs);
// Merges the pieces of one episode cut at midnight back into one, clipped to the period.
std::vector<Episode> JoinPieces(std::vector<Episode> pieces, int64_t sinceMs, int64_t untilMs);

constexpr int64_t kWeekDays = 7;

// The latest time the journal's periods reach: the end of the year 9999.
constexpr int64_t kLastMs = 253'402'300'800'000;

inline int64_t DayOf(int64_t ms) {
  return ms >= 0 ? ms / kDayMs : -((-ms + kDayMs - 1) / kDayMs);
}

}  // namespace q42::journal
