// The machine picture: one of four layouts, its colour set and optional elements.
#include <optional>

#include "control/LayoutChoice.h"
#include "control/MainPicture.h"
#include "services/Geometry.h"

namespace q42 {

namespace {

// Design twips measured from the control's top left corner, as in the design list; no panel
// scaling is in these numbers yet.
struct Pt {
  float left, top;
};
struct Box {
  float left, top, width, height;
};

// One column of the layout table; where two values are given, the first is
// for the detailed background and the second for the plain one.
struct Layout {
  Pt auswurf, zuschnitt1, zuschnitt2;
  Box fadenDetail, fadenPlain;
  // Settings A and B are chosen together with the box. Only L3's detailed background uses 50 and
  // 50, in a box 2130 high; the other cases all use 24 and 26 in a box 1335 high.
  int16_t shapeADetail, shapeBDetail, shapeAPlain, shapeBPlain;
  // An empty value means that no position is set, so the film stays where the design created it.
  std::optional<Pt> folieLi, folieRe;  // not set in L4: no films
  Pt etikette1Detail, etikette1Plain, etikette2Detail, etikette2Plain;
  Pt gut, sch, countdownSymbol, countdown;
  Pt drehzahl;
  // L1 is the only layout with alignment 2 and text mode 7; the others use 1 for both.
  int16_t drehzahlAlignment;
  Pt einheit;
  int32_t textMode;
};

// The layout table, aligned by hand: a line for each group of elements.
// clang-format off
constexpr Layout kL1{.auswurf = {6465, 10155}, .zuschnitt1 = {10665, 9660}, .zuschnitt2 = {11280, 9345},
                     .fadenDetail = {17295, 7110, 1335, 1335}, .fadenPlain = {17295, 7110, 1335, 1335},
                     .shapeADetail = 24, .shapeBDetail = 26, .shapeAPlain = 24, .shapeBPlain = 26,
                     .folieLi = Pt{660, 10020}, .folieRe = Pt{3060, 10110},
                     .etikette1Detail = {7620, 7050}, .etikette1Plain = {7620, 7050},
                     .etikette2Detail = {7830, 6960}, .etikette2Plain = {7830, 6960},
                     .gut = {8745, 11715}, .sch = {8745, 12765},
                     .countdownSymbol = {7455, 10710}, .countdown = {8745, 10665},
                     .drehzahl = {10620, 3930}, .drehzahlAlignment = 2,
                     .einheit = {10560, 5370}, .textMode = 7};
// The two backgrounds differ here in one number only: the left edge of the second Etikette, 1860
// detailed and 1740 plain.
constexpr Layout kL2{.auswurf = {240, 10155}, .zuschnitt1 = {4485, 9630}, .zuschnitt2 = {5190, 9285},
                     .fadenDetail = {14130, 7380, 1335, 1335}, .fadenPlain = {14130, 7380, 1335, 1335},
                     .shapeADetail = 24, .shapeBDetail = 26, .shapeAPlain = 24, .shapeBPlain = 26,
                     .folieLi = Pt{13995, 10905}, .folieRe = Pt{16485, 10935},
                     .etikette1Detail = {1455, 7050}, .etikette1Plain = {1455, 7050},
                     .etikette2Detail = {1860, 7020}, .etikette2Plain = {1740, 7020},
                     .gut = {2745, 11715}, .sch = {2745, 12765},
                     .countdownSymbol = {1455, 10710}, .countdown = {2745, 10665},
                     .drehzahl = {10920, 3930}, .drehzahlAlignment = 1,
                     .einheit = {14160, 4410}, .textMode = 1};
// Shares its ejector, cuts, films, counters and countdown with L2, and its plain Etikette
// positions too. Faden, the speed, the unit and the detailed Etikette positions are its own, so a
// shift of the shared machine parts has to be made in both tables.
constexpr Layout kL3{.auswurf = {240, 10155}, .zuschnitt1 = {4485, 9630}, .zuschnitt2 = {5190, 9285},
                     .fadenDetail = {10620, 6345, 1335, 2130}, .fadenPlain = {11400, 6525, 1335, 1335},
                     .shapeADetail = 50, .shapeBDetail = 50, .shapeAPlain = 24, .shapeBPlain = 26,
                     .folieLi = Pt{13995, 10905}, .folieRe = Pt{16485, 10935},
                     .etikette1Detail = {1410, 7050}, .etikette1Plain = {1455, 7050},
                     .etikette2Detail = {1890, 7020}, .etikette2Plain = {1740, 7020},
                     .gut = {2745, 11715}, .sch = {2745, 12765},
                     .countdownSymbol = {1455, 10710}, .countdown = {2745, 10665},
                     .drehzahl = {4320, 3630}, .drehzahlAlignment = 1,
                     .einheit = {7560, 4110}, .textMode = 1};
// The films have no position because bit 4, which selects this layout, is also the bit that keeps
// them from being shown.
constexpr Layout kL4{.auswurf = {3975, 10365}, .zuschnitt1 = {8220, 9705}, .zuschnitt2 = {8790, 9420},
                     .fadenDetail = {14895, 6885, 1335, 1335}, .fadenPlain = {14895, 6885, 1335, 1335},
                     .shapeADetail = 24, .shapeBDetail = 26, .shapeAPlain = 24, .shapeBPlain = 26,
                     .folieLi = std::nullopt, .folieRe = std::nullopt,
                     .etikette1Detail = {5190, 7155}, .etikette1Plain = {5190, 7155},
                     .etikette2Detail = {5565, 7110}, .etikette2Plain = {5565, 7110},
                     .gut = {1500, 11715}, .sch = {1500, 12765},
                     .countdownSymbol = {210, 10710}, .countdown = {1500, 10665},
                     .drehzahl = {6810, 3765}, .drehzahlAlignment = 1,
                     .einheit = {10050, 4245}, .textMode = 1};
// clang-format on

// The fourteen element colours, normal and flash; the films are not set in L4.
struct ColourSet {
  // The sets below are filled by position, not by name, so reordering these members would silently
  // swap colours. In kL1Detail the fifth and sixth values are the film pair, 0xDF86E3 and
  // 0x000000.
  int32_t auswurf, auswurfBlink, faden, fadenBlink;
  std::optional<int32_t> folie, folieBlink;
  int32_t zuschnitt1, zuschnitt1Blink, zuschnitt2, zuschnitt2Blink;
  int32_t etikette1, etikette1Blink, etikette2, etikette2Blink;
};

constexpr ColourSet kL1Detail{0x6E6E6E, 0x00FFFF, 0x2FA7C8, 0xFFFFFF, 0xDF86E3, 0x000000, 0xDF86E3,
                              0xFFFFFF, 0xB862A5, 0xFFFFFF, 0x2FA7C8, 0x000000, 0x205C6B, 0xFFFFFF};
constexpr ColourSet kL1Plain{0x6B6B6B, 0x00FFFF, 0x6B6B6B, 0xFFFFFF, 0xA07AC2, 0xFFFFFF, 0xA07AC2,
                             0xFFFFFF, 0x6F486C, 0xFFFFFF, 0x00FFFF, 0x000000, 0xA495A1, 0xFFFFFF};
constexpr ColourSet kL2Detail{0x6B6B6B, 0x00FFFF, 0x329CCF, 0xFFFFFF, 0xD884AE, 0xFFFFFF, 0xDC90D6,
                              0xFFFFFF, 0xB66994, 0xFFFFFF, 0x329CCF, 0xFFFFFF, 0x329CCF, 0xFFFFFF};
// Serves two layouts, L2 and L4 on the plain background, so a change here recolours both.
constexpr ColourSet kL2Plain{0x7F7F7F, 0x00FFFF, 0x199CA1, 0xFFFFFF, 0xBC8AEF, 0xFFFFFF, 0xC38FE1,
                             0xFFFFFF, 0x6F486C, 0xFFFFFF, 0x00C1FF, 0x000000, 0x1D6868, 0xFFFFFF};
constexpr ColourSet kL3Detail{0x6B6B6B, 0x00FFFF, 0x6A6A6A, 0xFFFFFF, 0xFFFFFF, 0x000000, 0xDC90D6,
                              0xFFFFFF, 0xB66994, 0xFFFFFF, 0x35A2D7, 0xFFFFFF, 0x35A2D7, 0xFFFFFF};
constexpr ColourSet kL3Plain{0x7F7F7F, 0x00FFFF, 0x20A0A3, 0xFFFFFF, 0xBC8AEF, 0xFFFFFF, 0xC38FE1,
                             0xFFFFFF, 0x6F486C, 0xFFFFFF, 0x00C1FF, 0x000000, 0x1D6868, 0xFFFFFF};
// The two nullopt entries hold the places of the film pair; leaving them out would shift every
// later colour two places forward.
constexpr ColourSet kL4Detail{0x6B6B6B, 0x00FFFF, 0x6B6B6B, 0xFFFFFF, std::nullopt, std::nullopt, 0xDC90D6,
                              0xFFFFFF, 0xB66994, 0xFFFFFF, 0x329CCF, 0xFFFFFF,     0x329CCF,     0xFFFFFF};

}  // namespace

// Works in four passes: place in design twips, scale, choose the colours, then show and paint. It
// reads MainPictureStatus(1), HinterDetail and HintergrundFarbe, so start-up must have settled all
// three before the call.
void MainPicture::MaschinenbildAnordnen(Procedure& p) {
  const int S = MainPictureStatus(1);
  const bool d = HinterDetail;

  // Status 6 carries bits 4 and 2 and gives L4; status 10 carries 8 and 2 and gives L1; status 0
  // gives L2. Bits 1 and 16 have no say in the layout.
  const int number = LayoutOf(S);
  const Layout* const layouts[] = {&kL1, &kL2, &kL3, &kL4};
  // LayoutOf returns 1 to 4 and nothing else, so the index stays within 0 to 3.
  const Layout* layout = layouts[number - 1];

  // 1. Positions: the table's twips, then scaled to the panel.
  const Layout& L = *layout;
  // Left and top are separate steps, so if one fails the other is still set.
  auto place = [&](Element* e, Pt pt) {
    p.Step([&] { e->SetLeft(pt.left); });
    p.Step([&] { e->SetTop(pt.top); });
  };
  place(AuswurfStapelturm, L.auswurf);
  // The outer step is there for the lookup of the array element, which happens before place is
  // entered and so outside its own steps.
  p.Step([&] { place(Zuschnitt(1), L.zuschnitt1); });
  p.Step([&] { place(Zuschnitt(2), L.zuschnitt2); });
  const Box& faden = d ? L.fadenDetail : L.fadenPlain;
  p.Step([&] { Faden->SetLeft(faden.left); });
  p.Step([&] { Faden->SetTop(faden.top); });
  p.Step([&] { Faden->SetWidth(faden.width); });
  p.Step([&] { Faden->SetHeight(faden.height); });
  p.Step([&] { Faden->SetShapeSettingA(d ? L.shapeADetail : L.shapeAPlain); });
  p.Step([&] { Faden->SetShapeSettingB(d ? L.shapeBDetail : L.shapeBPlain); });
  // The test must come before the dereference: in L4 the value is empty and reading it would be
  // undefined behaviour.
  if (L.folieLi) place(FolieLi, *L.folieLi);
  if (L.folieRe) place(FolieRe, *L.folieRe);
  p.Step([&] { place(Etikette(1), d ? L.etikette1Detail : L.etikette1Plain); });
  p.Step([&] { place(Etikette(2), d ? L.etikette2Detail : L.etikette2Plain); });
  place(P_Gut_Q42, L.gut);
  place(P_Sch_Q42, L.sch);
  p.Step([&] { place(CountdownSymbol(1), L.countdownSymbol); });
  p.Step([&] { place(Countdown(1), L.countdown); });
  place(Drehzahl_Q42, L.drehzahl);
  p.Step([&] { Drehzahl_Q42->SetAlignment(L.drehzahlAlignment); });
  place(EinheitUProMin, L.einheit);
  p.Step([&] { EinheitUProMin->SetTextMode(L.textMode); });

  // The table's twips are the 1280 panel's. On a smaller panel they would put
  // the machine beside the shrunken frame, so the machine, the counters, the
  // countdown and the speed are scaled like the frame; at 1280 nothing moves.
  // The speed unit is left out: it is scaled with the texts later in start-up.
  Module& m = module_;
  // Scaling must follow all the placing above, since a later SetLeft or SetTop would put unscaled
  // twips back. The films take part in L4 as well, starting from their design position.
  for (Element* e : {static_cast<Element*>(AuswurfStapelturm), static_cast<Element*>(Faden),
                     static_cast<Element*>(FolieLi), static_cast<Element*>(FolieRe)})
    PosObjekt(m, e, 0, 0, 0, 0, false);
  for (int i = 1; i <= 2; ++i) {
    p.Step([&] { PosObjekt(m, Zuschnitt(i), 0, 0, 0, 0, false); });
    p.Step([&] { PosObjekt(m, Etikette(i), 0, 0, 0, 0, false); });
  }
  // The last argument is true for the labels and false for the fills and the countdown symbol;
  // start-up keeps the same split, with true for its VWSIndex texts.
  PosObjekt(m, P_Gut_Q42, 0, 0, 0, 0, true);
  PosObjekt(m, P_Sch_Q42, 0, 0, 0, 0, true);
  p.Step([&] { PosObjekt(m, CountdownSymbol(1), 0, 0, 0, 0, false); });
  p.Step([&] { PosObjekt(m, Countdown(1), 0, 0, 0, 0, true); });
  PosObjekt(m, Drehzahl_Q42, 0, 0, 0, 0, true);

  // 2. Speed-unit background and colour set. L4 on the plain background is
  // left open by the machine's documentation; it borrows L2's plain colours
  // so the machine is not drawn all black.
  const ColourSet* colours = nullptr;
  int32_t unitBack = HintergrundFarbe;
  switch (number) {
    // On the detailed background the unit takes the picture's own background colour. On the plain
    // one it gets the grey 0x6B6B6B in L1 and black in the others.
    case 1: colours = d ? &kL1Detail : &kL1Plain, unitBack = d ? HintergrundFarbe : 0x6B6B6B; break;
    case 2: colours = d ? &kL2Detail : &kL2Plain, unitBack = d ? HintergrundFarbe : 0; break;
    case 3: colours = d ? &kL3Detail : &kL3Plain, unitBack = d ? HintergrundFarbe : 0; break;
    // Stands for layout 4, the only number left. As every path through the switch sets colours,
    // the dereference below never meets a null pointer.
    default: colours = d ? &kL4Detail : &kL2Plain, unitBack = d ? HintergrundFarbe : 0; break;
  }
  p.Step([&] { EinheitUProMin->SetTextBackColor(unitBack); });
  const ColourSet& c = *colours;
  AuswurfFarbe = c.auswurf;
  AuswurfBlinkFarbe = c.auswurfBlink;
  FadenFarbe = c.faden;
  FadenBlinkFarbe = c.fadenBlink;
  // Unset film colours leave the fields as they were, which is 0 on the first start-up. This
  // concerns L4 on the detailed background only: on the plain one the borrowed L2 set does bring
  // film colours.
  if (c.folie) FolieFarbe = *c.folie;
  if (c.folieBlink) FolieBlinkFarbe = *c.folieBlink;
  Zuschnitt1Farbe = c.zuschnitt1;
  Zuschnitt1BlinkFarbe = c.zuschnitt1Blink;
  Zuschnitt2Farbe = c.zuschnitt2;
  Zuschnitt2BlinkFarbe = c.zuschnitt2Blink;
  Etikette1Farbe = c.etikette1;
  Etikette1BlinkFarbe = c.etikette1Blink;
  Etikette2Farbe = c.etikette2;
  Etikette2BlinkFarbe = c.etikette2Blink;

  // 3. Optional elements.
  if ((S & 1) != 0) {
    // There is no branch for a cleared bit: the Etikette elements then keep the visibility they
    // already had. Status 17, for example, shows them and the films, hides Faden and uses L2.
    p.Step([&] { Etikette(1)->SetVisible(true); });
    p.Step([&] { Etikette(2)->SetVisible(true); });
  }
  if ((S & 4) == 0) {
    // Bit 4 cleared means any layout but L4, so the films appear exactly where the table has
    // positions for them.
    p.Step([&] { FolieLi->SetVisible(true); });
    p.Step([&] { FolieRe->SetVisible(true); });
  }
  if ((S & 16) == 0) {
    // The sense is reversed against bit 1: a set bit 16 hides the element. Both cases are written
    // out, so the result does not depend on the visibility it had before.
    p.Step([&] { Faden->SetVisible(true); });
  } else {
    p.Step([&] { Faden->SetVisible(false); });
  }

  // 4. Every machine element in its normal colour, hidden ones too.
  p.Step([&] { AuswurfStapelturm->SetFillColor(AuswurfFarbe); });
  // Painting comes after the colour fields are filled, because the fields and not the table are
  // the source here.
  p.Step([&] { Faden->SetFillColor(FadenFarbe); });
  // Both films share one colour field. In L4 on the detailed background this may still be the
  // initial 0, but this method does not show the films there.
  p.Step([&] { FolieLi->SetFillColor(FolieFarbe); });
  p.Step([&] { FolieRe->SetFillColor(FolieFarbe); });
  p.Step([&] { Zuschnitt(1)->SetFillColor(Zuschnitt1Farbe); });
  p.Step([&] { Zuschnitt(2)->SetFillColor(Zuschnitt2Farbe); });
  p.Step([&] { Etikette(1)->SetFillColor(Etikette1Farbe); });
  p.Step([&] { Etikette(2)->SetFillColor(Etikette2Farbe); });
}

}  // namespace q42
