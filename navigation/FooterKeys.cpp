// Footer keys 1, 2 and 6: internal variables first, then the screen switch.
#include "control/MainPicture.h"

namespace q42 {

// Taste comes by reference but is only read here; a key other than 1, 2 or 6 writes nothing and
// leaves the screen as it is.
void MainPicture::Fußzeile_TasteClick(int16_t& Taste) noexcept {
  Procedure p(module_, "Fußzeile_TasteClick");
  Module& m = module_;
  switch (Taste) {
    case 1:
      // Both numbers are those Header_Highalarm last stored, written before the switch so that
      // screen 1101 does not start on older ones.
      p.Step([&] { WriteVar(m, "Ch-1.intern<.hilfe_fehler>", Variant::Int(HilfeFehler)); });
      p.Step([&] { WriteVar(m, "Ch-1.intern<.aktuelle_maschine>", Variant::Int(AktuelleMaschine)); });
      p.Step([&] { m.Screens().ShowScreen(1101); });
      break;
    case 2:
      p.Step([&] { WriteVar(m, "Ch-1.intern<.bildname>", Variant::Text("")); });
      p.Step([&] { m.Screens().ShowScreen(1102); });
      break;
    case 6:
      p.Step([&] { WriteVar(m, "Ch-1.intern<.angewaehlteschicht>", Variant::Int(0)); });
      p.Step([&] { m.Screens().ShowScreen(1106); });
      break;
    default: break;
  }
}

}  // namespace q42
