/*
 * Carries entries from the threads that add them to a store, through a bounded queue and one
 * writer thread. Add only queues and wakes; Loop takes a batch under mutex_, writes it with the
 * mutex released, then locks again to settle the counts or put the batch back. After construction
 * store_ and batch_ are used by the writer thread alone, so they need no lock during a write.
 * Whatever disposes of an entry for good must raise handled_, because Flush waits for it to reach
 * added_.
 */
#include "journal/Journal.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>

namespace q42::journal {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The pause after a failed attempt doubles from the first value up to the last: 250, 500, 1000,
// 2000, 4000, then 5000 ms. A successful write sets it back.
constexpr int64_t kFirstBackoffMs = 250;
constexpr int64_t kLastBackoffMs = 5'000;
constexpr int64_t kStopGraceMs = 2'000;

}  // namespace

const char* StateName(AlarmState s) {
  switch (s) {
    case AlarmState::ActiveUnacked: return "active_unacked";
    case AlarmState::ActiveAcked: return "active_acked";
    case AlarmState::ReturnedUnacked: return "returned_unacked";
    case AlarmState::Normal: break;
  }
  return "normal";
}

const char* KindName(Kind k) {
  switch (k) {
    case Kind::LinkLost: return "link-lost";
    case Kind::LinkBack: return "link-back";
    case Kind::Start: return "start";
    case Kind::Stop: return "stop";
    case Kind::Dropped: return "dropped";
    case Kind::Alarm: break;
  }
  return "alarm";
}

Journal::Journal(std::unique_ptr<Store> store, JournalOptions options)
    : options_(std::move(options)), store_(std::move(store)), name_(store_->Name()) {
  // Started in the body, when all members exist, since Loop uses them at once. The store is opened
  // by that thread, so a slow store does not hold up the constructor.
  thread_ = std::thread([this] { Loop(); });
}

Journal::~Journal() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Journal::Add(Entry entry) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    newestMs_ = std::max(newestMs_, entry.timeMs);
    ++added_;
    // Past the bound the oldest waiting goes (the batch being written is not
    // waiting); the journal says so once the store is back.
    if (queue_.size() >= options_.maxQueue) DropOldest();
    queue_.push_back(std::move(entry));
    // The writer waits for a first entry, then for a batch to fill or its time
    // to pass: only those two wake it, not every entry of a storm.
    wake = queue_.size() == 1 || queue_.size() == options_.maxBatch;
  }
  if (wake) wake_.notify_one();
}

// The slot is overwritten with an empty entry to release its strings now; the slot itself stays
// until Compact removes it.
void Waiting::pop_front() {
  items_[head_++] = Entry();
  Compact();
}

void Waiting::Compact() {
  if (head_ == items_.size()) {
    items_.clear();
    // Erasing only when more than half is gone means fewer entries are moved than removed, which
    // keeps pop_front cheap on average: with 1025 of 2000 gone, 975 move.
    head_ = 0;
  } else if (head_ > 1024 && head_ > items_.size() / 2) {
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

void Waiting::Take(size_t n, std::vector<Entry>& out, size_t keepRoom) {
  out.clear();
  n = std::min(n, size());
  if (head_ == 0 && n == items_.size()) {
    // `out` was just cleared, so the swap leaves items_ empty but with the room of the previous
    // batch.
    out.swap(items_);
  } else {
    const auto first = items_.begin() + static_cast<std::ptrdiff_t>(head_);
    out.insert(out.end(), std::make_move_iterator(first),
               std::make_move_iterator(first + static_cast<std::ptrdiff_t>(n)));
    head_ += n;
    Compact();
  }
  // The room a long outage made goes back once it is written: what stays is a few batches' worth.
  if (items_.empty() && items_.capacity() > keepRoom) std::vector<Entry>().swap(items_);
}

void Waiting::PutBack(std::vector<Entry>::iterator first, std::vector<Entry>::iterator last) {
  // The slots before head_ go first; otherwise the entries put back would land among those already
  // gone.
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
  items_.insert(items_.begin(), std::make_move_iterator(first), std::make_move_iterator(last));
}

void Waiting::clear() {
  items_.clear();
  head_ = 0;
}

// Needs the lock and a queue that is not empty. The first unsaid loss fixes the time and panel of
// the note that Take will write. A dropped entry counts as handled, or a Flush waiting for it
// would run to its timeout.
void Journal::DropOldest() {
  if (droppedUnsaid_ == 0) {
    firstDropMs_ = queue_.front().timeMs;
    dropPanel_ = queue_.front().panel;
  }
  queue_.pop_front();
  ++dropped_;
  ++droppedUnsaid_;
  ++handled_;
}

bool Journal::Flush(int64_t timeoutMs) {
  std::unique_lock lock(mutex_);
  // The target is fixed at the call, so entries added later do not prolong the wait: with added_
  // at 120 and handled_ at 100, it ends once 20 more are handled.
  const uint64_t target = added_;
  ++flushing_;
  wake_.notify_all();
  const bool done = done_.wait_for(lock, milliseconds(timeoutMs), [&] { return handled_ >= target; });
  --flushing_;
  return done;
}

JournalStats Journal::Stats() const {
  std::lock_guard lock(mutex_);
  // Entries in the batch being written still count as queued until the store has taken them.
  return {written_, dropped_, queue_.size() + inFlight_, failing_, transactions_};
}

double Journal::WriterCpuSeconds() const {
  clockid_t clock{};
  timespec t{};
  if (pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) != 0 ||
      clock_gettime(clock, &t) != 0)
    return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void Journal::Report(const std::string& text) {
  if (options_.report) options_.report(text);
}

// Called under the lock after a failed write. droppedUnsaid_ was not lowered, so the next Take
// makes the note again with the count of that moment. Add may have filled the queue meanwhile:
// 200,000 waiting plus 5,000 put back means the oldest 5,000 are dropped.
void Journal::GiveBack(uint64_t said) {
  inFlight_ = 0;
  // Back to the front, in order, without the note of a loss (made again when written).
  queue_.PutBack(batch_.begin() + (said > 0 ? 1 : 0), batch_.end());
  batch_.clear();
  while (queue_.size() > options_.maxQueue) DropOldest();
}

void Journal::Failed(std::unique_lock<std::mutex>& lock, const std::string& error, std::string& failure) {
  if (failing_ && error == failure) return;
  const bool first = !failing_;
  failing_ = true;
  failure = error;
  // Released while the report runs, so a slow callback does not hold up Add.
  lock.unlock();
  if (first)
    Report("journal: " + error + "; the picture goes on, entries wait (at most " +
           std::to_string(options_.maxQueue) + ") and are written when it can");
  lock.lock();
}

void Journal::Take(uint64_t& said) {
  // Taken out of the queue, not copied: the picture's thread never waits for a batch's copy.
  const size_t n = std::min(queue_.size(), options_.maxBatch);
  queue_.Take(n, batch_, 4 * options_.maxBatch);
  // Counts only the entries from the queue. The note of a loss is an extra row, left out of
  // inFlight_ and so of written_ and handled_.
  inFlight_ = n;
  said = droppedUnsaid_;
  if (said > 0) {
    Entry e;
    e.timeMs = firstDropMs_;
    e.kind = Kind::Dropped;
    e.panel = dropPanel_;
    e.number = static_cast<int>(std::min<uint64_t>(said, INT_MAX));
    e.detail = std::to_string(said) + " entries dropped: the journal was away and its queue full";
    batch_.insert(batch_.begin(), std::move(e));
  }
}

void Journal::Loop() {
  bool open = false;
  int64_t backoffMs = kFirstBackoffMs;
  std::string failure;  // the episode's reason, reported once
  Clock::time_point nextPrune = Clock::now();
  Clock::time_point giveUp = Clock::time_point::max();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (!stop_ && flushing_ == 0 && queue_.size() < options_.maxBatch) {
      // A little time for others to join this transaction.
      wake_.wait_for(lock, milliseconds(options_.batchMs),
                     [&] { return stop_ || flushing_ > 0 || queue_.size() >= options_.maxBatch; });
    }
    // The grace period starts once, when the writer first sees stop_; later rounds keep the same
    // deadline.
    if (stop_ && giveUp == Clock::time_point::max()) giveUp = Clock::now() + milliseconds(kStopGraceMs);
    if (queue_.empty() && droppedUnsaid_ == 0 && stop_) break;
    if (stop_ && Clock::now() >= giveUp) {
      Report("journal: " + std::to_string(queue_.size()) + " entries not written to " + name_ +
             (failure.empty() ? std::string() : ": " + failure));
      // The abandoned entries count as handled so that a waiting Flush returns.
      handled_ += queue_.size();
      queue_.clear();
      done_.notify_all();
      break;
    }
    uint64_t said = 0;
    Take(said);
    const std::vector<Entry>& rows = batch_;
    const size_t n = inFlight_;
    // Worked out before unlocking because Add changes newestMs_. With `days` at 0 the limit is
    // INT64_MIN, so no entry is too old.
    const int64_t keepSince =
        options_.days > 0 ? (options_.now ? options_.now() : newestMs_) - options_.days * kDayMs : INT64_MIN;
    lock.unlock();

    std::string error;
    Failure f = Failure::None;
    if (!open) {
      f = store_->Open(error);
      open = f == Failure::None;
    }
    if (open) {
      f = store_->Write(rows, error);
      if (f == Failure::None && options_.days + options_.maxBytes > 0 && Clock::now() >= nextPrune) {
        // Set before pruning, so a failed prune also waits for the next interval. Its failure is
        // only reported and leaves `f` alone, because the batch is already written and must not be
        // put back.
        nextPrune = Clock::now() + milliseconds(options_.pruneEveryMs);
        std::string pruneError;
        if (store_->Prune(keepSince, options_.maxBytes, pruneError) != Failure::None)
          Report("journal: cannot prune " + name_ + ": " + pruneError);
      }
    }
    if (f == Failure::Corrupt) {
      store_->Close();
      open = false;
      std::string where;
      if (store_->SetAside(where)) {
        Report("journal: " + name_ + " is corrupt (" + error + "): kept as " + where + ", a new one started");
        lock.lock();
        GiveBack(said);
        continue;  // at once, into a fresh file
      }
      // Without a fresh file an immediate retry would meet the same corruption, so this takes the
      // ordinary path with its pause.
      f = Failure::Unavailable;
      error += "; and it cannot be set aside: " + where;
    }
    // Written: emptied here, not under the lock; its room is kept for the next swap.
    if (f == Failure::None) batch_.clear();

    lock.lock();
    if (f == Failure::None) {
      inFlight_ = 0;
      // Subtracted, not zeroed: Add may have dropped more during the write. If the note said 40
      // and 3 more went, those 3 are left for the next note.
      droppedUnsaid_ -= said;
      written_ += n;
      handled_ += n;
      ++transactions_;
      backoffMs = kFirstBackoffMs;
      if (failing_) {
        failing_ = false;
        lock.unlock();
        Report("journal: writing to " + name_ + " again");
        lock.lock();
      }
      failure.clear();
      done_.notify_all();
      continue;
    }
    store_->Close();
    open = false;
    GiveBack(said);
    Failed(lock, error, failure);
    // The condition ignores new entries and Flush, so their wake-ups cannot cut the pause short
    // and turn an outage into constant retries.
    wake_.wait_for(lock, milliseconds(backoffMs), [&] { return stop_ && Clock::now() >= giveUp; });
    backoffMs = std::min(backoffMs * 2, kLastBackoffMs);
  }
}

}  // namespace q42::journal
