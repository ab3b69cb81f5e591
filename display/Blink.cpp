// The blink cycle: blink phase, warning page, symbols, flashing machine elements.
#include "control/MainPicture.h"

namespace q42 {

void MainPicture::ImmerAn_Blink(int16_t State) noexcept {
  Procedure p(module_, "ImmerAn_Blink");

  // 1-2
  BlinkPhase = !BlinkPhase;
  if (WarnungEnde > (WarnungSeite + 1) * 6 + 1) {
    WarnungSeite = static_cast<uint8_t>(WarnungSeite + 1);
  } else {
    WarnungSeite = 0;
  }
  // 3
  WarnungSymbolAnzeigen();

  // 4: while one of its bits of word 5 is set, an element takes its flash
  // colour on every event with argument 0, its normal colour otherwise.
  auto flash = [&](auto element, std::initializer_list<int> bits, int32_t flashColour, int32_t normalColour) {
    bool flashing = p.Test([&] {
      bool any = false;
      for (int b : bits) any = BitSet(Warn_Q42_Server_Grafik->Value(), b) || any;  // every bit read anew
      return any && State == 0;
    });
    int32_t target = flashing ? flashColour : normalColour;
    if (p.Test([&] { return element()->FillColor() != target; }))
      p.Step([&] { element()->SetFillColor(target); });
  };
  flash([&] { return FolieLi; }, {0, 1}, FolieBlinkFarbe, FolieFarbe);
  flash([&] { return FolieRe; }, {0, 2}, FolieBlinkFarbe, FolieFarbe);
  flash([&] { return Faden; }, {3}, FadenBlinkFarbe, FadenFarbe);
  flash([&] { return Zuschnitt(1); }, {4}, Zuschnitt1BlinkFarbe, Zuschnitt1Farbe);
  flash([&] { return Zuschnitt(2); }, {4}, Zuschnitt2BlinkFarbe, Zuschnitt2Farbe);
  flash([&] { return AuswurfStapelturm; }, {5}, AuswurfBlinkFarbe, AuswurfFarbe);
  flash([&] { return Etikette(1); }, {6}, Etikette1BlinkFarbe, Etikette1Farbe);
  flash([&] { return Etikette(2); }, {6}, Etikette2BlinkFarbe, Etikette2Farbe);
}

}  // namespace q42
