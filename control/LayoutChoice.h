// Which of the four machine layouts a picture configuration word selects. The
// control arranges its elements by it; the host and the picture generator name
// the matching background drawing by it.
#pragma once

namespace q42 {

// 1 to 4 for layouts L1 to L4; bit 4 wins over bit 2, bit 2 over bit 8.
constexpr int LayoutOf(int status) {
  if ((status & 4) == 4) return 4;
  if ((status & 2) == 2) return 1;
  if ((status & 8) == 8) return 3;
  return 2;
}

}  // namespace q42
