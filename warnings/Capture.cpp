// Warning capture: the set bits of the four warning words as one ordered list.
#include "control/MainPicture.h"

namespace q42 {

void MainPicture::Warn_Q42_Server_Change(int16_t, Variant&, Variant&, int32_t, double) noexcept {
  Procedure p(module_, "Warn_Q42_Server_Change");
  // A change of any word recaptures all four.
  WarnungSymbolErfassen();
}

void MainPicture::WarnungSymbolErfassen() noexcept {
  Procedure p(module_, "WarnungSymbolErfassen");
  // 1
  WarnungEnde = 1;
  p.Step([&] { WarnungListe(1) = 0; });
  // 2: ascending warning number; 1, 3 and 4 have images of their own.
  for (int w = 1; w <= 4; ++w) {
    for (int b = 0; b <= 15; ++b) {
      if (p.Test([&] { return BitSet(Warn_Q42_Server(w)->Value(), b); })) {
        if (w == 1 && (b == 0 || b == 2 || b == 3)) continue;
        p.Step([&] { WarnungListe(WarnungEnde) = static_cast<uint8_t>((w - 1) * 16 + b + 1); });
        WarnungEnde = static_cast<uint8_t>(WarnungEnde + 1);
        p.Step([&] { WarnungListe(WarnungEnde) = 0; });
      }
    }
  }
  // 3
  for (int q = WarnungEnde; q <= 64; ++q) p.Step([&] { WarnungListe(q) = 0; });
  // 4: on every capture, whether or not the list changed.
  WarnungSymbolAnzeigen();
}

}  // namespace q42
