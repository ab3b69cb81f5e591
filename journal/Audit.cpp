/*
 * Keeps an audit trail as a hash chain: each record's hash covers its content and the hash of the
 * record before it, and VerifyAudit walks the list looking for the place where that stops being
 * true. AuditLog chooses a backend from the place it is given and passes its calls on; the SQLite
 * backend is defined here. Its Append reads the last record, has ChainAfter number and hash the
 * new one, and inserts it, all in one transaction so that two writers cannot continue from the
 * same record.
 */
#include "journal/Audit.h"

#include <sodium.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "journal/AuditBackend.h"

namespace q42::journal {

namespace {

// Stands in as the previous hash of the first record, with the same 64 characters as a SHA-256 in
// hex.
const std::string kNoHash(64, '0');

std::string Hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xf];
  }
  return out;
}

// A field with its length in front, so moving bytes between fields changes the hash.
void Feed(crypto_hash_sha256_state& st, const std::string& field) {
  // The fields "ab" and "c" go in as "2:ab1:c", while "a" and "bc" go in as "1:a2:bc".
  const std::string len = std::to_string(field.size()) + ":";
  crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(len.data()), len.size());
  crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(field.data()), field.size());
}

}  // namespace

// Run at every writable open, hence IF NOT EXISTS. Append inserts by position, so the column order
// here has to match its bind order.
const char* AuditSchemaSql() {
  return "CREATE TABLE IF NOT EXISTS audit ("
         "seq INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL, user TEXT NOT NULL, role TEXT NOT NULL, "
         "address TEXT NOT NULL, action TEXT NOT NULL, detail TEXT NOT NULL, prev TEXT NOT NULL, "
         "hash TEXT NOT NULL);"
         "CREATE INDEX IF NOT EXISTS audit_time ON audit(time_ms);";
}

// Changing the fields or their order makes every stored record fail verification. The number is
// not part of the hash; VerifyAudit checks it separately.
std::string AuditHash(const AuditRecord& r) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  Feed(st, std::to_string(r.timeMs));
  Feed(st, r.user);
  Feed(st, r.role);
  Feed(st, r.address);
  Feed(st, r.action);
  Feed(st, r.detail);
  Feed(st, r.prev);
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, out);
  return Hex(out, sizeof out);
}

// Expects the trail from record 1 in order of number: a list that starts later fails at its first
// record, whose prev is not kNoHash. The walk stops at the first problem.
AuditCheck VerifyAudit(const std::vector<AuditRecord>& rs) {
  AuditCheck c;
  c.records = static_cast<int64_t>(rs.size());
  const auto fail = [&](int64_t at, std::string what) {
    c.at = at;
    c.problem = std::move(what);
    return c;
  };
  for (size_t i = 0; i < rs.size(); ++i) {
    const AuditRecord& r = rs[i];
    const std::string name = "record " + std::to_string(r.seq);
    // Content is checked before the links. Since prev is hashed too, an edited prev is reported as
    // a changed record and not as a removal.
    if (AuditHash(r) != r.hash)
      return fail(r.seq, name + " was changed (its content does not match its hash)");
    const std::string& before = i == 0 ? kNoHash : rs[i - 1].hash;
    if (r.prev != before) {
      // It follows the record two back: the one between was put in later.
      if (i >= 1 && r.prev == (i == 1 ? kNoHash : rs[i - 2].hash)) {
        // Take A, X, B where B's prev is still A's hash: X is the odd one, so the result carries
        // the number of rs[i - 1] and not that of r.
        return fail(rs[i - 1].seq, "record " + std::to_string(rs[i - 1].seq) +
                                       " was inserted (the record after it follows the one before it)");
      }
      const std::string after = i == 0 ? "at the start" : "after record " + std::to_string(rs[i - 1].seq);
      return fail(r.seq, "a record was removed " + after + " (" + name + " does not follow it)");
    }
    // Catches what the hashes cannot show: records 1, 2 and 4 with unbroken links fail at 4, where
    // 3 was expected.
    const int64_t expected = i == 0 ? 1 : rs[i - 1].seq + 1;
    if (r.seq != expected) {
      return fail(r.seq, name + " is numbered out of order (expected " + std::to_string(expected) + ")");
    }
  }
  return c;
}

// A lastSeq of 0 means an empty trail, so the record becomes number 1 with kNoHash before it. prev
// must be set before AuditHash runs, because the hash covers it.
void ChainAfter(AuditRecord& r, int64_t lastSeq, const std::string& lastHash) {
  r.seq = lastSeq + 1;
  r.prev = lastSeq == 0 ? kNoHash : lastHash;
  r.hash = AuditHash(r);
}

bool IsPostgresUrl(const std::string& place) {
  return place.rfind("postgresql://", 0) == 0 || place.rfind("postgres://", 0) == 0;
}

namespace {

class SqliteAudit final : public AuditBackend {
 public:
  SqliteAudit(const std::string& file, bool readOnly) : file_(file) {
    std::error_code ec;
    // Checked before opening, so that a missing file gets this plain message. A writable open
    // creates the file instead.
    if (readOnly && !std::filesystem::exists(file, ec)) throw std::runtime_error("no journal at " + file);
    if (!readOnly) {
      const auto dir = std::filesystem::path(file).parent_path();
      if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    }
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + file + ": " + sqlite3_errmsg(db_));
    }
    // The journal's writer holds the file for a batch at a time; wait it out.
    sqlite3_busy_timeout(db_, 5000);
    if (!readOnly) {
      // With write-ahead logging, readers can go on reading while a record is being appended.
      Exec("PRAGMA journal_mode=WAL");
      if (Exec(AuditSchemaSql()) != SQLITE_OK) {
        throw std::runtime_error("cannot make the audit table in " + file + ": " + sqlite3_errmsg(db_));
      }
    }
  }
  ~SqliteAudit() override { sqlite3_close(db_); }

  bool Append(AuditRecord& r, std::string& error) override;
  std::vector<AuditRecord> Records(int64_t sinceMs, int64_t limit) override;

 private:
  int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

  std::string file_;
  sqlite3* db_ = nullptr;
};

// Fills in the number, prev and hash of r as it goes. On failure it returns false with the reason
// in error, and nothing is stored.
bool SqliteAudit::Append(AuditRecord& r, std::string& error) {
  sqlite3* db = db_;
  // IMMEDIATE: the last record read is still the last when this one goes in.
  if (Exec("BEGIN IMMEDIATE") != SQLITE_OK) {
    error = "cannot write the audit trail in " + file_ + ": " + sqlite3_errmsg(db);
    return false;
  }
  bool ok = false;
  sqlite3_stmt* last = nullptr;
  sqlite3_stmt* put = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT seq, hash FROM audit ORDER BY seq DESC LIMIT 1", -1, &last, nullptr) ==
      SQLITE_OK) {
    // An empty table gives no row, which leaves 0 here for ChainAfter to start the chain.
    int64_t lastSeq = 0;
    std::string lastHash;
    if (sqlite3_step(last) == SQLITE_ROW) {
      lastSeq = sqlite3_column_int64(last, 0);
      const auto* h = reinterpret_cast<const char*>(sqlite3_column_text(last, 1));
      lastHash = h ? h : "";
    }
    ChainAfter(r, lastSeq, lastHash);
    if (sqlite3_prepare_v2(db, "INSERT INTO audit VALUES (?,?,?,?,?,?,?,?,?)", -1, &put, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_int64(put, 1, r.seq);
      sqlite3_bind_int64(put, 2, r.timeMs);
      // In the order of columns 3 to 9; the two integers before them are bound on their own.
      const std::string* texts[] = {&r.user, &r.role, &r.address, &r.action, &r.detail, &r.prev, &r.hash};
      for (int i = 0; i < 7; ++i) {
        sqlite3_bind_text(put, 3 + i, texts[i]->data(), static_cast<int>(texts[i]->size()), SQLITE_TRANSIENT);
      }
      ok = sqlite3_step(put) == SQLITE_DONE;
    }
  }
  // The message is taken before the calls below, which could replace it.
  if (!ok) error = "cannot write the audit trail in " + file_ + ": " + sqlite3_errmsg(db);
  sqlite3_finalize(last);
  sqlite3_finalize(put);
  if (ok && Exec("COMMIT") != SQLITE_OK) {
    ok = false;
    error = "cannot write the audit trail in " + file_ + ": " + sqlite3_errmsg(db);
  }
  // A COMMIT that fails can leave the transaction open, and the next BEGIN would then be refused.
  if (!ok) Exec("ROLLBACK");
  return ok;
}

// Gives the records at or after sinceMs, oldest number first. SQLite takes a negative limit as no
// limit.
std::vector<AuditRecord> SqliteAudit::Records(int64_t sinceMs, int64_t limit) {
  std::vector<AuditRecord> out;
  sqlite3_stmt* q = nullptr;
  const char* sql =
      "SELECT seq, time_ms, user, role, address, action, detail, prev, hash FROM audit "
      "WHERE time_ms >= ? ORDER BY seq LIMIT ?";
  if (sqlite3_prepare_v2(db_, sql, -1, &q, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(db_);
    sqlite3_finalize(q);
    // A journal from before the audit trail has no table: no records yet.
    if (why.find("no such table") != std::string::npos) return out;
    throw std::runtime_error("cannot read the audit trail in " + file_ + ": " + why);
  }
  sqlite3_bind_int64(q, 1, sinceMs);
  sqlite3_bind_int64(q, 2, limit);
  const auto text = [&](int col) {
    // The text is fetched before its size, so the byte count belongs to the UTF-8 form. Using the
    // count keeps text after an embedded zero byte.
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(q, col));
    return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(q, col))) : std::string();
  };
  int code = 0;
  while ((code = sqlite3_step(q)) == SQLITE_ROW) {
    AuditRecord r;
    r.seq = sqlite3_column_int64(q, 0);
    r.timeMs = sqlite3_column_int64(q, 1);
    r.user = text(2);
    r.role = text(3);
    r.address = text(4);
    r.action = text(5);
    r.detail = text(6);
    r.prev = text(7);
    r.hash = text(8);
    out.push_back(std::move(r));
  }
  sqlite3_finalize(q);
  // The loop also ends on an error; throwing keeps a partial list from passing for the whole
  // trail.
  if (code != SQLITE_DONE)
    throw std::runtime_error("cannot read the audit trail in " + file_ + ": " + sqlite3_errmsg(db_));
  return out;
}

}  // namespace

AuditLog::AuditLog(const std::string& file, bool readOnly) : file_(file) {
  // A repeated sodium_init returns 1, so just a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  if (IsPostgresUrl(file)) {
    // The kept name ends before the query part, while the backend gets the full address. Without a
    // '?', find returns npos and substr keeps everything.
    file_ = file.substr(0, file.find('?'));
    db_ = OpenAuditPostgres(file, readOnly);
  } else {
    db_ = std::make_unique<SqliteAudit>(file, readOnly);
  }
}

AuditLog::~AuditLog() = default;

// r is a copy, so the number and hashes the backend fills in do not reach the caller.
bool AuditLog::Append(AuditRecord r, std::string& error) {
  return db_->Append(r, error);
}

std::vector<AuditRecord> AuditLog::Records(int64_t sinceMs, int64_t limit) {
  return db_->Records(sinceMs, limit);
}

}  // namespace q42::journal
