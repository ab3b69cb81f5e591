// The alarm states operators know and the transitions between them: what the
// alarm system tells whoever records or shows its alarms (the journal, say).
#pragma once

#include <cstdint>
#include <string>

namespace q42::alarms {

// Normal: not active and nothing to acknowledge. An alarm that comes is active
// and unacknowledged; acknowledged it stays until it goes; gone before it was
// acknowledged, it waits for the acknowledgement.
enum class State { Normal, ActiveUnacked, ActiveAcked, ReturnedUnacked };

struct Transition {
  std::int64_t time_ms;  // the host's clock (simulated or wall), ms since the epoch
  int machine;           // 1..5
  int number;            // warning number
  State from, to;
  int priority, help;
  std::string by;        // "" when the machine caused it; "panel", "browser" or a user name for an acknowledgement
};

// Told of every transition, on the host's thread, in the order they happen.
// It must not block: the picture waits for it.
class TransitionSink {
 public:
  virtual ~TransitionSink() = default;
  virtual void OnTransition(const Transition&) = 0;
};

// "normal", "active_unacked", "active_acked", "returned_unacked": the names the
// state document and the journal use.
const char* StateName(State s);

}  // namespace q42::alarms
