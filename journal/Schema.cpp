/*
 * Turns alarm entries into stored stretches of active time and puts those stretches together again
 * for reports, without touching a database itself. On the writing side, Episodes works out from a
 * batch which rows to add, remove and sum, and the summary statements add those sums to what is
 * stored. On the reading side, PlanPareto splits a period among the week, day and piece tables,
 * and the other functions clip, join and add the open alarms. Both sides rest on one rule: a
 * finished piece never crosses a day's end, so its start alone tells its day and week.
 */
#include "journal/Schema.h"

#include <algorithm>
#include <set>

namespace q42::journal {

// Can be run on each connection: existing tables, indexes and the schema row are left as they are.
std::string SchemaSql(bool postgres) {
  // One text for both: the types are ones SQLite reads by affinity, only the row id differs.
  std::string sql = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO meta VALUES('schema', '1') ON CONFLICT DO NOTHING;
CREATE TABLE IF NOT EXISTS events(
  id @ID@,
  time_ms BIGINT NOT NULL,
  kind SMALLINT NOT NULL,
  panel TEXT NOT NULL,
  machine INTEGER NOT NULL,
  number INTEGER NOT NULL,
  from_state SMALLINT NOT NULL,
  to_state SMALLINT NOT NULL,
  priority INTEGER NOT NULL,
  help INTEGER NOT NULL,
  actor TEXT NOT NULL,
  detail TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS events_time ON events(time_ms);
CREATE TABLE IF NOT EXISTS episodes(
  panel TEXT NOT NULL,
  machine INTEGER NOT NULL,
  number INTEGER NOT NULL,
  start_ms BIGINT NOT NULL,
  end_ms BIGINT NOT NULL,
  first SMALLINT NOT NULL,
  priority INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS episodes_start ON episodes(start_ms);
CREATE TABLE IF NOT EXISTS open_episodes(
  panel TEXT NOT NULL,
  machine INTEGER NOT NULL,
  number INTEGER NOT NULL,
  start_ms BIGINT NOT NULL,
  priority INTEGER NOT NULL,
  PRIMARY KEY(panel, machine, number))@ROWID@;
CREATE TABLE IF NOT EXISTS alarm_days(
  day BIGINT NOT NULL,
  panel TEXT NOT NULL,
  machine INTEGER NOT NULL,
  number INTEGER NOT NULL,
  episodes BIGINT NOT NULL,
  active_ms BIGINT NOT NULL,
  PRIMARY KEY(day, panel, machine, number))@ROWID@;
CREATE TABLE IF NOT EXISTS alarm_weeks(
  week BIGINT NOT NULL,
  panel TEXT NOT NULL,
  machine INTEGER NOT NULL,
  number INTEGER NOT NULL,
  episodes BIGINT NOT NULL,
  active_ms BIGINT NOT NULL,
  PRIMARY KEY(week, panel, machine, number))@ROWID@;
)sql";
  // Replaces the first occurrence, which must exist: replace throws when find returns npos.
  const auto put = [&](const std::string& key, const std::string& value) {
    sql.replace(sql.find(key), key.size(), value);
  };
  put("@ID@", postgres ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY");
  // One round for each of the three tables marked @ROWID@; the count must follow the text above.
  for (int i = 0; i < 3; ++i) put("@ROWID@", postgres ? "" : " WITHOUT ROWID");
  return sql;
}

std::string SummaryHead(bool week) {
  const std::string table = week ? "alarm_weeks" : "alarm_days";
  return "INSERT INTO " + table + "(" + (week ? "week" : "day") +
         ", panel, machine, number, episodes, active_ms) VALUES";
}

// The table's name stands for the stored row and "excluded" for the row being inserted: 4 stored
// episodes and 2 new ones give 6. The conflict columns must be those of the table's primary key.
std::string SummaryTail(bool week) {
  const std::string table = week ? "alarm_weeks" : "alarm_days";
  return std::string(" ON CONFLICT(") + (week ? "week" : "day") +
         ", panel, machine, number) DO UPDATE SET episodes = " + table +
         ".episodes + excluded.episodes, active_ms = " + table + ".active_ms + excluded.active_ms";
}

// Goes through the entries in order and changes `open` as it goes, so an alarm may come and go
// several times in one batch.
EpisodeChanges Episodes(const std::vector<Entry>& entries, std::map<AlarmKey, OpenEpisode>& open) {
  EpisodeChanges c;
  std::set<AlarmKey> fresh;  // opened in this batch: their rows are not in the table yet
  std::map<std::pair<int64_t, AlarmKey>, std::pair<int64_t, int64_t>> days, weeks;
  // Example: active from 22:00 on day 10 to 01:00 on day 12 gives pieces of 2, 24 and 1 hours.
  // Only the first counts as an episode, so the days get 1, 0 and 0 episodes but each its own
  // active time.
  const auto close = [&](std::map<AlarmKey, OpenEpisode>::iterator it, int64_t endMs) {
    int64_t start = it->second.startMs;
    // An end before the start, as after a clock set back, gives length zero. The loop body still
    // runs once, so such an episode is counted.
    const int64_t end = std::max(endMs, start);
    bool first = true;
    // One piece per UTC day, so a period's edges are found by their start alone.
    do {
      const int64_t dayEnd = (DayOf(start) + 1) * kDayMs;
      const int64_t pieceEnd = std::min(end, dayEnd);
      c.pieces.push_back({it->first, start, pieceEnd, first, it->second.priority});
      auto& d = days[{DayOf(start), it->first}];
      auto& w = weeks[{DayOf(start) / kWeekDays, it->first}];
      d.first += first ? 1 : 0;
      w.first += first ? 1 : 0;
      d.second += pieceEnd - start;
      w.second += pieceEnd - start;
      first = false;
      start = pieceEnd;
    } while (start < end);
    // An open row written in this batch never reaches the table.
    if (fresh.erase(it->first) == 0) c.closed.push_back(it->first);
    // Comes last, because the key and priority are read through `it` until here.
    open.erase(it);
  };
  for (const Entry& e : entries) {
    if (e.kind == Kind::Alarm) {
      AlarmKey key{e.panel, e.machine, e.number};
      const auto it = open.find(key);
      // Further active states of an open alarm change nothing: it keeps its first time and
      // priority. An inactive state without an open row is ignored.
      if (Active(e.to) && it == open.end()) {
        open.emplace(key, OpenEpisode{e.timeMs, e.priority});
        fresh.insert(std::move(key));
      } else if (!Active(e.to) && it != open.end()) {
        close(it, e.timeMs);
      }
    } else if (e.kind == Kind::Start || e.kind == Kind::Stop) {
      // What was active when a panel stopped (or crashed before this start) is not known past it.
      for (auto it = open.begin(); it != open.end();) {
        // close erases `it`, so the next position is taken first.
        const auto next = std::next(it);
        if (std::get<0>(it->first) == e.panel) close(it, e.timeMs);
        it = next;
      }
    }
  }
  // What is still in fresh was not closed again, so open.at finds it.
  for (const AlarmKey& k : fresh) c.opened.emplace_back(k, open.at(k));
  for (const auto& [k, v] : days) c.days.push_back({k.first, k.second, v.first, v.second});
  for (const auto& [k, v] : weeks) c.weeks.push_back({k.first, k.second, v.first, v.second});
  return c;
}

// Example: noon of day 3 to 06:00 of day 30. The edges are day 3 and the start of day 30, the
// weeks are 1 to 3 (days 7 to 27), and the days are 4 to 6 and 28 to 29.
ParetoPlan PlanPareto(int64_t sinceMs, int64_t untilMs) {
  ParetoPlan p;
  // Days are counted from the epoch on, up to the year 9999.
  sinceMs = std::clamp<int64_t>(sinceMs, 0, kLastMs);
  untilMs = std::clamp<int64_t>(untilMs, 0, kLastMs);
  if (untilMs <= sinceMs) return p;
  // With untilMs exactly at midnight, the minus one keeps the day then beginning out of the
  // period.
  const int64_t firstDay = DayOf(sinceMs), lastDay = DayOf(untilMs - 1);
  const int64_t fullDay = sinceMs == firstDay * kDayMs ? firstDay : firstDay + 1;
  const int64_t endDay = untilMs == (lastDay + 1) * kDayMs ? lastDay + 1 : lastDay;
  // No whole day inside, as from 18:00 to 06:00 the next day: one edge covers it all.
  if (fullDay >= endDay) {
    p.edges.emplace_back(firstDay * kDayMs, untilMs);
    return p;
  }
  // Starts at midnight rather than at sinceMs, since a piece begun earlier that day may reach into
  // the period.
  if (sinceMs < fullDay * kDayMs) p.edges.emplace_back(firstDay * kDayMs, fullDay * kDayMs);
  if (untilMs > endDay * kDayMs) p.edges.emplace_back(endDay * kDayMs, untilMs);
  // Whole weeks from alarm_weeks, the days around them from alarm_days.
  const int64_t fullWeek = (fullDay + kWeekDays - 1) / kWeekDays, endWeek = endDay / kWeekDays;
  if (fullWeek < endWeek) {
    p.weeks = {fullWeek, endWeek};
    if (fullDay < fullWeek * kWeekDays) p.days.emplace_back(fullDay, fullWeek * kWeekDays);
    if (endWeek * kWeekDays < endDay) p.days.emplace_back(endWeek * kWeekDays, endDay);
  } else {
    p.days.emplace_back(fullDay, endDay);
  }
  return p;
}

// Coming and being active count separately: a piece from 08:00 to 10:00 in a period from 09:00
// adds one hour but no episode. One of length zero that came inside adds an episode but no time.
void AddPiece(std::map<int, ParetoRow>& rows, int number, int64_t startMs, int64_t endMs, bool first,
              int64_t sinceMs, int64_t untilMs) {
  const int64_t from = std::max(startMs, sinceMs), to = std::min(endMs, untilMs);
  const bool came = first && startMs >= sinceMs && startMs < untilMs;
  // Leaves before rows[number] would create an empty row.
  if (to <= from && !came) return;
  ParetoRow& r = rows[number];
  r.number = number;
  if (came) ++r.episodes;
  if (to > from) r.activeMs += to - from;
}

std::vector<ParetoRow> ParetoWithOpen(std::map<int, ParetoRow>& rows, const std::vector<Episode>& open,
                                      int64_t sinceMs, int64_t untilMs) {
  // Pieces and sums are written when an alarm closes, so an open one is not in them yet. It counts
  // as come if its start lies in the period.
  for (const Episode& e : open) AddPiece(rows, e.number, e.startMs, e.endMs, true, sinceMs, untilMs);
  std::vector<ParetoRow> out;
  for (auto& [n, r] : rows) out.push_back(r);
  return out;
}

std::vector<Episode> TimelineWithOpen(std::vector<Episode> pieces, std::vector<Episode> open, size_t cap,
                                      bool& truncated, int64_t sinceMs, int64_t untilMs) {
  truncated = pieces.size() > cap;
  // The cap holds for finished pieces alone; open alarms are added after the cut, so they are not
  // lost to it.
  if (truncated) pieces.resize(cap);
  for (Episode& e : open) pieces.push_back(std::move(e));
  return JoinPieces(std::move(pieces), sinceMs, untilMs);
}

std::vector<Episode> JoinPieces(std::vector<Episode> pieces, int64_t sinceMs, int64_t untilMs) {
  // Brings the pieces of one alarm together in time order, so the loop need only compare with the
  // last one.
  std::sort(pieces.begin(), pieces.end(), [](const Episode& a, const Episode& b) {
    return std::tie(a.panel, a.machine, a.number, a.startMs) <
           std::tie(b.panel, b.machine, b.number, b.startMs);
  });
  std::vector<Episode> out;
  for (Episode& p : pieces) {
    if (!out.empty()) {
      Episode& last = out.back();
      // Touching ends are not enough: an alarm that goes and comes again in the same millisecond
      // at midday stays two episodes. Pieces of 22:00 to midnight and midnight to 01:00 become
      // one.
      if (last.panel == p.panel && last.machine == p.machine && last.number == p.number &&
          last.endMs == p.startMs && p.startMs % kDayMs == 0) {
        last.endMs = p.endMs;
        last.open = p.open;
        continue;
      }
    }
    out.push_back(std::move(p));
  }
  std::vector<Episode> clipped;
  for (Episode& e : out) {
    e.startMs = std::max(e.startMs, sinceMs);
    e.endMs = std::min(e.endMs, untilMs);
    // What has no length within the period is left out of the timeline.
    if (e.endMs > e.startMs) clipped.push_back(std::move(e));
  }
  // The first sort went by alarm; the result goes by start, with the alarm settling ties.
  std::sort(clipped.begin(), clipped.end(), [](const Episode& a, const Episode& b) {
    return std::tie(a.startMs, a.panel, a.machine, a.number) <
           std::tie(b.startMs, b.panel, b.machine, b.number);
  });
  return clipped;
}

}  // namespace q42::journal
