// Picture loading by project-relative name, and the control's own name.
#pragma once

#include <string>

#include "platform/Elements.h"
#include "services/MGlobal.h"

namespace q42 {

// The picture, or none after the operator was told it cannot be loaded.
PictureRef HoleBild(Module& m, const std::string& name) noexcept;

// The control library's file name without folder and extension.
std::string HoleOCXNamen(Module& m) noexcept;

}  // namespace q42
