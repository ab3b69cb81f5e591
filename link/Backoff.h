// The pauses between attempts to reach a broker or controller that went away:
// the first attempt at once, then pauses doubling from 50 ms, each shortened
// by a random part of up to half (so panels that lost the same broker do not
// all knock at once), never longer than the cap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

namespace q42::link {

class Backoff {
 public:
  static constexpr int64_t kFirstPauseMs = 50;

  explicit Backoff(int64_t capMs, uint32_t seed = std::random_device{}())
      : cap_(std::max<int64_t>(capMs, 1)), random_(seed) {}

  // The pause before the next attempt, in ms.
  int64_t Next() {
    const int64_t base = step_;
    step_ = step_ == 0 ? kFirstPauseMs : std::min(step_ * 2, cap_);
    if (base == 0) return 0;
    std::uniform_int_distribution<int64_t> jitter(0, base / 2);
    return std::min(base - jitter(random_), cap_);
  }
  // The connection works again: the next loss starts with an attempt at once.
  void Reset() { step_ = 0; }

 private:
  int64_t cap_;
  int64_t step_ = 0;
  std::minstd_rand random_;
};

}  // namespace q42::link
