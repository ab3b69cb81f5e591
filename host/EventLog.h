// The host's record of what it did for the control, in order. Callers test
// on() before building an entry, so a run with logging off allocates nothing.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/Host.h"

namespace q42::host {

class EventLog {
 public:
  bool on() const { return on_; }
  void SetOn(bool on) { on_ = on; }

  void Add(std::string kind, std::vector<std::pair<std::string, Variant>> fields) {
    if (!on_) return;
    entries_.push_back(LogEntry{std::move(kind), std::move(fields)});
  }
  const std::vector<LogEntry>& entries() const { return entries_; }
  void Clear() { entries_.clear(); }

 private:
  bool on_ = true;
  std::vector<LogEntry> entries_;
};

}  // namespace q42::host
