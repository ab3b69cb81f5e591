// The host's record of what it did for the control, in order. Callers test
// on() before building an entry, so a run with logging off allocates nothing.
//
// A long script (a simulated day) logs millions of entries, nearly all of them
// repeats of a few hundred: each distinct entry is kept once and the log is
// the sequence of their numbers, four bytes an entry.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/LogView.h"

namespace q42::host {

class EventLog {
 public:
  bool on() const { return on_; }
  void SetOn(bool on) { on_ = on; }

  void Add(std::string kind, std::vector<std::pair<std::string, Variant>> fields);

  // A field given without copying: a text, or a value that lives until Add returns.
  struct Field {
    Field(std::string_view n, std::string_view t) : name(n), text(t) {}
    Field(std::string_view n, const Variant& v) : name(n), value(&v) {}
    std::string_view name;
    std::string_view text;  // a String value, when `value` is null
    const Variant* value = nullptr;
  };
  // As Add, making nothing when the entry is a repeat (the frequent entries of a long run).
  void Add(std::string_view kind, std::initializer_list<Field> fields);
  LogView entries() const { return LogView(&distinct_, &order_); }
  void Clear();

 private:
  bool on_ = true;
  std::deque<uint32_t> order_;  // deque: growing never copies the whole log
  std::vector<LogEntry> distinct_;
  std::unordered_multimap<uint64_t, uint32_t> byHash_;

  void Append(uint64_t hash, std::string kind, std::vector<std::pair<std::string, Variant>> fields);
};

}  // namespace q42::host
