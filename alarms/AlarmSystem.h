// The host's alarm system: every warning bit of every machine the picture
// counts is an alarm with the states operators know. It follows the warning
// words through the host's variables, so it works the same whatever sets them
// (the simulator, an MQTT or Modbus link, a script), and drives the header:
// "event present" when the first alarm needs attention, "no event present"
// when none does any more, and Highalarm with the help number and machine of
// the most urgent alarm (priority, then newest) whenever that one changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alarms/Alarm.h"
#include "alarms/AlarmConfig.h"
#include "alarms/History.h"

namespace q42::host {
class Host;
}

namespace q42::alarms {

// The host's simulated clock starts at 2024-01-01 00:00 UTC.
inline constexpr int64_t kSimulatedEpochMs = 1'704'067'200'000;

struct Alarm {
  int machine = 0;
  int number = 0;
  int priority = kDefaultPriority;
  int help = 0;
  std::string textKey;
  State state = State::Normal;
  int64_t since_ms = 0;  // when the present state began
  int64_t came_ms = 0;   // when it last came (0: never)
  int64_t went_ms = 0;   // when it last went (0 while active or never)
  int64_t acked_ms = 0;  // when it was acknowledged since it came (0: not yet)
  std::string acked_by;
  bool NeedsAttention() const { return state != State::Normal; }
};

struct AlarmOptions {
  Config config;
  // The clock at the host's time 0, ms since the epoch: the simulated date, or
  // on a link the wall clock when the host started.
  int64_t clockAtZeroMs = kSimulatedEpochMs;
  size_t recentCapacity = 1000;  // occurrences kept in memory for the alarm list
  bool driveHeader = true;       // false: the header's events are left to others
};

class AlarmSystem final : public History {
 public:
  // After the host created and showed the control: takes the machines the
  // picture counts and their designations from it and reads their words at once.
  // It may outlive the host (it then no longer follows anything).
  AlarmSystem(host::Host& host, AlarmOptions options);
  AlarmSystem(const AlarmSystem&) = delete;
  AlarmSystem& operator=(const AlarmSystem&) = delete;
  ~AlarmSystem() override;

  // Sinks are told every transition from now on; a sink outlives the system or is removed first.
  void AddSink(TransitionSink* sink);
  void RemoveSink(TransitionSink* sink);

  // The alarms that need attention (active, or gone but unacknowledged), most urgent first.
  std::vector<Alarm> Current() const;
  // One alarm (machine 1 to machines(), warning 1 to kWarnings); null outside.
  const Alarm* Find(int machine, int number) const;
  bool NeedsAttention() const { return attention_ > 0; }
  bool AnyUnacknowledged() const { return unacked_ > 0; }
  // The alarm of the last Highalarm raised; null before the first.
  const Alarm* LastHighalarm() const;

  // Acknowledges one alarm; false when it had nothing to acknowledge.
  bool Acknowledge(int machine, int number, const std::string& by);
  // Every unacknowledged alarm, most urgent first; how many there were.
  int AcknowledgeAll(const std::string& by);

  // History: the newest occurrences that are over, newest first.
  std::vector<Occurrence> Recent(size_t n) const override;

  int machines() const { return static_cast<int>(machines_.size()); }
  // The designation of machine `machine` as the picture shows it.
  const std::string& MachineName(int machine) const;
  // The host's clock now, ms since the epoch.
  int64_t NowMs() const;
  // Grows with every transition: what a screen of the alarms compares to repaint.
  uint64_t revision() const { return revision_; }
  uint64_t transitions() const { return transitions_; }
  const Config& config() const { return options_.config; }

 private:
  struct Machine {
    std::string name;
    std::vector<Alarm> alarms;  // by warning number - 1
    std::array<uint16_t, kWords> bits{};
  };

  void OnWord(int machine, int word, int32_t bits);
  void Move(Alarm& a, State to, int64_t now, const std::string& by);
  void Header();
  const Alarm* MostUrgent() const;

  host::Host& host_;
  std::weak_ptr<const void> hostAlive_;
  AlarmOptions options_;
  std::vector<Machine> machines_;
  std::vector<uint64_t> watches_;
  std::vector<TransitionSink*> sinks_;
  std::deque<Occurrence> recent_;  // newest first
  int attention_ = 0;
  int unacked_ = 0;
  bool presentShown_ = false;
  const Alarm* highShown_ = nullptr;  // the most urgent alarm the header was told of
  const Alarm* lastHigh_ = nullptr;   // the last Highalarm's, kept when none needs attention
  uint64_t revision_ = 0;
  uint64_t transitions_ = 0;
};

}  // namespace q42::alarms
