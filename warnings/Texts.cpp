// Warning texts: the two highest active text warnings of the sixth word.
#include "control/MainPicture.h"

namespace q42 {

void MainPicture::Warn_Q42_Server_Texte_Change(Variant&, Variant&, int32_t, double) noexcept {
  Procedure p(module_, "Warn_Q42_Server_Texte_Change");
  TexteDarstellen();
}

void MainPicture::TexteDarstellen() noexcept {
  Procedure p(module_, "TexteDarstellen");
  // 1-2
  int anzahl = 0;
  int gefunden[3] = {0, 0, 0};
  for (int b = 15; b >= 0; --b) {
    if (anzahl < 2 && p.Test([&] { return BitSet(Warn_Q42_Server_Texte->Value(), b); })) {
      ++anzahl;
      gefunden[anzahl] = 81 + b;
    }
  }
  // 3: a line whose key cannot be set is still shown, with the key it had.
  for (int j = 1; j <= 2; ++j) {
    if (j <= anzahl) {
      p.Step([&] { WarnungTextQ42(j)->SetTextKey("@Warnings.Q42." + std::to_string(gefunden[j])); });
      p.Step([&] { WarnungTextQ42(j)->SetVisible(true); });
    } else {
      p.Step([&] { WarnungTextQ42(j)->SetVisible(false); });
    }
  }
}

}  // namespace q42
