// The audit trail: who did what through the panel or the browser (log in, log
// out, a failed login, a key press, an acknowledgement, a write), kept in the
// journal's SQLite file in a table of its own. Each record carries the SHA-256
// of its content and of the record before it, so a record changed, removed or
// inserted later breaks the chain at that record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace q42::journal {

struct AuditRecord {
  int64_t seq = 0;      // 1, 2, 3, ... in the order they were made
  int64_t timeMs = 0;   // wall clock, ms since the epoch
  std::string user;     // the user's name, "panel" at the panel itself, "-" when nobody logged in
  std::string role;     // viewer, operator, engineer, or "panel"
  std::string address;  // the browser's address; "panel" at the panel
  std::string action;   // login, logout, login-failed, key, acknowledge, write
  std::string detail;   // what it did: the key, the alarm, the value
  std::string prev;     // hex SHA-256 of the record before (64 zeros for the first)
  std::string hash;     // hex SHA-256 of this record's content and `prev`
};

// The hash a record must carry: SHA-256 over its fields (each with its length) and `prev`.
std::string AuditHash(const AuditRecord& r);

// What `audit verify` found: empty `problem` when the chain holds.
struct AuditCheck {
  int64_t records = 0;
  int64_t at = 0;       // the seq of the first record at fault (0: none)
  std::string problem;  // "record 7 was changed", ...
};
AuditCheck VerifyAudit(const std::vector<AuditRecord>& records);

class AuditBackend;

// The audit table of one SQLite file (made with the file when missing) or of
// a PostgreSQL database (`file` a postgresql:// URL, as the journal takes it).
// Each Append is its own transaction, safe beside the journal's writer and
// other processes or panels on the same store.
class AuditLog {
 public:
  // Throws std::runtime_error naming the file or URL when it cannot be opened.
  explicit AuditLog(const std::string& file, bool readOnly = false);
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Chains and stores one record (seq, prev and hash are filled in); false
  // with the reason when the file cannot take it.
  bool Append(AuditRecord record, std::string& error);
  // The records from `sinceMs` on, oldest first, at most `limit`; throws std::runtime_error.
  std::vector<AuditRecord> Records(int64_t sinceMs = INT64_MIN, int64_t limit = INT64_MAX);
  // The file or the URL (without what follows '?'), for reports.
  const std::string& file() const { return file_; }

 private:
  std::string file_;
  std::unique_ptr<AuditBackend> db_;
};

// The table, for stores that make their schema themselves.
const char* AuditSchemaSql();

// Whether `place` names a PostgreSQL database rather than a file.
bool IsPostgresUrl(const std::string& place);

}  // namespace q42::journal
