// A deterministic packaging machine for the panel to look at: it drives the
// HMI variables and screen counts the main picture reacts to, over simulated
// time; the warnings it sets reach the header through the host's alarm system. Same seed, same history, however often Step is called.
// It is the embedded default source of the variables' values, pumped like a
// link but on the host's simulated time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/Source.h"

namespace q42 {
class MainPicture;
}

namespace q42::host {
class Host;
}

namespace q42::link {

struct SimulatorOptions {
  uint32_t seed = 1;
  std::string machine = "Q42";  // designation of machine 1; further machines take
                                // "parameter<.maschinenbez_N>" from the project
  int machines = 1;             // 0 to 5
  int rejectWords = 3;          // ejection words per machine (AuswurfAnzahl / 16), 0 to 31
  // Optional: every thing the simulator does, as a scenario-script command
  // ("var NAME int:5", "counts 1102 0 true 1 0"), with the simulated time it happened.
  std::function<void(int64_t timeMs, const std::string& command)> trace;
};

class Simulator final : public Source {
 public:
  // Throws Fault 5 for options out of range. Reads which variables the project
  // declares now; undeclared ones are never set.
  Simulator(host::Host& host, SimulatorOptions options);
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  ~Simulator() override;

  // Advances the simulated machine to `nowMs` (monotonic; an earlier time does
  // nothing), setting variables as the machine would. The machine runs in fixed
  // 250 ms cycles counted from the host's time at construction; a jump of more
  // than 31 days throws Fault 5 instead of running for ages.
  void Step(int64_t nowMs);

  uint64_t changes() const;  // variable sets made so far

  // As a source: Pump steps to `nowMs` of simulated time. The simulator is no
  // link to a machine, so its status reads as none: nothing to connect, lose or
  // draw over the picture, and the control's writes stay in the panel.
  void Pump(host::Host& host, int64_t nowMs) override;
  void Written(const std::string& name, const Variant& value) override;
  LinkStatus Status() const override;
  std::optional<bool> Current(const std::string& name) const override;
  bool RealTime() const override { return false; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The simulator for a created control's machine: as the picture counts its machines and
// ejection words, machine 1 under its designation. Defaults when there is no control.
SimulatorOptions SimulatorOptionsFor(const MainPicture* control, uint32_t seed);

}  // namespace q42::link
