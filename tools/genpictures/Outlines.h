// How the background drawing frames each machine element: an outline in the
// drawing's frame colour, a few pixels outside the element's rectangle. The
// render tests look for it there.
#pragma once

#include <algorithm>
#include <cstdint>

namespace genpictures {

// 0x00BBGGRR, as the control's colours.
inline constexpr int32_t kOutlinePlain = 0x50423A;     // blue-grey on black
inline constexpr int32_t kOutlineDetailed = 0x48403A;  // dark slate on grey

// Pixels between an element's rectangle and the inner edge of its 2-pixel outline.
constexpr int OutlineGap(int panelWidth) {
  return std::max(2, 4 * panelWidth / 1280);
}
inline constexpr int kOutlineWidth = 2;

}  // namespace genpictures
