// Alarms that were: what the alarm list shows below the current alarms. The
// alarm system keeps the latest in memory; a journal can answer for older ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "alarms/Alarm.h"

namespace q42::alarms {

// One time an alarm came, and what became of it.
struct Occurrence {
  int machine = 0;
  int number = 0;
  int priority = 0;
  int help = 0;
  std::int64_t came_ms = 0;   // the host's clock, ms since the epoch
  std::int64_t went_ms = 0;   // 0 while it is active
  std::int64_t acked_ms = 0;  // 0 while it is not acknowledged
  std::string acked_by;       // "panel", "browser" or a user name
  State state = State::Normal;  // its state now
};

class History {
 public:
  virtual ~History() = default;
  // The newest `n` occurrences that are over (state Normal), newest first.
  virtual std::vector<Occurrence> Recent(std::size_t n) const = 0;
};

}  // namespace q42::alarms
