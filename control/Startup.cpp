// Start-up: settings, geometry, the machine picture, the first speed and warnings.
#include "control/MainPicture.h"
#include "services/Geometry.h"
#include "services/MService.h"
#include "services/Pictures.h"

namespace q42 {

namespace {

const std::string kProgramIni = "Parameter\\Program.ini";

}  // namespace

// The order matters: later steps use what earlier ones stored. A step that fails leaves its field
// at the old value, so the fields' initial values act as fallbacks.
void MainPicture::UserControl_Initialize() noexcept {
  Procedure p(module_, "UserControl_Initialize");
  Module& m = module_;

  // 1
  p.Step([&] { AuswurfAnzahl = LoadIniInteger(m, "Project", "NumberOfRejects", kProgramIni, true, false); });
  // Stands outside the step so that it also catches a failed read, which leaves 0. Both 47 and 501
  // become 48, while 500 stays.
  if (AuswurfAnzahl < 48 || AuswurfAnzahl > 500) AuswurfAnzahl = 48;
  // 2-3
  p.Step([&] { OcxName = HoleOCXNamen(m); });
  p.Step([&] { WriteVar(m, "Ch-1.intern<.ocxname>", Variant::Text(OcxName)); });
  // 4-5
  p.Step([&] { LinienDisplay = CBool(ReadVar(m, "parameter<.liniendisplay>")); });
  p.Step([&] { MitNavi = CBool(ReadVar(m, "parameter<.mit_navi>")); });
  // 6-7
  HoleAufloesung(m, 1280);
  p.Step([&] { self_.SetHeight(15360.0f * m.FaktorY); });
  p.Step([&] { self_.SetWidth(19200.0f * m.FaktorX); });
  // 8-9
  p.Step([&] { HinterDetail = CBool(ReadVar(m, "Ch-1.param_client<.hinter_detail>")); });
  // If the read failed, HinterDetail is still false and the plain, black set applies. Blue is the
  // high byte, so 0x0000FF is red and 0x00FF00 green.
  if (HinterDetail) {
    HintergrundFarbe = 0xAAAAAA;
    SchlechtFarbe = 0x000080;
    GutFarbe = 0x008000;
  } else {
    HintergrundFarbe = 0x000000;
    SchlechtFarbe = 0x0000FF;
    GutFarbe = 0x00FF00;
  }
  // 10-14: the frame and the title.
  PosObjekt(m, Fußzeile, 1620.0f * m.FaktorY, 0, 13740.0f * m.FaktorY, 19200.0f * m.FaktorX, false);
  PosObjekt(m, Header, 1560.0f * m.FaktorY, 0, 0, 19200.0f * m.FaktorX, false);
  PosObjekt(m, Überschrift, 0, 0, 0, 0, true);
  p.Step([&] { Fußzeile->SetKeyScreen(6, 10000); });
  PosObjekt(m, NotAus, 0, 0, 0, 0, false);
  // 15-19: the warning row, fourteen slots of whole pixels beside NotAus.
  float s = 0;
  // NotAus has to be placed before this, since its width enters the sum. With a width of 19200 and
  // a NotAus of 2400, a slot is 16800 / 14 = 1200 twips.
  p.Step([&] { s = KorrekturTwipPix(m, (self_.Width() - NotAus->Width()) / 14.0f, true, 15, 15); });
  p.Step([&] { PosObjekt(m, Nachlaufende, 0, 0, 0, s, false); });
  p.Step([&] { PosObjekt(m, Vorlaufende, 0, self_.Width() - s, 0, s, false); });
  for (int i = 1; i <= 6; ++i) {
    p.Step([&] {
      // Slots run from right to left, starting beside Vorlaufende. With slots of 1200 in 19200,
      // the first lies at 16800 and the sixth at 10800.
      float left = self_.Width() - (s * static_cast<float>(i) + Vorlaufende->Width());
      PosObjekt(m, WarnungQ42(i), 0, left, 0, s, false);
    });
  }
  // NotAus takes what the fourteen slots leave over, including the rounding remainder, so the row
  // fills the width.
  p.Step([&] { PosObjekt(m, NotAus, NotAus->Height(), 0, NotAus->Top(), self_.Width() - 14.0f * s, false); });
  // Needs the width just set: 10800 - 2400 puts it at 8400, flush with the sixth slot.
  p.Step([&] { NotAus->SetLeft(WarnungQ42(6)->Left() - NotAus->Width()); });
  // 20-22
  p.Step([&] { StartMaschine = CByte(ReadVar(m, "Ch-1.intern<.aktuelle_maschine>")); });
  p.Step([&] { MaschinenAnzahl = CByte(ReadVar(m, "parameter<.maschinenanzahl>")); });
  p.Step([&] {
    MainPictureStatus(1) = LoadIniInteger(m, "Machine1", "MainPictureStatus", kProgramIni, true, false);
  });
  // A negative number has its high bits set and could select a layout by accident: -1 would give
  // L4. As 0 it gives L2.
  if (MainPictureStatus(1) < 0) MainPictureStatus(1) = 0;
  // 23
  MaschinenbildAnordnen(p);
  // 24: a designation beyond the fifth is read, but storing it fails.
  for (int n = 1; n <= MaschinenAnzahl; ++n) {
    p.Step([&] {
      std::string bez = CStr(ReadVar(m, "parameter<.maschinenbez_" + std::to_string(n) + ">"));
      MaschinenBez(n) = std::move(bez);
    });
  }
  // 25-26: the speed is shown before its first change arrives.
  p.Step([&] { DrehFaktor = CInt(ReadVar(m, "parameter<.drehfak_1>")); });
  // Start-up calls the change handler itself. It takes its variants by non-const reference, hence
  // the two local variables.
  p.Step([&] {
    Variant value = DrehzahlEmpfang_Q42->Value();
    Variant second = Variant::Int(0);
    DrehzahlEmpfang_Q42_Change(value, second, 0, 0.0);
  });
  // 27-28
  WarnungSeite = 0;
  WarnungEnde = 0;
  // Comes after both page fields are reset, so the collecting starts from 0.
  WarnungSymbolErfassen();
  // 29-30
  p.Step([&] { Fußzeile->SetKeyPicture(4, "Standard\\F_Reject_" + m.AufloesungText + ".gif"); });
  p.Step([&] { PosObjekt(m, WarnungTextQ42(1), 0, 0, 0, 0, true); });
  p.Step([&] { PosObjekt(m, WarnungTextQ42(2), 0, 0, 0, 0, true); });
  // Its position came from the layout table, unscaled. This is its one scaling; a second in
  // MaschinenbildAnordnen would shrink it twice on a smaller panel.
  PosObjekt(m, EinheitUProMin, 0, 0, 0, 0, true);
  // 31-34: colours of the chosen background.
  p.Step([&] { self_.SetBackColor(HintergrundFarbe); });
  p.Step([&] { Überschrift->SetTextBackColor(HintergrundFarbe); });
  p.Step([&] { WarnungTextQ42(1)->SetTextBackColor(HintergrundFarbe); });
  p.Step([&] { WarnungTextQ42(2)->SetTextBackColor(HintergrundFarbe); });
  p.Step([&] { P_Gut_Q42->SetForeColor(GutFarbe); });
  p.Step([&] { P_Sch_Q42->SetForeColor(SchlechtFarbe); });
  p.Step([&] { Vorlaufende->SetBackColor(HintergrundFarbe); });
  p.Step([&] { Nachlaufende->SetBackColor(HintergrundFarbe); });
  p.Step([&] { NotAus->SetBackColor(HintergrundFarbe); });
  for (int i = 1; i <= 6; ++i) p.Step([&] { WarnungQ42(i)->SetBackColor(HintergrundFarbe); });
}

}  // namespace q42
