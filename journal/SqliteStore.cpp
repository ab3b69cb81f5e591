// The journal in a SQLite file: WAL, so readers never wait for the writer and
// a killed panel leaves a file that opens cleanly with every committed batch.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>

#include "journal/Schema.h"
#include "journal/Store.h"

namespace q42::journal {

namespace {

namespace fs = std::filesystem;

// Rows() binds this many rows per run and sends the remainder one by one. Events are the widest
// rows with 11 values, so a full statement has 32 * 11 = 352 parameters, well under the 999 that
// older SQLite libraries take.
constexpr size_t kRowsPerStatement = 32;

// An extended code keeps its primary code in the low byte, hence the mask: SQLITE_IOERR_READ is
// 266, and 266 & 0xff is 10, SQLITE_IOERR. Locks, permissions and I/O errors all end as
// Unavailable, which the writer may try again.
Failure Classify(int code) {
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return Failure::Corrupt;
    case SQLITE_FULL: return Failure::Full;
    default: return Failure::Unavailable;
  }
}

// A prepared statement, finalised when it goes.
class Statement {
 public:
  // A failed prepare is only remembered in code_. Bind and Step then do nothing, so a caller can
  // chain its calls and look at the outcome once at the end.
  Statement(sqlite3* db, const std::string& sql) {
    code_ = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  // After a failed prepare stmt_ is null, which sqlite3_finalize accepts.
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalise the same handle twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int code() const { return code_; }
  Statement& Bind(int i, int64_t v) {
    // The first error sticks. Binding also needs code_ back at SQLITE_OK, so after a Step it has
    // no effect until Run has reset the statement.
    if (code_ == SQLITE_OK) code_ = sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // The text is not copied: it outlives the statement's run.
  Statement& Bind(int i, const std::string& v) {
    // The length is passed along, so a text with a NUL inside is bound whole.
    if (code_ == SQLITE_OK)
      code_ = sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    return *this;
  }
  // One step: true while there is a row; code() says how it ended.
  bool Step() {
    // An error from preparing or binding ends a caller's loop before its first row and stays in
    // code_ to be reported.
    if (code_ != SQLITE_OK && code_ != SQLITE_ROW && code_ != SQLITE_DONE) return false;
    code_ = sqlite3_step(stmt_);
    return code_ == SQLITE_ROW;
  }
  // Runs to the end and makes ready for the next binding; true when it went well.
  bool Run() {
    while (Step()) {
    }
    // The outcome is taken before the reset. After a failure code_ keeps the error, so a cached
    // statement stays unusable until Close drops it.
    const bool ok = code_ == SQLITE_DONE;
    sqlite3_reset(stmt_);  // every parameter is bound again before the next run
    if (ok) code_ = SQLITE_OK;
    return ok;
  }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) const {
    // The text is fetched before its length, because fetching may convert the value and change the
    // byte count. A NULL column reads as an empty string.
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }
  // SQLITE_ROW counts as good because some callers, such as Count, take one row and stop there.
  bool Ok() const { return code_ == SQLITE_OK || code_ == SQLITE_DONE || code_ == SQLITE_ROW; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
};

// The WHERE clause of a selection, with its values in binding order.
struct Where {
  // Bind gives out all of `ints` first and the panel last, so every Int() has to come before
  // Narrow adds the panel clause. For machine 2 and panel "A" this is " WHERE machine = ? AND
  // panel = ?" with ints {2}.
  std::string sql;
  std::vector<int64_t> ints;
  std::string panel;
  bool hasPanel = false;
  void Int(const std::string& clause, int64_t v) {
    sql += (sql.empty() ? " WHERE " : " AND ") + clause;
    ints.push_back(v);
  }
};

// Keeps one connection, the writer's cached statements and an in-memory copy of the open episodes.
// Those three belong together: a failed batch drops the connection and its statements, and the
// next Open reloads the copy. Write and Prune need an earlier Open, while the queries open the
// file themselves through Reading().
class SqliteStore final : public Store {
 public:
  // Touches no file; that waits for Open or the first query.
  SqliteStore(std::string file, bool readOnly) : file_(std::move(file)), readOnly_(readOnly) {}
  ~SqliteStore() override { Close(); }

  std::string Name() const override { return file_; }

  Failure Open(std::string& error) override {
    // Opening again starts from nothing, so no statement of the old connection survives into the
    // new one.
    Close();
    std::error_code ec;
    if (readOnly_) {
      if (!fs::exists(file_, ec)) {
        error = "no journal at " + file_;
        return Failure::Unavailable;
      }
    } else {
      const fs::path dir = fs::path(file_).parent_path();
      // An error here is left to the open below, which fails by itself when the folder is missing.
      if (!dir.empty()) fs::create_directories(dir, ec);
    }
    const int flags = readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // NOMUTEX leaves out SQLite's own locking of the connection, which holds only while one thread
    // at a time uses the store. A failed open may still hand back a handle; Fail reads its message
    // and closes it.
    int code = sqlite3_open_v2(file_.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) return Fail(code, "cannot open " + file_, error);
    sqlite3_extended_result_codes(db_, 1);
    // A lock held elsewhere is waited for up to 250 ms before SQLITE_BUSY comes back.
    sqlite3_busy_timeout(db_, 250);
    if (readOnly_) {
      code = Exec("SELECT count(*) FROM sqlite_schema");
      if (code != SQLITE_OK) return Fail(code, "cannot read " + file_, error);
      return Failure::None;
    }
    // auto_vacuum only takes on a new file: pruned pages go back to the disk bit by bit.
    code = Exec("PRAGMA auto_vacuum = INCREMENTAL");
    // Has to follow auto_vacuum: switching a new file to WAL writes its first page, and the vacuum
    // mode is fixed from then on.
    if (code == SQLITE_OK) code = Exec("PRAGMA journal_mode = WAL");
    // With WAL, NORMAL does not sync at every commit. A power cut can lose the latest batches but
    // does not damage the file.
    if (code == SQLITE_OK) code = Exec("PRAGMA synchronous = NORMAL");
    // The writer touches the right edges of its tables and today's sums: a
    // small cache of its own, so its memory stops growing early instead of
    // following the file up to SQLite's default of 2 MiB.
    if (code == SQLITE_OK) code = Exec("PRAGMA cache_size = -512");
    // Runs at every writable opening, so the schema's statements must also work on a file that has
    // its tables already.
    if (code == SQLITE_OK) code = Exec(SchemaSql(false).c_str());
    if (code != SQLITE_OK) return Fail(code, "cannot open " + file_, error);
    // Memory follows the table here, which drops whatever a batch that was rolled back had changed
    // in it.
    open_.clear();
    Statement s(db_, "SELECT panel, machine, number, start_ms, priority FROM open_episodes");
    while (s.Step())
      open_[{s.Text(0), static_cast<int>(s.Int(1)), static_cast<int>(s.Int(2))}] = {
          s.Int(3), static_cast<int>(s.Int(4))};
    // Step returns false at the end and on an error alike; without this test a half-read table
    // would pass for the whole one.
    if (!s.Ok()) return Fail(s.code(), "cannot read " + file_, error);
    return Failure::None;
  }

  void Close() override {
    // The statements go before the connection. sqlite3_close_v2 would otherwise keep the
    // connection alive until the last of them is finalised. Calling Close twice does no harm.
    for (auto& s : writes_) s.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  Failure Write(const std::vector<Entry>& entries, std::string& error) override {
    // SQLITE_MISUSE is classed as Unavailable, so the writer learns that it has to call Open
    // first.
    if (!db_) return Fail(SQLITE_MISUSE, "not open: " + file_, error);
    // The open rows are brought up to date in place; a batch that fails closes
    // the file, and opening it again reads them back from the table.
    const EpisodeChanges c = Episodes(entries, open_);
    // IMMEDIATE takes the write lock at the start, so another writer is noticed here and not
    // halfway through the batch.
    int code = Exec("BEGIN IMMEDIATE");
    if (code != SQLITE_OK) return Failed(code, "cannot write to " + file_, error);
    code = WriteAll(entries, c);
    if (code == SQLITE_OK) code = Exec("COMMIT");
    if (code != SQLITE_OK) {
      const std::string why = sqlite3_errmsg(db_);  // before the rollback says its own
      // A COMMIT that failed as busy leaves its transaction open. Where SQLite has rolled back
      // already, this statement fails and its result is ignored.
      Exec("ROLLBACK");
      return Failed(code, "cannot write to " + file_, error, why);
    }
    return Failure::None;
  }

  // Age is dealt with first, then size. Whole days go from the old end, at most 10,000 of them in
  // one call, and a `maxBytes` of 0 skips the second part.
  Failure Prune(int64_t keepSinceMs, int64_t maxBytes, std::string& error) override {
    if (!db_) return Fail(SQLITE_MISUSE, "not open: " + file_, error);
    int code = DeleteBefore(keepSinceMs);
    // Then the oldest day at a time, until the pages in use fit.
    for (int round = 0; code == SQLITE_OK && maxBytes > 0 && UsedBytes() > maxBytes && round < 10'000;
         ++round) {
      Statement s(db_, "SELECT min(time_ms), max(time_ms) FROM events");
      if (!s.Step()) break;
      // With no events left, min and max are NULL and read as 0. Both then fall on the same day
      // and the loop ends.
      const int64_t oldest = s.Int(0);
      if (DayOf(oldest) >= DayOf(s.Int(1))) break;  // the newest day stays, whatever its size
      // The cut is the first millisecond of the following day: an oldest event on day 19,000 gives
      // 19,001 * 86,400,000, and all of day 19,000 goes.
      code = DeleteBefore((DayOf(oldest) + 1) * kDayMs);
    }
    // Deleting only puts pages on the free list; this gives them back to the disk. UsedBytes
    // leaves free pages out, so the loop above sees its progress before the file shrinks.
    if (code == SQLITE_OK) code = Exec("PRAGMA incremental_vacuum");
    if (code != SQLITE_OK) return Fail(code, "cannot prune " + file_, error);
    return Failure::None;
  }

  bool SetAside(std::string& where) override {
    // The connection has to let go of the file before it is renamed.
    Close();
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    std::string aside = file_ + ".corrupt-" + stamp;
    std::error_code ec;
    // A second move within the same second gets "-2" after the stamp, a third "-3", so an earlier
    // copy is not overwritten.
    for (int i = 2; fs::exists(aside, ec); ++i) aside = file_ + ".corrupt-" + stamp + "-" + std::to_string(i);
    // The database goes first. If that fails nothing has moved, and `where` carries the reason
    // instead of a path.
    fs::rename(file_, aside, ec);
    if (ec) {
      where = ec.message();
      return false;
    }
    // Its log and index go with it: kept, never deleted.
    for (const char* part : {"-wal", "-shm"}) {
      std::error_code partEc;
      // SQLite looks for the log under the database's own name plus "-wal", so the suffix goes
      // after the new name. Left behind, the old log would lie next to the new journal. A failed
      // move of these two does not change the result.
      if (fs::exists(file_ + part, partEc)) fs::rename(file_ + part, aside + part, partEc);
    }
    where = aside;
    return true;
  }

  std::vector<Entry> Entries(const Filter& f) override {
    Reading();
    Where w = Select(f, "time_ms", true);
    // The id settles the order of entries with equal times, so pages taken with LIMIT and OFFSET
    // neither repeat nor skip rows of an unchanged table.
    Statement s(db_, std::string("SELECT ") + kEventColumns + " FROM events" + w.sql + " ORDER BY time_ms " +
                         (f.newestFirst ? "DESC, id DESC" : ", id") + " LIMIT ? OFFSET ?");
    // Bind returns the next free index: with a start time and a panel set, those take 1 and 2, the
    // limit is 3 and the offset 4.
    int i = Bind(s, w);
    // SQLite reads a negative LIMIT as no limit at all, so it is raised to 0 here.
    s.Bind(i, std::clamp<int64_t>(f.limit, 0, kMaxLimit)).Bind(i + 1, std::max<int64_t>(0, f.offset));
    std::vector<Entry> out;
    while (s.Step()) out.push_back(EntryFromRow(s));
    Check(s);
    return out;
  }

  int64_t Count(const Filter& f) override {
    Reading();
    Where w = Select(f, "time_ms", true);
    Statement s(db_, "SELECT count(*) FROM events" + w.sql);
    Bind(s, w);
    // The 0 after a failed step does not reach the caller, since Check throws.
    const int64_t n = s.Step() ? s.Int(0) : 0;
    Check(s);
    return n;
  }

  std::vector<ParetoRow> Pareto(const Filter& f, int64_t nowMs) override {
    Reading();
    // The plan splits the period into whole weeks, whole days and the edges left over. Weeks and
    // days come from the summary tables, and only the edges need the single pieces, so a long
    // period stays cheap.
    const ParetoPlan plan = PlanPareto(f.sinceMs, f.untilMs);
    std::map<int, ParetoRow> rows;
    Filter unbounded = f;
    unbounded.sinceMs = INT64_MIN;
    unbounded.untilMs = INT64_MAX;
    // The number is dropped, so a number in the filter has no effect on this query; panel and
    // machine still narrow it.
    unbounded.number.reset();
    std::vector<std::tuple<const char*, const char*, std::pair<int64_t, int64_t>>> sums;
    // An empty range, first equal to second, would only cost a query without rows.
    if (plan.weeks.first < plan.weeks.second) sums.emplace_back("alarm_weeks", "week", plan.weeks);
    for (const auto& d : plan.days) sums.emplace_back("alarm_days", "day", d);
    for (const auto& [table, column, range] : sums) {
      Where w;
      w.Int(std::string(column) + " >= ?", range.first);
      w.Int(std::string(column) + " < ?", range.second);
      Narrow(w, unbounded);
      Statement s(db_, std::string("SELECT number, sum(episodes), sum(active_ms) FROM ") + table + w.sql +
                           " GROUP BY number");
      Bind(s, w);
      while (s.Step()) {
        // The first sight of a number makes an empty row, and weeks, days and edges then add up in
        // it.
        ParetoRow& r = rows[static_cast<int>(s.Int(0))];
        r.number = static_cast<int>(s.Int(0));
        r.episodes += s.Int(1);
        r.activeMs += s.Int(2);
      }
      Check(s);
    }
    for (const auto& [from, to] : plan.edges) {
      Where w;
      w.Int("start_ms >= ?", from);
      w.Int("start_ms < ?", to);
      Narrow(w, unbounded);
      Statement s(db_, "SELECT number, start_ms, end_ms, first FROM episodes" + w.sql);
      Bind(s, w);
      while (s.Step())
        AddPiece(rows, static_cast<int>(s.Int(0)), s.Int(1), s.Int(2), s.Int(3) != 0, f.sinceMs, f.untilMs);
      Check(s);
    }
    // Episodes still running are read from open_episodes, with `nowMs` standing in for their end.
    return ParetoWithOpen(rows, OpenRows(unbounded, f.untilMs, nowMs), f.sinceMs, f.untilMs);
  }

  std::vector<Episode> Timeline(const Filter& f, int64_t nowMs, size_t cap, bool& truncated) override {
    Reading();
    Filter unbounded = f;
    unbounded.sinceMs = INT64_MIN;
    unbounded.untilMs = INT64_MAX;
    Where w;
    // The search starts at the beginning of the day that holds sinceMs: for 06:00 on day 10, at
    // 00:00 of day 10. It counts on a piece not running past the day it starts in. The max keeps
    // an unbounded INT64_MIN out of the multiplication.
    w.Int("start_ms >= ?", DayOf(std::max<int64_t>(0, f.sinceMs)) * kDayMs);
    w.Int("start_ms < ?", f.untilMs);
    w.Int("end_ms > ?", f.sinceMs);
    Narrow(w, unbounded);
    Statement s(db_, "SELECT panel, machine, number, priority, start_ms, end_ms FROM episodes" + w.sql +
                         " ORDER BY start_ms LIMIT ?");
    // One row more than `cap` is asked for, so that a cut list can be told from one that just
    // fits.
    s.Bind(Bind(s, w), static_cast<int64_t>(cap) + 1);
    std::vector<Episode> pieces;
    while (s.Step())
      pieces.push_back({s.Text(0), static_cast<int>(s.Int(1)), static_cast<int>(s.Int(2)),
                        static_cast<int>(s.Int(3)), s.Int(4), s.Int(5), false});
    Check(s);
    return TimelineWithOpen(std::move(pieces), OpenRows(unbounded, f.untilMs, nowMs), cap, truncated,
                            f.sinceMs, f.untilMs);
  }

  int64_t Bytes() override {
    std::error_code ec;
    int64_t n = 0;
    // The log can hold much of the latest data, so it counts too. A file that is missing adds
    // nothing.
    for (const char* part : {"", "-wal"}) {
      const auto size = fs::file_size(file_ + part, ec);
      if (!ec) n += static_cast<int64_t>(size);
    }
    return n;
  }

 private:
  int Exec(const char* sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    sqlite3_free(message);
    return code == SQLITE_OK ? SQLITE_OK : sqlite3_extended_errcode(db_);
  }

  Failure Fail(int code, const std::string& what, std::string& error, std::string why = {}) {
    // The reason is read while the connection is still there; without one, the code's general text
    // has to do.
    if (why.empty()) why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
      why = "locked by another process (" + why + ")";
    error = what + ": " + why;
    const Failure f = Classify(code);
    // A corrupt file stays open here until Close, Open or SetAside. After any other failure db_ is
    // null, and Write refuses until the next Open.
    if (f != Failure::Corrupt) Close();
    return f;
  }

  // A batch that was not written: the file closes, whatever the failure, so
  // the open rows are read again before the next.
  Failure Failed(int code, const std::string& what, std::string& error, std::string why = {}) {
    const Failure f = Fail(code, what, error, std::move(why));
    Close();
    return f;
  }

  // The writer's statements, prepared once per opening of the file.
  Statement& Prepared(size_t slot, const std::string& sql) {
    // The SQL counts only at a slot's first use, so a slot must be given the same text every time.
    if (!writes_[slot]) writes_[slot] = std::make_unique<Statement>(db_, sql);
    return *writes_[slot];
  }

  // `head` with rows of `width` values, many to a statement (a statement's own
  // work is most of a small row's): `bind(s, p, row)` binds one from parameter p.
  template <class Row, class BindRow>
  int Rows(size_t slot, const std::string& head, int width, const std::vector<Row>& rows, BindRow bind,
           const std::string& tail = {}) {
    size_t at = 0;
    for (const size_t per : {kRowsPerStatement, size_t{1}}) {
      // Saves preparing a statement that would not run. An empty list passes both rounds and
      // returns SQLITE_OK.
      if (rows.size() - at < per) continue;
      std::string values;
      for (size_t i = 0; i < per; ++i) {
        values += i == 0 ? "(?" : ",(?";
        for (int k = 1; k < width; ++k) values += ",?";
        values += ")";
      }
      // Each caller owns two neighbouring slots, the even one for full groups and the next for
      // single rows. 70 rows make two runs of 32 and six of 1.
      Statement& s = Prepared(slot + (per == 1 ? 1 : 0), head + values + tail);
      for (; at + per <= rows.size(); at += per) {
        // Parameters count from 1 across the whole statement: with a width of 3, the second row
        // starts at 1 * 3 + 1 = 4.
        for (size_t i = 0; i < per; ++i) bind(s, static_cast<int>(i) * width + 1, rows[at + i]);
        if (!s.Run()) return Code(s);
      }
    }
    return SQLITE_OK;
  }

  // Runs inside Write's transaction and stops at the first error, whose code makes Write roll
  // everything back. The texts are bound without a copy, so `entries` and `c` must stay as they
  // are until it returns.
  int WriteAll(const std::vector<Entry>& entries, const EpisodeChanges& c) {
    const auto key = [](Statement& s, int p, const AlarmKey& k) -> Statement& {
      return s.Bind(p, std::get<0>(k)).Bind(p + 1, std::get<1>(k)).Bind(p + 2, std::get<2>(k));
    };
    int code =
        Rows(0, std::string("INSERT INTO events(") + kEventColumns + ") VALUES", 11, entries,
             [](Statement& s, int p, const Entry& e) {
               s.Bind(p, e.timeMs).Bind(p + 1, static_cast<int64_t>(e.kind)).Bind(p + 2, e.panel);
               s.Bind(p + 3, e.machine).Bind(p + 4, e.number).Bind(p + 5, static_cast<int64_t>(e.from));
               s.Bind(p + 6, static_cast<int64_t>(e.to)).Bind(p + 7, e.priority).Bind(p + 8, e.help);
               s.Bind(p + 9, e.by).Bind(p + 10, e.detail);
             });
    // Closed episodes are deleted before opened ones are inserted. An alarm that ends and starts
    // again within one batch would otherwise lose its new row.
    if (code == SQLITE_OK)
      code = Rows(
          2, "DELETE FROM open_episodes WHERE (panel, machine, number) IN (VALUES ", 3, c.closed,
          [&](Statement& s, int p, const AlarmKey& k) { key(s, p, k); }, ")");
    if (code == SQLITE_OK)
      code = Rows(4, "INSERT INTO open_episodes(panel, machine, number, start_ms, priority) VALUES", 5,
                  c.opened, [&](Statement& s, int p, const std::pair<AlarmKey, OpenEpisode>& o) {
                    key(s, p, o.first).Bind(p + 3, o.second.startMs).Bind(p + 4, o.second.priority);
                  });
    if (code == SQLITE_OK)
      code = Rows(6, "INSERT INTO episodes(panel, machine, number, start_ms, end_ms, first, priority) VALUES",
                  7, c.pieces, [&](Statement& s, int p, const Piece& r) {
                    key(s, p, r.key).Bind(p + 3, r.startMs).Bind(p + 4, r.endMs);
                    s.Bind(p + 5, r.first ? 1 : 0).Bind(p + 6, r.priority);
                  });
    for (const bool week : {false, true}) {
      if (code == SQLITE_OK)
        code = Rows(
            week ? 10 : 8, SummaryHead(week), 6, week ? c.weeks : c.days,
            [&](Statement& s, int p, const Summary& r) {
              key(s.Bind(p, r.period), p + 1, r.key).Bind(p + 4, r.episodes).Bind(p + 5, r.activeMs);
            },
            SummaryTail(week));
    }
    return code;
  }

  // Asked only after a failed run, so it must not return SQLITE_OK: if the connection reports no
  // error the statement's own code is used, and failing that SQLITE_ERROR.
  int Code(const Statement& s) const {
    const int code = sqlite3_extended_errcode(db_);
    return code == SQLITE_OK ? (s.code() == SQLITE_OK ? SQLITE_ERROR : s.code()) : code;
  }

  // Events go by the exact time, the rest by whole weeks. If `ms` falls on day 100 and a week is 7
  // days, week is 14 and the other tables are cut at day 98, so days 98 and 99 keep their pieces
  // and sums. INT64_MIN means no age bound.
  int DeleteBefore(int64_t ms) {
    if (ms == INT64_MIN) return SQLITE_OK;
    // The summaries go by whole weeks, with the pieces they were made of, so what stays adds up.
    const int64_t week = std::max<int64_t>(0, DayOf(ms)) / kWeekDays;
    // In steps of a few thousand rows, each its own transaction: the writer's batches get in between.
    const char* steps[] = {
        "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE time_ms < ?1 LIMIT 5000)",
        "DELETE FROM episodes WHERE rowid IN (SELECT rowid FROM episodes WHERE start_ms < ?3 LIMIT 5000)",
        "DELETE FROM alarm_days WHERE day < ?2",
        "DELETE FROM alarm_weeks WHERE week < ?4",
    };
    for (const char* sql : steps) {
      for (int round = 0; round < 100'000; ++round) {
        Statement s(db_, sql);
        const std::string_view text(sql);
        // Binding a number above the highest one in the text is an error in SQLite, so each value
        // is bound only where the statement names it.
        if (text.find("?1") != std::string_view::npos) s.Bind(1, ms);
        if (text.find("?2") != std::string_view::npos) s.Bind(2, week * kWeekDays);
        if (text.find("?3") != std::string_view::npos) s.Bind(3, week * kWeekDays * kDayMs);
        if (text.find("?4") != std::string_view::npos) s.Bind(4, week);
        if (!s.Run()) return Code(s);
        // Fewer than the LIMIT of 5000 means nothing is left to delete; the two numbers have to
        // change together.
        if (sqlite3_changes(db_) < 5000) break;
      }
    }
    return SQLITE_OK;
  }

  int64_t UsedBytes() {
    Statement a(db_, "PRAGMA page_count"), b(db_, "PRAGMA freelist_count"), c(db_, "PRAGMA page_size");
    // The 0 ends Prune's loop, so a size that cannot be read deletes nothing more.
    if (!a.Step() || !b.Step() || !c.Step()) return 0;
    // Of 1,000 pages with 200 free, at 4,096 bytes each, 3,276,800 bytes are in use.
    return (a.Int(0) - b.Int(0)) * c.Int(0);
  }

  void Reading() {
    // A query opens the file on first use, and again after a failure has closed it.
    if (db_) return;
    std::string error;
    if (Open(error) != Failure::None) throw Error(error);
  }

  void Check(const Statement& s) {
    if (!s.Ok()) throw Error("cannot read " + file_ + ": " + sqlite3_errmsg(db_));
  }

  // Time bounds on `column` (when `times`), then panel and machine (and number when given).
  static Where Select(const Filter& f, const char* column, bool times) {
    Where w;
    // The two extreme values stand for an open end and add no clause.
    if (times && f.sinceMs != INT64_MIN) w.Int(std::string(column) + " >= ?", f.sinceMs);
    if (times && f.untilMs != INT64_MAX) w.Int(std::string(column) + " < ?", f.untilMs);
    Narrow(w, f);
    return w;
  }
  static void Narrow(Where& w, const Filter& f) {
    if (f.machine) w.Int("machine = ?", *f.machine);
    if (f.number) w.Int("number = ?", *f.number);
    if (!f.panel.empty()) {
      w.sql += (w.sql.empty() ? " WHERE " : " AND ") + std::string("panel = ?");
      w.hasPanel = true;
      w.panel = f.panel;
    }
  }
  // Binds in the order Select and Narrow wrote the clauses (numbers, then the panel); the next index.
  static int Bind(Statement& s, const Where& w) {
    int i = 1;
    for (int64_t v : w.ints) s.Bind(i++, v);
    if (w.hasPanel) s.Bind(i++, w.panel);
    return i;
  }

  std::vector<Episode> OpenRows(const Filter& f, int64_t untilMs, int64_t nowMs) {
    Where w;
    w.Int("start_ms < ?", untilMs);
    Narrow(w, f);
    Statement s(db_, "SELECT panel, machine, number, priority, start_ms FROM open_episodes" + w.sql);
    Bind(s, w);
    std::vector<Episode> out;
    // The end is never before the start: an episode that began after `nowMs`, as when the clock
    // was set back, gets no length instead of a negative one.
    while (s.Step())
      out.push_back({s.Text(0), static_cast<int>(s.Int(1)), static_cast<int>(s.Int(2)),
                     static_cast<int>(s.Int(3)), s.Int(4), std::max(nowMs, s.Int(4)), true});
    Check(s);
    return out;
  }

  const std::string file_;
  const bool readOnly_;
  // Null while the file is closed.
  sqlite3* db_ = nullptr;
  // Filled by a writable Open and changed by Write; queries read the open_episodes table instead.
  std::map<AlarmKey, OpenEpisode> open_;
  // Two slots for each of the six Rows() calls in WriteAll. They point into db_ and are dropped
  // before it closes.
  std::array<std::unique_ptr<Statement>, 12> writes_;
};

}  // namespace

std::unique_ptr<Store> OpenSqlite(const std::string& file) {
  return std::make_unique<SqliteStore>(file, false);
}
std::unique_ptr<Store> ReadSqlite(const std::string& file) {
  return std::make_unique<SqliteStore>(file, true);
}

}  // namespace q42::journal
