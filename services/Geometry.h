// Adapting the picture, designed for 1280 x 1024 pixels at 15 twips per
// pixel, to the panel it runs on.
#pragma once

#include <cstdint>

#include "platform/Elements.h"
#include "services/MGlobal.h"

namespace q42 {

// Settles Aufloesung, AufloesungText, the factors, twips per pixel and Arabisch.
void HoleAufloesung(Module& m, int16_t requestedWidth) noexcept;

// Places, sizes and scales the font of one element. A dimension of 0 scales
// the present value; any other value is set as given.
void PosObjekt(Module& m, Element* object, float height, float left, float top, float width, bool scaleFont,
               int16_t minFontSize = 8, int16_t designWidth = 1280, int16_t designTwipsX = 15,
               int16_t designTwipsY = 15, bool keepAlignment = false) noexcept;

// A length snapped down to whole pixels.
int16_t KorrekturTwipPix(Module& m, float length, bool horizontal, int16_t designTwipsX,
                         int16_t designTwipsY) noexcept;

}  // namespace q42
