/*
 * Works out how far the panel differs from the design and moves, sizes and snaps elements to
 * match. HoleAufloesung must run first: it stores the resolution, factors, twips per pixel and
 * Arabisch in Module, where PosObjekt and KorrekturTwipPix read what they need. Work that can fail
 * runs as a step of a Procedure, so a failure is reported, its target keeps its earlier value and
 * the next step still runs.
 */
#include "services/Geometry.h"

#include <cctype>
#include <cmath>

namespace q42 {

namespace {

// Design height of a screen width; 0 for a width that has none.
int DesignHeight(int width) {
  switch (width) {
    case 800: return 600;
    case 1024: return 768;
    case 1280: return 1024;
    default: return 0;
  }
}

// Single-precision division that fails like the runtime's instead of giving infinity.
float DivF(float a, float b) {
  if (b == 0) Raise(kDivisionByZero);
  return a / b;
}

Element& Object(Element* o) {
  // Turns a null element into a Fault that the surrounding step can report, instead of a null
  // dereference.
  if (!o) Raise(kObjectMissing);
  return *o;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void HoleAufloesung(Module& m, int16_t requestedWidth) noexcept {
  Procedure p(m, "HoleAufloesung");
  const int w = requestedWidth;
  const int h = DesignHeight(w);
  p.Step([&] { m.Aufloesung = CInt(ReadVar(m, "parameter<.aufloesung>")); });
  // Accepts 800 up to the requested width. With 1280 requested, 1024 stays, while 640 or 1600
  // becomes 1280. A failed read leaves the earlier value to this same test.
  if (m.Aufloesung > w || m.Aufloesung < 800) m.Aufloesung = requestedWidth;
  p.Step([&] { m.AufloesungText = std::to_string(m.Aufloesung); });
  p.Step([&] { m.TwipsProPixelX = m.toolkit.TwipsPerPixelX(); });
  p.Step([&] { m.TwipsProPixelY = m.toolkit.TwipsPerPixelY(); });
  p.Step([&] {
    if (w == 0) Raise(kDivisionByZero);
    // For 1024 on a 1280 design FaktorX is 0.8, and FaktorY below is 768 / 1024 = 0.75.
    m.FaktorX = static_cast<float>(static_cast<double>(m.Aufloesung) / w);
  });
  if (int dh = DesignHeight(m.Aufloesung); dh != 0) {
    p.Step([&] {
      if (h == 0) Raise(kDivisionByZero);
      m.FaktorY = static_cast<float>(static_cast<double>(dh) / h);
    });
  }
  p.Step([&] { m.Arabisch = CBool(ReadVar(m, "Ch-1.param_client<.arabisch>")); });
}

void PosObjekt(Module& m, Element* object, float height, float left, float top, float width, bool scaleFont,
               int16_t minFontSize, int16_t designWidth, int16_t designTwipsX, int16_t designTwipsY,
               bool keepAlignment) noexcept {
  Procedure p(m, "PosObjekt");
  // A step that stays 0 after a failure makes DivF raise later, so the element keeps its present
  // dimension.
  float sx = 0, sy = 0;
  p.Step([&] { sx = DivF(m.TwipsProPixelX * m.TwipsProPixelX, designTwipsX); });
  p.Step([&] { sy = DivF(m.TwipsProPixelY * m.TwipsProPixelY, designTwipsY); });
  const bool scaled = m.Aufloesung != designWidth;

  if (scaleFont) {
    int16_t size = 0;
    p.Step([&] { size = CInt(Variant::Single(Object(object).FontSize())); });
    if (scaled) {
      p.Step([&] {
        // Rounds down before the minimum applies: size 10 at 0.75 gives 7, which the default
        // minimum lifts to 8. Unscaled sizes skip the minimum.
        double s = std::floor(static_cast<double>(Object(object).FontSize() * m.FaktorY));
        size = CInt(Variant::Double(s));
      });
      if (size < minFontSize) size = minFontSize;
    }
    // A failing test counts as met, so a null element takes this branch and its steps report the
    // failure.
    if (p.Test([&] { return Upper(Object(object).TypeName()) == "VWSINDEX"; })) {
      auto text = [&]() -> VWSIndex& {
        auto* t = dynamic_cast<VWSIndex*>(&Object(object));
        if (!t) Raise(kNotSupported);
        return *t;
      };
      p.Step([&] { text().SetFontClass("LSU" + std::to_string(size)); });
      if (!keepAlignment && m.Arabisch) {
        if (p.Test([&] {
              int16_t a = text().Alignment();
              // Only 0 to 2 shift to 3 to 5, so a repeated call does not shift an alignment twice.
              return a >= 0 && a <= 2;
            })) {
          p.Step([&] { text().SetAlignment(static_cast<int16_t>(text().Alignment() + 3)); });
        }
      }
    } else {
      p.Step([&] { Object(object).SetFontSize(size); });
    }
  }

  // Given values are set as they are; a 0 scales the present value, snapped to whole pixels.
  auto dimension = [&](float given, float (Element::*get)() const, void (Element::*set)(float), float factor,
                       const float& step, float twips) {
    if (given != 0) {
      p.Step([&] { (Object(object).*set)(given); });
    } else if (scaled) {
      p.Step([&] {
        float present = (Object(object).*get)();
        // A length of 1000 at factor 0.8 with step and twips 15 is 53.3 pixels, cut to 53 and
        // stored as 795. The present value is the input, so another call with 0 scales it again.
        float snapped = std::floor(DivF(present * factor, step)) * twips;
        (Object(object).*set)(snapped);
      });
    }
  };
  // Vertical dimensions pair with the Y factor and step, horizontal ones with X; each is its own
  // step, so one failure does not stop the others.
  dimension(height, &Element::Height, &Element::SetHeight, m.FaktorY, sy, m.TwipsProPixelY);
  dimension(left, &Element::Left, &Element::SetLeft, m.FaktorX, sx, m.TwipsProPixelX);
  dimension(top, &Element::Top, &Element::SetTop, m.FaktorY, sy, m.TwipsProPixelY);
  dimension(width, &Element::Width, &Element::SetWidth, m.FaktorX, sx, m.TwipsProPixelX);
}

int16_t KorrekturTwipPix(Module& m, float length, bool horizontal, int16_t designTwipsX,
                         int16_t designTwipsY) noexcept {
  Procedure p(m, "KorrekturTwipPix");
  float step = 0;
  int16_t result = 0;
  p.Step([&] {
    step = horizontal ? DivF(m.TwipsProPixelX * m.TwipsProPixelX, designTwipsX)
                      : DivF(m.TwipsProPixelY * m.TwipsProPixelY, designTwipsY);
  });
  p.Step([&] {
    // At 15 twips, 1000 becomes 15 * 66 = 990. At 12 twips against a design of 15 the step is 9.6,
    // giving 9 * 104 = 936.
    double r = std::floor(step) * std::floor(DivF(length, step));
    // A value outside the Integer range raises here, and the caller gets 0.
    result = CInt(Variant::Double(r));
  });
  return result;
}

}  // namespace q42
