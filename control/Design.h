// The picture's design: every element with its design position and settings,
// in design (drawing) order. Twips; colours 0x00BBGGRR.
#pragma once

#include <span>

#include "platform/Elements.h"

namespace q42 {

std::span<const ElementSpec> MainPictureDesign();

// Design extent of the control.
inline constexpr float kDesignWidth = 19200;
inline constexpr float kDesignHeight = 15360;

}  // namespace q42
