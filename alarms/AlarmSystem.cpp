/*
 * Keeps a small state machine for each warning of each machine and tells the sinks and the
 * picture's header what changes. A changed word arrives in OnWord, which finds the flipped bits
 * and hands each resulting step to Move; the acknowledging methods end in Move too. Move is the
 * one place that changes a state, because the counters, times, history and revision are kept in
 * step there. Header runs after the moves, not inside them, and compares the outcome with what it
 * last showed.
 */
#include "alarms/AlarmSystem.h"

#include <algorithm>
#include <exception>

#include "control/MainPicture.h"
#include "host/Host.h"
#include "platform/Fault.h"
#include "platform/Variant.h"

namespace q42::alarms {
namespace {

// The variable of warning word `word` (1 to 6) of the machine with designation `name`.
std::string WordVariable(const std::string& name, int word) {
  // For name "Q42" and word 2 this gives "Ch1.Q42_T_warnung<.mQ42_warn_02>". The fixed 0 allows
  // one-digit words only.
  return "Ch1." + name + "_T_warnung<.m" + name + "_warn_0" + std::to_string(word) + ">";
}

// The word's bits as the picture tests them (signed 32-bit, bits 0 to 15; empty
// and null have none); nothing when the value is no number, and the last bits stay.
std::optional<uint16_t> Bits(const Variant& v) {
  if (v.IsEmpty() || v.IsNull()) return 0;
  try {
    // The mask keeps the low 16 bits: -1 sets all sixteen warnings, 65537 only the first of the
    // word.
    return static_cast<uint16_t>(CLng(v) & 0xFFFF);
  } catch (const Fault&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool Unacked(State s) { return s == State::ActiveUnacked || s == State::ReturnedUnacked; }

// More urgent first: priority, then the newest, then machine and number for a stable order.
bool MoreUrgent(const Alarm& a, const Alarm& b) {
  // Priority 1 that came at 1000 goes before priority 2 that came at 5000. Machine and number
  // together are unique, so two different alarms never tie.
  if (a.priority != b.priority) return a.priority < b.priority;
  if (a.came_ms != b.came_ms) return a.came_ms > b.came_ms;
  if (a.machine != b.machine) return a.machine < b.machine;
  return a.number < b.number;
}

}  // namespace

AlarmSystem::AlarmSystem(host::Host& host, AlarmOptions options)
    : host_(host), hostAlive_(host.Lifetime()), options_(std::move(options)) {
  const MainPicture* control = host_.Control();
  // Without a control one machine is assumed; a count from the picture is held to 0 to 5.
  const int count = control ? std::clamp<int>(control->MaschinenAnzahl, 0, kMaxMachines) : 1;
  // Sized here once and not again: highShown_ and lastHigh_ point into these vectors, and a later
  // resize would leave them dangling.
  machines_.resize(static_cast<size_t>(count));
  for (int m = 1; m <= count; ++m) {
    Machine& machine = machines_[static_cast<size_t>(m - 1)];
    std::string name;
    try {
      if (control) name = control->MaschinenBez(m);
    } catch (const Fault&) {
    }
    // Without a designation machine 1 is "Q42" and machine 2 "Q422"; the variable names below are
    // built from this.
    machine.name = !name.empty() ? name : m == 1 ? "Q42" : "Q42" + std::to_string(m);
    machine.alarms.resize(kWarnings);
    for (int n = 1; n <= kWarnings; ++n) {
      Alarm& a = machine.alarms[static_cast<size_t>(n - 1)];
      const AlarmSpec& spec = options_.config.Spec(n);
      a.machine = m;
      a.number = n;
      a.priority = spec.priority;
      a.help = spec.help;
      a.textKey = spec.textKey;
    }
  }
  // A second pass, because OnWord may already move alarms and search all machines for the most
  // urgent, so each must be filled in first.
  for (int m = 1; m <= count; ++m) {
    for (int w = 1; w <= kWords; ++w) {
      const std::string variable = WordVariable(machines_[static_cast<size_t>(m - 1)].name, w);
      watches_.push_back(host_.Watch(variable, [this, m, w](const Variant& v) {
        if (const std::optional<uint16_t> b = Bits(v)) OnWord(m, w, *b);
      }));
      // Picks up a value that was there before the watch. Should the watch report it too, OnWord
      // sees no changed bit and does nothing.
      if (const Variant* v = host_.PeekVariable(variable)) {
        if (const std::optional<uint16_t> b = Bits(*v)) OnWord(m, w, *b);
      }
    }
  }
}

AlarmSystem::~AlarmSystem() {
  // Once the host is gone host_ refers to nothing, so it must not be touched.
  if (hostAlive_.expired()) return;
  for (uint64_t id : watches_) host_.Unwatch(id);
}

void AlarmSystem::AddSink(TransitionSink* sink) {
  // Null and repeated sinks are ignored, so a sink added twice hears each transition once.
  if (sink && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void AlarmSystem::RemoveSink(TransitionSink* sink) { std::erase(sinks_, sink); }

int64_t AlarmSystem::NowMs() const { return options_.clockAtZeroMs + host_.Now(); }

const std::string& AlarmSystem::MachineName(int machine) const {
  // The result is a reference, so an unknown machine needs an empty string that outlives the call.
  static const std::string none;
  if (machine < 1 || machine > machines()) return none;
  return machines_[static_cast<size_t>(machine - 1)].name;
}

const Alarm* AlarmSystem::Find(int machine, int number) const {
  if (machine < 1 || machine > machines() || number < 1 || number > kWarnings) return nullptr;
  return &machines_[static_cast<size_t>(machine - 1)].alarms[static_cast<size_t>(number - 1)];
}

const Alarm* AlarmSystem::LastHighalarm() const { return lastHigh_; }

void AlarmSystem::OnWord(int machine, int word, int32_t value) {
  Machine& m = machines_[static_cast<size_t>(machine - 1)];
  const uint16_t bits = static_cast<uint16_t>(value);
  const uint16_t changed = bits ^ m.bits[static_cast<size_t>(word - 1)];
  // Stored for all bits, including those of warnings that raise no alarm, so that the next word is
  // compared with this one.
  m.bits[static_cast<size_t>(word - 1)] = bits;
  if (changed == 0) return;
  const int64_t now = NowMs();
  for (int b = 0; b < 16; ++b) {
    if (!((changed >> b) & 1u)) continue;
    // Word 2, bit 0 is warning 17; word 6, bit 15 is warning 96.
    const int number = (word - 1) * 16 + b + 1;
    if (!options_.config.Spec(number).alarm) continue;
    Alarm& a = m.alarms[static_cast<size_t>(number - 1)];
    const bool active = (bits >> b) & 1u;
    if (active && (a.state == State::Normal || a.state == State::ReturnedUnacked)) {
      Move(a, State::ActiveUnacked, now, "");
    } else if (!active && a.state == State::ActiveUnacked) {
      Move(a, State::ReturnedUnacked, now, "");
    } else if (!active && a.state == State::ActiveAcked) {
      Move(a, State::Normal, now, "");
    }
  }
  // Once for the whole word: if three alarms come together, only the most urgent can raise a
  // Highalarm.
  Header();
}

void AlarmSystem::Move(Alarm& a, State to, int64_t now, const std::string& by) {
  const State from = a.state;
  // An empty name marks the machine as the cause, which is why the acknowledging methods put
  // "panel" in place of an empty one.
  const bool machineCaused = by.empty();
  // Must come before the times are reset below, or the finished occurrence would be lost.
  if (from == State::ReturnedUnacked && to == State::ActiveUnacked) {
    // It came again before anyone acknowledged it: that occurrence is over, unacknowledged.
    recent_.push_front({a.machine, a.number, a.priority, a.help, a.came_ms, a.went_ms, 0, "", State::Normal});
  }
  // The comparisons count as 0 or 1. Normal to ActiveUnacked adds one to both counters;
  // ActiveUnacked to ActiveAcked changes only unacked_, by -1.
  attention_ += (to != State::Normal) - (from != State::Normal);
  unacked_ += Unacked(to) - Unacked(from);
  a.state = to;
  a.since_ms = now;
  if (to == State::ActiveUnacked) {
    a.came_ms = now;
    a.went_ms = 0;
    a.acked_ms = 0;
    a.acked_by.clear();
  } else if (machineCaused) {
    a.went_ms = now;
  } else {
    a.acked_ms = now;
    a.acked_by = by;
  }
  // After the times are set, so that the occurrence carries its last one, be it the going or the
  // acknowledgement.
  if (to == State::Normal)
    recent_.push_front({a.machine, a.number, a.priority, a.help, a.came_ms, a.went_ms, a.acked_ms, a.acked_by,
                        State::Normal});
  while (recent_.size() > options_.recentCapacity) recent_.pop_back();
  ++revision_;
  ++transitions_;
  const Transition t{now, a.machine, a.number, from, to, a.priority, a.help, by};
  // A copy: a sink may remove itself.
  const std::vector<TransitionSink*> sinks = sinks_;
  for (TransitionSink* s : sinks) {
    try {
      s->OnTransition(t);
    } catch (...) {
      // A sink that fails does not stop the alarms or the picture.
    }
  }
}

const Alarm* AlarmSystem::MostUrgent() const {
  const Alarm* most = nullptr;
  if (attention_ == 0) return nullptr;
  for (const Machine& m : machines_) {
    for (const Alarm& a : m.alarms) {
      if (a.NeedsAttention() && (!most || MoreUrgent(a, *most))) most = &a;
    }
  }
  return most;
}

void AlarmSystem::Header() {
  const Alarm* most = MostUrgent();
  const bool raise = options_.driveHeader && host_.Control() != nullptr;
  // Compared by address: an alarm that stays the most urgent is not raised again when only its
  // state changes.
  if (most && most != highShown_) {
    lastHigh_ = most;
    if (raise) host_.HeaderHighalarm(static_cast<int16_t>(most->help), static_cast<int16_t>(most->machine));
  }
  // Null when nothing needs attention, so the same alarm raises a Highalarm when it next comes.
  highShown_ = most;
  if (attention_ > 0 && !presentShown_) {
    presentShown_ = true;
    if (raise) host_.HeaderPresent();
  } else if (attention_ == 0 && presentShown_) {
    presentShown_ = false;
    if (raise) host_.HeaderAbsent();
  }
}

std::vector<Alarm> AlarmSystem::Current() const {
  std::vector<Alarm> out;
  if (attention_ == 0) return out;
  for (const Machine& m : machines_) {
    for (const Alarm& a : m.alarms) {
      if (a.NeedsAttention()) out.push_back(a);
    }
  }
  std::sort(out.begin(), out.end(), MoreUrgent);
  return out;
}

bool AlarmSystem::Acknowledge(int machine, int number, const std::string& by) {
  if (machine < 1 || machine > machines() || number < 1 || number > kWarnings) return false;
  Alarm& a = machines_[static_cast<size_t>(machine - 1)].alarms[static_cast<size_t>(number - 1)];
  const std::string who = by.empty() ? "panel" : by;
  if (a.state == State::ActiveUnacked) {
    Move(a, State::ActiveAcked, NowMs(), who);
  } else if (a.state == State::ReturnedUnacked) {
    Move(a, State::Normal, NowMs(), who);
  } else {
    return false;
  }
  Header();
  return true;
}

int AlarmSystem::AcknowledgeAll(const std::string& by) {
  const std::string who = by.empty() ? "panel" : by;
  int count = 0;
  const int64_t now = NowMs();
  // Current returns copies, so the moves cannot disturb the loop. The live state is tested again
  // because a sink told by an earlier move may have changed it.
  for (const Alarm& c : Current()) {
    Alarm& a = machines_[static_cast<size_t>(c.machine - 1)].alarms[static_cast<size_t>(c.number - 1)];
    if (a.state == State::ActiveUnacked) {
      Move(a, State::ActiveAcked, now, who);
    } else if (a.state == State::ReturnedUnacked) {
      Move(a, State::Normal, now, who);
    } else {
      continue;
    }
    ++count;
  }
  if (count > 0) Header();
  return count;
}

std::vector<Occurrence> AlarmSystem::Recent(size_t n) const {
  std::vector<Occurrence> out;
  for (size_t i = 0; i < recent_.size() && i < n; ++i) out.push_back(recent_[i]);
  return out;
}

}  // namespace q42::alarms
