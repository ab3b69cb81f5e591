// The wall clock, in milliseconds since the epoch: what a link's timestamps,
// the header's clock and a remote view's latencies are all measured in.
#pragma once

#include <chrono>
#include <cstdint>

namespace q42::host {

inline int64_t SystemMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace q42::host
