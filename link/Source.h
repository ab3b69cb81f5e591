// A source of the HMI variables' values: the built-in machine simulator or a
// link to the machine (a broker, a PLC). The control never sees a source: the
// host's thread pumps what arrived into the variable store, where only values
// that differ raise Change, in arrival order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Variant.h"

namespace q42::host {
class Host;
}

namespace q42::link {

enum class LinkState { None, Connected, Lost };

// "none", "connected", "lost": the state document's words.
inline const char* LinkStateName(LinkState s) {
  switch (s) {
    case LinkState::Connected: return "connected";
    case LinkState::Lost: return "lost";
    case LinkState::None: break;
  }
  return "none";
}

struct LinkStatus {
  std::string kind;  // "simulator", "mqtt", "modbus"
  std::string url;   // as given, never with credentials
  LinkState state = LinkState::None;
  int64_t sinceMs = 0;     // system clock, ms since the epoch, of the last change of state; 0: never
  uint64_t updates = 0;    // values received from the machine
  uint64_t coalesced = 0;  // values replaced by a later one before the host took them
  uint64_t bad = 0;        // payloads or registers that could not be taken
  std::string error;       // why the link is down, when it knows ("the broker refused ..."); empty otherwise
  int64_t staleAfterMs = 0;  // how long the link may be down before its values are shown as not current
  // Connected again after a loss, while some values have not come on the new connection yet.
  bool refreshing = false;
};

// A value the host took from the link, for the trace: when it was sent (the
// sender's stamp, 0 when it gave none) and received, system clock in ms.
struct AppliedUpdate {
  std::string name;
  int64_t ts = 0;
  int64_t receivedMs = 0;
};

// Network work happens on the source's own thread; every member here is called
// on the host's thread and never blocks. A link tells the host how current each
// variable it feeds is (Host::SetQuality), from its making on and in every Pump.
class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  virtual ~Source() = default;

  // Applies what arrived since the last call to the host's variables and brings
  // the link state up to `nowMs` (system clock for a real-time source, the
  // host's simulated time for the simulator).
  virtual void Pump(host::Host& host, int64_t nowMs) = 0;
  // The control wrote `name`: send it to the machine when the machine owns it.
  virtual void Written(const std::string& name, const Variant& value) = 0;
  virtual LinkStatus Status() const = 0;
  // Whether the variable's value is current; nullopt when this source does not feed it.
  virtual std::optional<bool> Current(const std::string& name) const = 0;
  // True for links: time is real, headless too.
  virtual bool RealTime() const = 0;
  // Whether the variable's last payload could not be taken (its value is kept).
  virtual bool Bad(const std::string& /*name*/) const { return false; }
  // The updates Pump applied since the last call, oldest first, when tracing
  // was asked for (SetTracing); the source keeps none otherwise.
  virtual void SetTracing(bool /*on*/) {}
  virtual std::vector<AppliedUpdate> TakeApplied() { return {}; }
  // `wake` is called on the source's own thread each time something arrives
  // for Pump, so the host's thread can pump at once instead of polling. It
  // must be cheap and must not call back into the source. Empty: no calls.
  virtual void SetWake(std::function<void()> /*wake*/) {}
};

}  // namespace q42::link
