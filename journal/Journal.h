// The journal's writer: entries are queued on the picture's thread (never
// blocking it) and written by a thread of its own in batched transactions.
// When the store is away (cannot be opened, locked, full, a server gone), the
// entries wait in a bounded queue and are written when it is back; past the
// bound the oldest are dropped, counted, and the journal says so. A corrupt
// file is kept under a new name and a new one started. Old entries are pruned
// in the background.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "journal/Entry.h"
#include "journal/Store.h"

namespace q42::journal {

struct JournalOptions {
  size_t maxQueue = 200'000;  // entries waiting for the store; past this the oldest go
  size_t maxBatch = 5'000;    // entries in one transaction
  int64_t batchMs = 100;      // how long an entry may wait for others to join its transaction
  int days = 90;              // entries older than this are pruned (0: none)
  int64_t maxBytes = 0;       // the store is pruned down below this (0: no bound)
  int64_t pruneEveryMs = 3'600'000;
  // The clock retention counts back from; empty: the newest entry's time.
  std::function<int64_t()> now;
  // A report for the operator (the store away, back, a file set aside), one per episode.
  std::function<void(const std::string&)> report;
};

struct JournalStats {
  uint64_t written = 0;  // entries in the store
  uint64_t dropped = 0;  // entries lost past the queue's bound
  size_t queued = 0;     // entries waiting
  bool failing = false;  // the store is away now
  uint64_t transactions = 0;
};

class Journal {
 public:
  Journal(std::unique_ptr<Store> store, JournalOptions options);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  // Writes what is queued (for up to two seconds when the store is away), then stops.
  ~Journal();

  // Queues an entry; cheap, never blocks on the store.
  void Add(Entry entry);
  // Waits until everything queued so far is written or `timeoutMs` passed; true when written.
  bool Flush(int64_t timeoutMs);
  JournalStats Stats() const;
  std::string Name() const { return name_; }
  // CPU time the writer's thread used so far, in seconds.
  double WriterCpuSeconds() const;

 private:
  void Loop();
  void Report(const std::string& text);
  void DropOldest();
  void GiveBack(const std::vector<Entry>& rows, uint64_t said);
  // Under the lock: the next batch out of the queue (the note of a loss first); `said`: the losses it notes.
  std::vector<Entry> Take(uint64_t& said);
  // Under the lock: the store failed with `error`; said once per episode.
  void Failed(std::unique_lock<std::mutex>& lock, const std::string& error, std::string& failure);

  const JournalOptions options_;
  std::unique_ptr<Store> store_;
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Entry> queue_;
  uint64_t added_ = 0;    // entries ever queued
  uint64_t handled_ = 0;  // entries written or dropped
  uint64_t written_ = 0;
  uint64_t dropped_ = 0;
  uint64_t droppedUnsaid_ = 0;  // dropped entries the journal has not said yet
  int64_t firstDropMs_ = 0;
  uint64_t transactions_ = 0;
  size_t inFlight_ = 0;  // entries taken out of the queue for the transaction being written
  std::string dropPanel_;
  int64_t newestMs_ = INT64_MIN;
  bool failing_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace q42::journal
