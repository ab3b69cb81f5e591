// Where an audit trail is kept: the journal's SQLite file or a plant's
// PostgreSQL database. Each keeps one chain however many panels write to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "journal/Audit.h"

namespace q42::journal {

class AuditBackend {
 public:
  virtual ~AuditBackend() = default;
  // Reads the last record and stores `r` after it (ChainAfter) in one
  // transaction that keeps every other writer out until it ends.
  virtual bool Append(AuditRecord& r, std::string& error) = 0;
  // Throws std::runtime_error.
  virtual std::vector<AuditRecord> Records(int64_t sinceMs, int64_t limit) = 0;
};

// Fills in seq, prev and hash of `r` to follow the record `lastSeq` with hash
// `lastHash` (`lastSeq` 0: the first).
void ChainAfter(AuditRecord& r, int64_t lastSeq, const std::string& lastHash);

// The audit table of a PostgreSQL database (made when missing unless
// `readOnly`); throws std::runtime_error naming the URL, or saying that this
// build has no PostgreSQL.
std::unique_ptr<AuditBackend> OpenAuditPostgres(const std::string& url, bool readOnly);

}  // namespace q42::journal
