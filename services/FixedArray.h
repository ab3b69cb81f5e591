// A fixed array with declared bounds, as the control's fields and control
// arrays are declared (most start at 1). An index outside fails with Fault 9.
#pragma once

#include <array>
#include <cstddef>

#include "platform/Fault.h"

namespace q42 {

template <class T, int Lo, int Hi>
class FixedArray {
 public:
  static constexpr int kLower = Lo;
  static constexpr int kUpper = Hi;

  T& operator()(int i) {
    if (i < Lo || i > Hi) Raise(kSubscriptOutOfRange);
    return items_[static_cast<size_t>(i - Lo)];
  }
  const T& operator()(int i) const {
    if (i < Lo || i > Hi) Raise(kSubscriptOutOfRange);
    return items_[static_cast<size_t>(i - Lo)];
  }
  const std::array<T, Hi - Lo + 1>& items() const { return items_; }

 private:
  std::array<T, Hi - Lo + 1> items_{};
};

// A control array: the elements the design provides, reached by index.
template <class E, int Lo, int Hi>
using ElementArray = FixedArray<E*, Lo, Hi>;

}  // namespace q42
