// The audit trail in a plant's PostgreSQL, beside the journal's tables: the
// same columns and chain as in the SQLite file. Panels that share the database
// share one chain, so each Append locks the table while it reads the last
// record and adds the next.
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "journal/AuditBackend.h"
#include "journal/PostgresConnect.h"
#include "journal/Store.h"

namespace q42::journal {

namespace {

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// "user" is a reserved word in PostgreSQL, so the column is quoted.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS audit ("
    "seq BIGINT PRIMARY KEY, time_ms BIGINT NOT NULL, \"user\" TEXT NOT NULL, role TEXT NOT NULL, "
    "address TEXT NOT NULL, action TEXT NOT NULL, detail TEXT NOT NULL, prev TEXT NOT NULL, "
    "hash TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS audit_time ON audit(time_ms);";

// A text column takes neither a NUL nor bytes that are no UTF-8; such bytes
// (a name typed into the login form) are kept as '?' so the record still goes in.
void MakeStorable(std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool ok = n != 0 && c != 0 && i + n <= s.size() && c != 0xc0 && c != 0xc1 && c <= 0xf4;
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 0x2;
    if (ok && n == 3) {
      const auto d = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xe0 && d < 0xa0) && !(c == 0xed && d >= 0xa0);  // overlong, surrogate
    }
    if (ok && n == 4) {
      const auto d = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xf0 && d < 0x90) && !(c == 0xf4 && d >= 0x90);  // overlong, past U+10FFFF
    }
    if (!ok) {
      out += '?';
      ++i;
      continue;
    }
    out.append(s, i, n);
    i += n;
  }
  s = std::move(out);
}

class PostgresAudit final : public AuditBackend {
 public:
  PostgresAudit(const std::string& url, bool readOnly) : name_(url.substr(0, url.find('?'))) {
    if (const std::string why = PostgresUrlError(url); !why.empty()) throw std::runtime_error(why);
    conn_.p = ConnectPostgres(url);
    if (!conn_.p || PQstatus(conn_.p) != CONNECTION_OK)
      throw std::runtime_error(Why("cannot connect to " + name_));
    PQsetNoticeProcessor(
        conn_.p, [](void*, const char*) {}, nullptr);
    bool ok = Exec("SET statement_timeout = 30000");
    if (readOnly) {
      ok = ok && Exec("SET default_transaction_read_only = on");
    } else {
      // The journal's own lock: two panels starting together make the table once.
      ok = ok && Exec("BEGIN") && Exec("SELECT pg_advisory_xact_lock(424242)") && Exec(kSchema) &&
           Exec("COMMIT");
    }
    if (!ok) throw std::runtime_error(Why("cannot make the audit table in " + name_));
  }

  bool Append(AuditRecord& r, std::string& error) override {
    std::lock_guard lock(mutex_);
    // A connection lost (the server restarted) is made again for a later
    // record, at most every few seconds: the panel waits for none of them.
    if (PQstatus(conn_.p) != CONNECTION_OK) {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastReset_ < std::chrono::seconds(10)) {
        error = "cannot write the audit trail in " + name_ + ": not connected";
        return false;
      }
      lastReset_ = now;
      PQreset(conn_.p);
    }
    for (std::string* field : {&r.user, &r.role, &r.address, &r.action, &r.detail}) MakeStorable(*field);
    // EXCLUSIVE: other panels may read the trail but not add to it until this
    // transaction ends, so the last record read is still the last at COMMIT.
    bool ok = Exec("BEGIN") && Exec("LOCK TABLE audit IN EXCLUSIVE MODE");
    if (ok) {
      Result last(PQexec(conn_.p, "SELECT seq, hash FROM audit ORDER BY seq DESC LIMIT 1"), &PQclear);
      ok = PQresultStatus(last.get()) == PGRES_TUPLES_OK;
      if (ok && PQntuples(last.get()) == 1) {
        ChainAfter(r, std::strtoll(PQgetvalue(last.get(), 0, 0), nullptr, 10), PQgetvalue(last.get(), 0, 1));
      } else if (ok) {
        ChainAfter(r, 0, {});
      }
    }
    if (ok) {
      const std::string seq = std::to_string(r.seq), time = std::to_string(r.timeMs);
      const char* values[] = {seq.c_str(),      time.c_str(),      r.user.c_str(),
                              r.role.c_str(),   r.address.c_str(), r.action.c_str(),
                              r.detail.c_str(), r.prev.c_str(),    r.hash.c_str()};
      Result put(PQexecParams(conn_.p, "INSERT INTO audit VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9)", 9, nullptr,
                              values, nullptr, nullptr, 0),
                 &PQclear);
      ok = PQresultStatus(put.get()) == PGRES_COMMAND_OK;
    }
    ok = ok && Exec("COMMIT");
    if (!ok) {
      error = Why("cannot write the audit trail in " + name_);
      Exec("ROLLBACK");
    }
    return ok;
  }

  std::vector<AuditRecord> Records(int64_t sinceMs, int64_t limit) override {
    std::lock_guard lock(mutex_);
    const std::string since = std::to_string(sinceMs), most = std::to_string(limit);
    const char* values[] = {since.c_str(), most.c_str()};
    Result q(
        PQexecParams(conn_.p,
                     "SELECT seq, time_ms, \"user\", role, address, action, detail, prev, hash FROM audit "
                     "WHERE time_ms >= $1 ORDER BY seq LIMIT $2",
                     2, nullptr, values, nullptr, nullptr, 0),
        &PQclear);
    std::vector<AuditRecord> out;
    if (PQresultStatus(q.get()) != PGRES_TUPLES_OK) {
      // A database the panels never audited into has no table: no records yet.
      const char* state = PQresultErrorField(q.get(), PG_DIAG_SQLSTATE);
      if (state && std::string(state) == "42P01") return out;
      throw std::runtime_error(Why("cannot read the audit trail in " + name_));
    }
    const auto text = [&](int row, int col) {
      return std::string(PQgetvalue(q.get(), row, col), static_cast<size_t>(PQgetlength(q.get(), row, col)));
    };
    for (int i = 0; i < PQntuples(q.get()); ++i) {
      AuditRecord r;
      r.seq = std::strtoll(PQgetvalue(q.get(), i, 0), nullptr, 10);
      r.timeMs = std::strtoll(PQgetvalue(q.get(), i, 1), nullptr, 10);
      r.user = text(i, 2);
      r.role = text(i, 3);
      r.address = text(i, 4);
      r.action = text(i, 5);
      r.detail = text(i, 6);
      r.prev = text(i, 7);
      r.hash = text(i, 8);
      out.push_back(std::move(r));
    }
    return out;
  }

 private:
  bool Exec(const char* sql) {
    Result r(PQexec(conn_.p, sql), &PQclear);
    const ExecStatusType s = PQresultStatus(r.get());
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
  std::string Why(const std::string& what) const {
    std::string why = conn_.p ? PQerrorMessage(conn_.p) : "out of memory";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return what + ": " + why;
  }

  std::string name_;
  // Closed also when the constructor throws.
  struct Connection {
    PGconn* p = nullptr;
    ~Connection() { PQfinish(p); }
  } conn_;
  std::mutex mutex_;  // one connection: the browser's users and the panel may share it
  std::chrono::steady_clock::time_point lastReset_{};
};

}  // namespace

std::unique_ptr<AuditBackend> OpenAuditPostgres(const std::string& url, bool readOnly) {
  return std::make_unique<PostgresAudit>(url, readOnly);
}

}  // namespace q42::journal
