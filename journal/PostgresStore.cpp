// A plant's journal in PostgreSQL: one schema for every panel and machine,
// the same tables as the SQLite file. Statements carry their numbers as text
// made here and their texts escaped by libpq.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "journal/Schema.h"
#include "journal/Store.h"

namespace q42::journal {

namespace {

// Bounds the text of one statement: 2500 entries go out as three INSERTs of 1000, 1000 and 500
// rows.
constexpr size_t kRowsPerStatement = 1000;

// The password: a file named by Q42_JOURNAL_PASSWORD_FILE, else Q42_JOURNAL_PASSWORD; empty: none
// (libpq then looks in its own ~/.pgpass).
std::string Password() {
  // A variable that is set but empty counts as unset here, and the next one is tried.
  if (const char* file = std::getenv("Q42_JOURNAL_PASSWORD_FILE"); file && *file) {
    std::ifstream in(file);
    std::string line;
    // One line is read, and the loop below cuts a carriage return and spaces from its end. When
    // the file cannot be read the line stays empty and is returned as it is; Q42_JOURNAL_PASSWORD
    // is not tried then.
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
  }
  if (const char* p = std::getenv("Q42_JOURNAL_PASSWORD"); p) return p;
  return {};
}

// The URL as reports show it: without anything after '?'.
std::string Shown(const std::string& url) {
  return url.substr(0, url.find('?'));
}

// Decides whether Open asks for TLS. An empty host leaves the choice to libpq, and a leading '/'
// or its percent-encoded form %2F names a Unix socket directory, so these count as this machine
// too.
bool Loopback(const std::string& host) {
  return host.empty() || host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]" ||
         host[0] == '/' || host.rfind("%2F", 0) == 0 || host.rfind("%2f", 0) == 0;
}

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// One connection, with open_ as the writer's copy of the open_episodes table. Write needs a
// connection made before and reports trouble as a Failure; the queries for entries, counts, Pareto
// and timeline connect again by themselves through Reading and throw Error. A failed Open, Write
// or Prune ends in Fail, which closes the connection, so the next Open starts afresh and reloads
// open_. There is no lock here, and a libpq connection serves one thread at a time, so calls must
// not overlap.
class PostgresStore final : public Store {
 public:
  explicit PostgresStore(std::string url) : url_(std::move(url)) {}
  ~PostgresStore() override { Close(); }

  std::string Name() const override { return Shown(url_); }

  // Connects, makes the tables and loads open_, in that order, since the last step reads a table
  // the second may just have made. It relies on the "://" that PostgresUrlError demands of a URL.
  Failure Open(std::string& error) override {
    // Open is also the way back after a lost connection, so the old one is released first.
    Close();
    const std::string password = Password();
    std::string sslmode;
    // Off this machine, a journal goes encrypted unless the URL says otherwise.
    const std::string rest = url_.substr(url_.find("://") + 3);
    // For "op@plant:5432/line" this gives "op@plant", and the next line cuts it to "plant".
    const std::string host = rest.substr(0, rest.find_first_of(":/?"));
    const std::string hostOnly = host.substr(host.find('@') == std::string::npos ? 0 : host.find('@') + 1);
    if (!Loopback(hostOnly) && url_.find("sslmode=") == std::string::npos) sslmode = "require";
    // The URL goes in as dbname and is expanded in place. For a keyword given twice libpq takes
    // the later value, so the timeout of 5 seconds and the password below win over the URL's own.
    // Both lists must stay equally long and end in a null.
    std::vector<const char*> keys{"dbname", "connect_timeout", "application_name"};
    std::vector<const char*> values{url_.c_str(), "5", "mainpicture"};
    if (!password.empty()) keys.push_back("password"), values.push_back(password.c_str());
    if (!sslmode.empty()) keys.push_back("sslmode"), values.push_back(sslmode.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
    if (PQstatus(conn_) != CONNECTION_OK) return Fail("cannot connect to " + Name(), error);
    // CREATE ... IF NOT EXISTS raises a notice for each table already there, which libpq would
    // print to stderr on each connection.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    // The advisory lock makes panels that connect at the same moment create the tables one after
    // another; concurrent CREATE ... IF NOT EXISTS can fail in PostgreSQL. It is held until
    // COMMIT. The timeout of 30 seconds is set before BEGIN, so it covers the wait for the lock as
    // well.
    if (!Exec("SET statement_timeout = 30000") || !Exec("BEGIN") ||
        !Exec("SELECT pg_advisory_xact_lock(424242)") || !Exec(SchemaSql(true).c_str()) || !Exec("COMMIT"))
      return Fail("cannot make the journal's tables in " + Name(), error);
    open_.clear();
    Result r = Query("SELECT panel, machine, number, start_ms, priority FROM open_episodes");
    if (!r) return Fail("cannot read " + Name(), error);
    for (int i = 0; i < PQntuples(r.get()); ++i)
      open_[{Text(r, i, 0), static_cast<int>(Int(r, i, 1)), static_cast<int>(Int(r, i, 2))}] = {
          Int(r, i, 3), static_cast<int>(Int(r, i, 4))};
    return Failure::None;
  }

  // May be called repeatedly: the pointer is cleared, and the other methods take null as not
  // connected.
  void Close() override {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
  }

  Failure Write(const std::vector<Entry>& entries, std::string& error) override {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      error = "not connected to " + Name();
      return Failure::Unavailable;
    }
    // The open rows are brought up to date in place; a batch that fails closes
    // the connection, and connecting again reads them back from the table.
    const EpisodeChanges c = Episodes(entries, open_);
    // From here to COMMIT is one transaction, each step running only while ok holds. On failure
    // Fail closes the connection and the server rolls back, so events, pieces and sums are stored
    // together or not at all.
    bool ok = Exec("BEGIN");
    for (size_t at = 0; ok && at < entries.size(); at += kRowsPerStatement) {
      std::string sql = std::string("INSERT INTO events(") + kEventColumns + ") VALUES";
      for (size_t i = at; i < std::min(entries.size(), at + kRowsPerStatement); ++i) {
        const Entry& e = entries[i];
        sql += (i == at ? "(" : ",(") + std::to_string(e.timeMs) + "," +
               std::to_string(static_cast<int>(e.kind)) + "," + Literal(e.panel) + "," +
               std::to_string(e.machine) + "," + std::to_string(e.number) + "," +
               std::to_string(static_cast<int>(e.from)) + "," + std::to_string(static_cast<int>(e.to)) + "," +
               std::to_string(e.priority) + "," + std::to_string(e.help) + "," + Literal(e.by) + "," +
               Literal(e.detail) + ")";
      }
      ok = Exec(sql.c_str());
    }
    // Closed rows must go before opened ones are inserted: an alarm that was open, went and came
    // again within the batch is in both lists, and inserting first would break the primary key.
    for (size_t at = 0; ok && at < c.closed.size(); at += kRowsPerStatement) {
      std::string sql = "DELETE FROM open_episodes WHERE (panel, machine, number) IN (";
      for (size_t i = at; i < std::min(c.closed.size(), at + kRowsPerStatement); ++i)
        sql += (i == at ? "(" : ",(") + Key(c.closed[i]) + ")";
      ok = Exec((sql + ")").c_str());
    }
    std::vector<std::string> rows;
    for (const auto& [k, o] : c.opened)
      rows.push_back(Key(k) + "," + std::to_string(o.startMs) + "," + std::to_string(o.priority));
    ok = ok && Rows("INSERT INTO open_episodes(panel, machine, number, start_ms, priority) VALUES", rows, "");
    rows.clear();
    for (const Piece& p : c.pieces)
      rows.push_back(Key(p.key) + "," + std::to_string(p.startMs) + "," + std::to_string(p.endMs) + "," +
                     (p.first ? "1," : "0,") + std::to_string(p.priority));
    ok = ok && Rows("INSERT INTO episodes(panel, machine, number, start_ms, end_ms, first, priority) VALUES",
                    rows, "");
    // PostgreSQL refuses an ON CONFLICT update that touches one row twice in a statement. Episodes
    // gives a single sum per period and alarm, so this cannot happen here.
    for (const bool week : {false, true}) {
      rows.clear();
      for (const Summary& r : week ? c.weeks : c.days)
        rows.push_back(std::to_string(r.period) + "," + Key(r.key) + "," + std::to_string(r.episodes) + "," +
                       std::to_string(r.activeMs));
      ok = ok && Rows(SummaryHead(week), rows, SummaryTail(week));
    }
    ok = ok && Exec("COMMIT");
    if (!ok) return Fail("cannot write to " + Name(), error);
    return Failure::None;
  }

  // First by age, then by size, oldest day first. A keepSinceMs of INT64_MIN removes nothing by
  // age, and a maxBytes of zero or less sets no size limit.
  Failure Prune(int64_t keepSinceMs, int64_t maxBytes, std::string& error) override {
    if (!conn_) return Failure::Unavailable;
    bool ok = DeleteBefore(keepSinceMs);
    for (int round = 0; ok && maxBytes > 0 && Bytes() > maxBytes && round < 10'000; ++round) {
      Result r = Query("SELECT min(time_ms), max(time_ms) FROM events");
      // min() over an empty table still returns one row, holding null.
      if (!r || PQgetisnull(r.get(), 0, 0)) break;
      if (DayOf(Int(r, 0, 0)) >= DayOf(Int(r, 0, 1))) break;  // the newest day stays, whatever its size
      // With day 100 as the oldest, this deletes the events before the start of day 101.
      ok = DeleteBefore((DayOf(Int(r, 0, 0)) + 1) * kDayMs);
    }
    if (!ok) return Fail("cannot prune " + Name(), error);
    return Failure::None;
  }

  std::vector<Entry> Entries(const Filter& f) override {
    Reading();
    // The id settles the order of entries with the same millisecond; without it, pages cut by
    // LIMIT and OFFSET could repeat or skip some. A negative limit or offset becomes 0.
    Result r = Must(std::string("SELECT ") + kEventColumns + " FROM events" + Where(f, true) +
                    " ORDER BY time_ms " + (f.newestFirst ? "DESC, id DESC" : ", id") + " LIMIT " +
                    std::to_string(std::clamp<int64_t>(f.limit, 0, kMaxLimit)) + " OFFSET " +
                    std::to_string(std::max<int64_t>(0, f.offset)));
    // One row of the result, as EntryFromRow reads it.
    struct Row {
      const Result& r;
      int i;
      // The qualified name is needed: inside Row, a plain Int would find this one-argument method.
      int64_t Int(int col) const { return PostgresStore::Int(r, i, col); }
      std::string Text(int col) const { return PostgresStore::Text(r, i, col); }
    };
    std::vector<Entry> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) out.push_back(EntryFromRow(Row{r, i}));
    return out;
  }

  int64_t Count(const Filter& f) override {
    Reading();
    Result r = Must("SELECT count(*) FROM events" + Where(f, true));
    return Int(r, 0, 0);
  }

  // Adds up whole weeks and days from the summary tables, the partial days at the ends from single
  // pieces, and at last the alarms still open. PlanPareto makes these ranges disjoint, so no piece
  // is counted twice.
  std::vector<ParetoRow> Pareto(const Filter& f, int64_t nowMs) override {
    Reading();
    const ParetoPlan plan = PlanPareto(f.sinceMs, f.untilMs);
    Filter narrow = f;
    // The result has a row per alarm number, so a filter on one number is dropped while panel and
    // machine still apply.
    narrow.number.reset();
    const std::string and_ = Narrow(narrow);
    std::map<int, ParetoRow> rows;
    std::vector<std::tuple<std::string, std::string, std::pair<int64_t, int64_t>>> sums;
    if (plan.weeks.first < plan.weeks.second) sums.emplace_back("alarm_weeks", "week", plan.weeks);
    for (const auto& d : plan.days) sums.emplace_back("alarm_days", "day", d);
    for (const auto& [table, column, range] : sums) {
      // sum() of a BIGINT column is a numeric in PostgreSQL; it arrives as whole digits, which Int
      // reads.
      Result r = Must("SELECT number, sum(episodes), sum(active_ms) FROM " + table + " WHERE " + column +
                      " >= " + std::to_string(range.first) + " AND " + column + " < " +
                      std::to_string(range.second) + and_ + " GROUP BY number");
      for (int i = 0; i < PQntuples(r.get()); ++i) {
        ParetoRow& row = rows[static_cast<int>(Int(r, i, 0))];
        row.number = static_cast<int>(Int(r, i, 0));
        row.episodes += Int(r, i, 1);
        row.activeMs += Int(r, i, 2);
      }
    }
    // The start alone selects the pieces, as none crosses midnight; AddPiece cuts them to the
    // period.
    for (const auto& [from, to] : plan.edges) {
      Result r = Must("SELECT number, start_ms, end_ms, first FROM episodes WHERE start_ms >= " +
                      std::to_string(from) + " AND start_ms < " + std::to_string(to) + and_);
      for (int i = 0; i < PQntuples(r.get()); ++i)
        AddPiece(rows, static_cast<int>(Int(r, i, 0)), Int(r, i, 1), Int(r, i, 2), Text(r, i, 3) == "1",
                 f.sinceMs, f.untilMs);
    }
    return ParetoWithOpen(rows, OpenRows(and_, f.untilMs, nowMs), f.sinceMs, f.untilMs);
  }

  std::vector<Episode> Timeline(const Filter& f, int64_t nowMs, size_t cap, bool& truncated) override {
    Reading();
    const std::string and_ = Narrow(f);
    const int64_t since = std::max<int64_t>(0, f.sinceMs);
    // A piece that reaches into the period starts no earlier than midnight of its first day, so
    // that bound lets the index on start_ms skip older days. One row beyond cap is fetched to tell
    // whether there were more.
    Result r =
        Must("SELECT panel, machine, number, priority, start_ms, end_ms FROM episodes WHERE start_ms >= " +
             std::to_string(DayOf(since) * kDayMs) + " AND start_ms < " + std::to_string(f.untilMs) +
             " AND end_ms > " + std::to_string(f.sinceMs) + and_ + " ORDER BY start_ms LIMIT " +
             std::to_string(cap + 1));
    std::vector<Episode> pieces;
    for (int i = 0; i < PQntuples(r.get()); ++i)
      pieces.push_back({Text(r, i, 0), static_cast<int>(Int(r, i, 1)), static_cast<int>(Int(r, i, 2)),
                        static_cast<int>(Int(r, i, 3)), Int(r, i, 4), Int(r, i, 5), false});
    return TimelineWithOpen(std::move(pieces), OpenRows(and_, f.untilMs, nowMs), cap, truncated, f.sinceMs,
                            f.untilMs);
  }

  // Gives 0 when the server cannot be asked, which ends the size loop in Prune.
  int64_t Bytes() override {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      std::string error;
      if (Open(error) != Failure::None) return 0;
    }
    Result r = Query(
        "SELECT pg_total_relation_size('events') + pg_total_relation_size('episodes') + "
        "pg_total_relation_size('alarm_days')");
    return r ? Int(r, 0, 0) : 0;
  }

 private:
  // Both results count as success because the SELECT that takes the advisory lock returns a row. A
  // text of several statements, such as the schema, stops at the first that fails.
  bool Exec(const char* sql) {
    Result r(PQexec(conn_, sql), &PQclear);
    const auto s = PQresultStatus(r.get());
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) return true;
    lastError_ = PQerrorMessage(conn_);
    return false;
  }
  // Null on failure, with the reason kept in lastError_.
  Result Query(const std::string& sql) {
    Result r(PQexec(conn_, sql.c_str()), &PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      lastError_ = PQerrorMessage(conn_);
      return Result(nullptr, &PQclear);
    }
    return r;
  }
  // For the readers: a failure becomes an exception. A lost connection is closed so that the next
  // Reading connects again; after a mere statement error it stays.
  Result Must(const std::string& sql) {
    Result r = Query(sql);
    if (!r) {
      std::string why = lastError_;
      while (!why.empty() && why.back() == '\n') why.pop_back();
      if (PQstatus(conn_) != CONNECTION_OK) Close();
      throw Error("cannot read " + Name() + ": " + why);
    }
    return r;
  }
  // Each string in rows is a tuple's inside without parentheses. No rows means no statement and
  // success.
  bool Rows(const std::string& head, const std::vector<std::string>& rows, const std::string& tail) {
    for (size_t at = 0; at < rows.size(); at += kRowsPerStatement) {
      std::string sql = head;
      for (size_t i = at; i < std::min(rows.size(), at + kRowsPerStatement); ++i)
        sql += (i == at ? "(" : ",(") + rows[i] + ")";
      if (!Exec((sql + tail).c_str())) return false;
    }
    return true;
  }
  Failure Fail(const std::string& what, std::string& error) {
    // Taken before Close, which frees the connection and its message with it.
    std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
    if (why.empty()) why = lastError_;
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    const bool full = conn_ && why.find("No space left") != std::string::npos;
    error = what + ": " + why;
    Close();
    return full ? Failure::Full : Failure::Unavailable;
  }
  void Reading() {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) return;
    std::string error;
    if (Open(error) != Failure::None) throw Error(error);
  }

  // libpq adds the quotes itself, so callers must not. It needs the live connection, whose
  // encoding it follows.
  std::string Literal(const std::string& text) {
    char* s = PQescapeLiteral(conn_, text.data(), text.size());
    if (!s) return "''";
    std::string out(s);
    PQfreemem(s);
    return out;
  }
  // Without parentheses, so that callers can put further columns before or after it.
  std::string Key(const AlarmKey& k) {
    return Literal(std::get<0>(k)) + "," + std::to_string(std::get<1>(k)) + "," +
           std::to_string(std::get<2>(k));
  }
  // Each part starts with AND, so the text must follow an existing condition; Where supplies
  // "true" for that.
  std::string Narrow(const Filter& f) {
    std::string s;
    if (f.machine) s += " AND machine = " + std::to_string(*f.machine);
    if (f.number) s += " AND number = " + std::to_string(*f.number);
    if (!f.panel.empty()) s += " AND panel = " + Literal(f.panel);
    return s;
  }
  std::string Where(const Filter& f, bool times) {
    std::string s = " WHERE true";
    if (times && f.sinceMs != INT64_MIN) s += " AND time_ms >= " + std::to_string(f.sinceMs);
    if (times && f.untilMs != INT64_MAX) s += " AND time_ms < " + std::to_string(f.untilMs);
    return s + Narrow(f);
  }
  // Example: a time within day 20 lies in week 2, so events go up to that time, but pieces and day
  // sums only before day 14 and week sums before week 2.
  bool DeleteBefore(int64_t ms) {
    if (ms == INT64_MIN) return true;
    // The summaries go by whole weeks, with the pieces they were made of, so what stays adds up.
    const int64_t week = std::max<int64_t>(0, DayOf(ms)) / kWeekDays;
    return Exec(("DELETE FROM events WHERE time_ms < " + std::to_string(ms)).c_str()) &&
           Exec(("DELETE FROM episodes WHERE start_ms < " + std::to_string(week * kWeekDays * kDayMs))
                    .c_str()) &&
           Exec(("DELETE FROM alarm_days WHERE day < " + std::to_string(week * kWeekDays)).c_str()) &&
           Exec(("DELETE FROM alarm_weeks WHERE week < " + std::to_string(week)).c_str());
  }
  // An open alarm is taken to last until now, or has length zero if the clock stands before its
  // start.
  std::vector<Episode> OpenRows(const std::string& and_, int64_t untilMs, int64_t nowMs) {
    Result r = Must("SELECT panel, machine, number, priority, start_ms FROM open_episodes WHERE start_ms < " +
                    std::to_string(untilMs) + and_);
    std::vector<Episode> out;
    for (int i = 0; i < PQntuples(r.get()); ++i)
      out.push_back({Text(r, i, 0), static_cast<int>(Int(r, i, 1)), static_cast<int>(Int(r, i, 2)),
                     static_cast<int>(Int(r, i, 3)), Int(r, i, 4), std::max(nowMs, Int(r, i, 4)), true});
    return out;
  }
  static int64_t Int(const Result& r, int row, int col) {
    return std::strtoll(PQgetvalue(r.get(), row, col), nullptr, 10);
  }
  static std::string Text(const Result& r, int row, int col) {
    return std::string(PQgetvalue(r.get(), row, col), static_cast<size_t>(PQgetlength(r.get(), row, col)));
  }

  const std::string url_;
  PGconn* conn_ = nullptr;
  std::string lastError_;
  // Must match the table's rows whenever Write begins, since Episodes decides from it which rows
  // to delete and insert.
  std::map<AlarmKey, OpenEpisode> open_;
};

}  // namespace

// Returns an empty string for a URL that passes.
std::string PostgresUrlError(const std::string& url) {
  if (url.rfind("postgresql://", 0) != 0 && url.rfind("postgres://", 0) != 0)
    return url + " is no journal URL: expected postgresql://[USER@]HOST[:PORT]/DATABASE";
  const std::string rest = url.substr(url.find("://") + 3);
  const std::string authority = rest.substr(0, rest.find_first_of("/?"));
  // The colon is looked for only before the '@', so the one in HOST:PORT is no sign of a password.
  const auto at = authority.find('@');
  if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos)
    return Shown(url.substr(0, url.find("://") + 3)) +
           "...: the URL holds a password; give it in Q42_JOURNAL_PASSWORD_FILE or Q42_JOURNAL_PASSWORD "
           "instead";
  if (url.find("password=") != std::string::npos)
    return Shown(url) +
           "?...: the URL holds a password; give it in Q42_JOURNAL_PASSWORD_FILE or Q42_JOURNAL_PASSWORD "
           "instead";
  if (rest.find('/') == std::string::npos || rest.substr(rest.find('/') + 1).empty())
    return Shown(url) + " names no database: expected postgresql://[USER@]HOST[:PORT]/DATABASE";
  if (url.size() > 2048) return "the journal URL is longer than 2048 characters";
  return {};
}

std::unique_ptr<Store> OpenPostgres(const std::string& url) {
  return std::make_unique<PostgresStore>(url);
}

}  // namespace q42::journal
