// Header events: keys 1 and 2 follow pending alarms; the status is refreshed at once.
#include "control/MainPicture.h"

namespace q42 {

void MainPicture::Header_EreignisVorhanden() noexcept {
  Procedure p(module_, "Header_EreignisVorhanden");
  p.Step([&] { Fußzeile->SetKeyActive(1, true); });
  p.Step([&] { Fußzeile->SetKeyActive(2, true); });
  Timer_Timer();
}

void MainPicture::Header_EreignisNichtVorhanden() noexcept {
  Procedure p(module_, "Header_EreignisNichtVorhanden");
  p.Step([&] { Fußzeile->SetKeyActive(1, false); });
  p.Step([&] { Fußzeile->SetKeyActive(2, false); });
  Timer_Timer();
}

void MainPicture::Header_Highalarm(int16_t& Fehler, int16_t& Maschine) noexcept {
  Procedure p(module_, "Header_Highalarm");
  // Kept for footer key 1; nothing is shown or written now.
  HilfeFehler = Fehler;
  AktuelleMaschine = Maschine;
}

}  // namespace q42
