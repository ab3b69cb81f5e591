// The host's record of what it did for the control, in order. Callers test
// on() before building an entry, so a run with logging off allocates nothing.
//
// A long script (a simulated day) logs millions of entries, nearly all of them
// repeats of a few hundred: each distinct entry is kept once and the log is
// the sequence of their numbers, four bytes an entry.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/Host.h"

namespace q42::host {

class EventLog {
 public:
  bool on() const { return on_; }
  void SetOn(bool on) { on_ = on; }

  void Add(std::string kind, std::vector<std::pair<std::string, Variant>> fields);
  LogView entries() const { return LogView(&distinct_, &order_); }
  void Clear();

 private:
  bool on_ = true;
  std::deque<uint32_t> order_;     // deque: growing never copies the whole log
  std::vector<LogEntry> distinct_;
  std::unordered_multimap<uint64_t, uint32_t> byHash_;
};

}  // namespace q42::host
