// What the journal remembers: one entry per alarm state change (an
// acknowledgement is one, with who acknowledged), per link episode, and per
// start and stop of a panel. Its own record type: the journal knows nothing of
// the alarm system or the links that feed it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q42::journal {

// Stored as these numbers: keep them.
enum class Kind : int {
  Alarm = 1,     // an alarm changed state; `by` set: acknowledged by that operator
  LinkLost = 2,  // the link to the machine went down (`detail`: why)
  LinkBack = 3,  // ... and came back
  Start = 4,     // the panel started (`detail`: version, source)
  Stop = 5,      // the panel stopped
  Dropped = 6,   // entries lost while the store was away and the queue full (`number`: how many)
};

// An alarm's state, as operators know them. Stored as these numbers: keep them.
enum class AlarmState : int { Normal = 0, ActiveUnacked = 1, ActiveAcked = 2, ReturnedUnacked = 3 };

inline bool Active(AlarmState s) {
  return s == AlarmState::ActiveUnacked || s == AlarmState::ActiveAcked;
}

// "normal", "active_unacked", "active_acked", "returned_unacked".
const char* StateName(AlarmState s);
// "alarm", "link-lost", "link-back", "start", "stop", "dropped".
const char* KindName(Kind k);

struct Entry {
  int64_t timeMs = 0;  // ms since the epoch (the panel's clock: simulated time in a simulated run)
  Kind kind = Kind::Alarm;
  std::string panel;  // which panel wrote it (a plant's journal holds many)
  int machine = 0;    // the machine of the panel the alarm belongs to
  int number = 0;     // the warning number; for Dropped, how many entries were lost
  AlarmState from = AlarmState::Normal, to = AlarmState::Normal;
  int priority = 0, help = 0;
  std::string by;      // who acknowledged ("panel", "browser"); empty otherwise
  std::string detail;  // link: its URL and why; start: how the panel runs
};

// A selection of the journal. Times are [sinceMs, untilMs).
struct Filter {
  int64_t sinceMs = INT64_MIN;
  int64_t untilMs = INT64_MAX;
  std::optional<int> machine;
  std::optional<int> number;
  std::string panel;  // empty: every panel
  int64_t offset = 0;
  int64_t limit = 1000;  // at most kMaxLimit
  bool newestFirst = false;
};

constexpr int64_t kMaxLimit = 100'000;

// One warning's share of a period: how often it came and how long it was active.
struct ParetoRow {
  int number = 0;
  int64_t episodes = 0;
  int64_t activeMs = 0;
};

// One stretch of an alarm being active, clipped to the period asked for.
struct Episode {
  std::string panel;
  int machine = 0;
  int number = 0;
  int priority = 0;
  int64_t startMs = 0;
  int64_t endMs = 0;
  bool open = false;  // still active when asked
};

}  // namespace q42::journal
