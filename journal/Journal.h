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
  // How long an entry may wait for others to join its transaction: a storm's
  // alarm comes and goes within one, and pays for one summary row, not two.
  int64_t batchMs = 250;
  int days = 90;         // entries older than this are pruned (0: none)
  int64_t maxBytes = 0;  // the store is pruned down below this (0: no bound)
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

// The entries waiting for the writer, oldest first. Adding one reuses the
// room earlier ones left (no allocation per entry on the picture's thread),
// and handing all of them to the writer is a swap with the writer's emptied
// batch, so neither side waits for the other's copy.
class Waiting {
 public:
  size_t size() const { return items_.size() - head_; }
  bool empty() const { return size() == 0; }
  const Entry& front() const { return items_[head_]; }
  void push_back(Entry e) { items_.push_back(std::move(e)); }
  void pop_front();
  // The oldest `n` moved into `out` (emptied first, its room kept for the next entries).
  void Take(size_t n, std::vector<Entry>& out, size_t keepRoom);
  // Entries back in front of the others, in their order.
  void PutBack(std::vector<Entry>::iterator first, std::vector<Entry>::iterator last);
  void clear();

 private:
  void Compact();

  std::vector<Entry> items_;
  size_t head_ = 0;  // items_ before this are gone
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
  // The writer does not wait for its batch to fill meanwhile.
  bool Flush(int64_t timeoutMs);
  JournalStats Stats() const;
  std::string Name() const { return name_; }
  // CPU time the writer's thread used so far, in seconds.
  double WriterCpuSeconds() const;

 private:
  void Loop();
  void Report(const std::string& text);
  void DropOldest();
  void GiveBack(uint64_t said);
  // Under the lock: the next batch out of the queue into batch_ (the note of a
  // loss first); `said`: the losses it notes.
  void Take(uint64_t& said);
  // Under the lock: the store failed with `error`; said once per episode.
  void Failed(std::unique_lock<std::mutex>& lock, const std::string& error, std::string& failure);

  const JournalOptions options_;
  std::unique_ptr<Store> store_;
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Waiting queue_;
  std::vector<Entry> batch_;  // the writer's: the transaction being written
  uint64_t added_ = 0;        // entries ever queued
  uint64_t handled_ = 0;      // entries written or dropped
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
  int flushing_ = 0;  // callers waiting in Flush
  std::thread thread_;
};

}  // namespace q42::journal
