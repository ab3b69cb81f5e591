// Where the journal lives: a SQLite file (the embedded default) or a plant's
// PostgreSQL database. One store is used by one thread at a time: the writer
// has its own, every reader opens another.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "journal/Entry.h"

namespace q42::journal {

// A read that failed; the message names the store and the reason.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a failed write means for the writer.
enum class Failure {
  None,
  Unavailable,  // cannot be opened or reached now (a folder, a server, a lock): try again later
  Full,         // the disk or the database is full: try again later
  Corrupt,      // the file is damaged: keep it aside and start a new one
};

class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  virtual ~Store() = default;

  // The file or the URL (never with a password), for reports.
  virtual std::string Name() const = 0;
  // Opens (or opens again) and makes the schema when it is not there.
  virtual Failure Open(std::string& error) = 0;
  virtual void Close() = 0;
  // Writes the entries in one transaction: all or none.
  virtual Failure Write(const std::vector<Entry>& entries, std::string& error) = 0;
  // Removes what is older than `keepSinceMs`, then the oldest until the store
  // is under `maxBytes` (0: no bound). Works in small steps so writes go on.
  virtual Failure Prune(int64_t keepSinceMs, int64_t maxBytes, std::string& error) = 0;
  // The file of a corrupt store moved aside, so a new one can start; false
  // when there is nothing to move (a server). `error` says where it went.
  virtual bool SetAside(std::string& /*where*/) { return false; }

  // Reads; each throws Error.
  virtual std::vector<Entry> Entries(const Filter& filter) = 0;
  virtual int64_t Count(const Filter& filter) = 0;
  // Every warning that was active in [filter.sinceMs, filter.untilMs), not sorted.
  virtual std::vector<ParetoRow> Pareto(const Filter& filter, int64_t nowMs) = 0;
  // The alarms active in the period, oldest first, at most `cap` (`truncated` set when more).
  virtual std::vector<Episode> Timeline(const Filter& filter, int64_t nowMs, size_t cap, bool& truncated) = 0;
  // Bytes the store takes on disk (0 when it cannot tell).
  virtual int64_t Bytes() = 0;
};

// The SQLite file `file` (made with its folder when missing).
std::unique_ptr<Store> OpenSqlite(const std::string& file);
// The same, read only: a missing file is an error, not a new journal.
std::unique_ptr<Store> ReadSqlite(const std::string& file);
// A PostgreSQL database: `url` is postgresql://[USER@]HOST[:PORT]/DB[?...];
// the password comes from Q42_JOURNAL_PASSWORD_FILE or Q42_JOURNAL_PASSWORD
// (or libpq's own PGPASSFILE), never from the URL.
std::unique_ptr<Store> OpenPostgres(const std::string& url);
// Why `url` is no PostgreSQL URL this journal takes, or empty.
std::string PostgresUrlError(const std::string& url);

constexpr int64_t kDayMs = 86'400'000;

}  // namespace q42::journal
