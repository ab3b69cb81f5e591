/*
 * Builds the control from its design list and offers a readable copy of its state. The constructor
 * has the site create each element, stores a typed pointer to it in the member of the same name,
 * and only then binds the events, because the bindings go through those pointers. From then on an
 * element event runs through a small lambda into the matching handler method. Fields turns the
 * instance state into named variants without changing it.
 */
#include "control/MainPicture.h"

#include <cstring>
#include <stdexcept>

#include "control/Design.h"

namespace q42 {

namespace {

// Checks the real type at run time, so a design entry of the wrong kind stops the construction
// with its name in the message instead of leaving a badly typed pointer. The constructor does not
// catch this exception; it reaches whoever creates the control.
template <class T>
T* As(Element& e) {
  auto* typed = dynamic_cast<T*>(&e);
  if (!typed) throw std::logic_error("element " + e.Name() + " is not of its design kind");
  return typed;
}

// Compares the text, since equal names need not share one address. The match is exact, so
// "Warn_Q42_Server" does not also catch "Warn_Q42_Server_Grafik".
bool Is(const ElementSpec& s, const char* name) {
  return std::strcmp(s.name, name) == 0;
}

}  // namespace

// Elements are created in list order, which is also their drawing order. Every element pointer
// starts as null, and the bindings after the loop dereference theirs without a test, so the design
// must contain each element bound there.
MainPicture::MainPicture(Module& module, ControlSite& site)
    : module_(module), site_(site), self_(site.Self()) {
  for (const ElementSpec& s : MainPictureDesign()) {
    Element& e = site_.CreateElement(s);
    // Matters for the element arrays only: WarnungQ42 with index 3 fills WarnungQ42(3). Single
    // elements ignore it.
    const int i = s.index;
    // The types Header and Timer need their namespace here because members of the same name hide
    // them inside the class. A design name that matches no branch is still created, but no member
    // points to it.
    if (Is(s, "Header"))
      Header = As<q42::Header>(e);
    else if (Is(s, "Fußzeile"))
      Fußzeile = As<Footer>(e);
    else if (Is(s, "Überschrift"))
      Überschrift = As<VWSIndex>(e);
    else if (Is(s, "Nachlaufende"))
      Nachlaufende = As<PictureBox>(e);
    else if (Is(s, "NotAus"))
      NotAus = As<PictureBox>(e);
    else if (Is(s, "WarnungQ42"))
      WarnungQ42(i) = As<PictureBox>(e);
    else if (Is(s, "Vorlaufende"))
      Vorlaufende = As<PictureBox>(e);
    else if (Is(s, "WarnungTextQ42"))
      WarnungTextQ42(i) = As<VWSIndex>(e);
    else if (Is(s, "Drehzahl_Q42"))
      Drehzahl_Q42 = As<Label>(e);
    else if (Is(s, "EinheitUProMin"))
      EinheitUProMin = As<VWSIndex>(e);
    else if (Is(s, "P_Gut_Q42"))
      P_Gut_Q42 = As<Label>(e);
    else if (Is(s, "P_Sch_Q42"))
      P_Sch_Q42 = As<Label>(e);
    else if (Is(s, "Countdown"))
      Countdown(i) = As<Label>(e);
    else if (Is(s, "CountdownSymbol"))
      CountdownSymbol(i) = As<Image>(e);
    else if (Is(s, "AuswurfStapelturm"))
      AuswurfStapelturm = As<VWSFill>(e);
    else if (Is(s, "Zuschnitt"))
      Zuschnitt(i) = As<VWSFill>(e);
    else if (Is(s, "Faden"))
      Faden = As<VWSFill>(e);
    else if (Is(s, "FolieLi"))
      FolieLi = As<VWSFill>(e);
    else if (Is(s, "FolieRe"))
      FolieRe = As<VWSFill>(e);
    else if (Is(s, "Etikette"))
      Etikette(i) = As<VWSFill>(e);
    else if (Is(s, "PseudoFill"))
      PseudoFill = As<VWSFill>(e);
    else if (Is(s, "PseudoBild"))
      PseudoBild(i) = As<VWSKey>(e);
    else if (Is(s, "DrehzahlEmpfang_Q42"))
      DrehzahlEmpfang_Q42 = As<VWSVarServer>(e);
    else if (Is(s, "PGutEmpfang_Q42"))
      PGutEmpfang_Q42 = As<VWSVarServer>(e);
    else if (Is(s, "PSchEmpfang_Q42"))
      PSchEmpfang_Q42 = As<VWSVarServer>(e);
    else if (Is(s, "Warn_Q42_Server"))
      Warn_Q42_Server(i) = As<VWSVarServer>(e);
    else if (Is(s, "Warn_Q42_Server_Grafik"))
      Warn_Q42_Server_Grafik = As<VWSVarServer>(e);
    else if (Is(s, "Warn_Q42_Server_Texte"))
      Warn_Q42_Server_Texte = As<VWSVarServer>(e);
    else if (Is(s, "ImmerAn"))
      ImmerAn = As<VWSVarServer>(e);
    else if (Is(s, "Timer"))
      Timer = As<q42::Timer>(e);
    else if (Is(s, "VWLanguage"))
      VWLanguage = As<VWSLangSelect>(e);
  }

  // The events the design binds to handlers.
  Timer->SetTickHandler([this] { Timer_Timer(); });
  ImmerAn->SetBlinkHandler([this](int16_t state) { ImmerAn_Blink(state); });
  // The lambdas hold this, so the control must stay at its address while events can arrive; the
  // class cannot be copied for that to be kept. The variants pass by reference, so the handler
  // works on the sender's own objects.
  PGutEmpfang_Q42->SetChangeHandler(
      [this](Variant& v, Variant& s, int32_t f, double t) { PGutEmpfang_Q42_Change(v, s, f, t); });
  PSchEmpfang_Q42->SetChangeHandler(
      [this](Variant& v, Variant& s, int32_t f, double t) { PSchEmpfang_Q42_Change(v, s, f, t); });
  DrehzahlEmpfang_Q42->SetChangeHandler(
      [this](Variant& v, Variant& s, int32_t f, double t) { DrehzahlEmpfang_Q42_Change(v, s, f, t); });
  // The four servers share one handler, and n tells it which one changed. It is captured by value:
  // a reference would dangle once the loop has ended.
  for (int16_t n = 1; n <= 4; ++n) {
    Warn_Q42_Server(n)->SetChangeHandler(
        [this, n](Variant& v, Variant& s, int32_t f, double t) { Warn_Q42_Server_Change(n, v, s, f, t); });
  }
  Warn_Q42_Server_Texte->SetChangeHandler(
      [this](Variant& v, Variant& s, int32_t f, double t) { Warn_Q42_Server_Texte_Change(v, s, f, t); });
  Header->SetEreignisVorhandenHandler([this] { Header_EreignisVorhanden(); });
  Header->SetEreignisNichtVorhandenHandler([this] { Header_EreignisNichtVorhanden(); });
  Header->SetHighalarmHandler([this](int16_t& a, int16_t& b) { Header_Highalarm(a, b); });
  Fußzeile->SetTasteClickHandler([this](int16_t& key) { Fußzeile_TasteClick(key); });
}

// Deletes no elements, as the members are plain pointers. The timer is switched off in
// UserControl_Terminate, not here.
MainPicture::~MainPicture() = default;

namespace {

// T is deduced from both the array and the converter, so the converter must take exactly the item
// type by value; this is why TextV does not take a const reference. The array bounds are not
// recorded: values counts from 0 where the control counts from 1.
template <class T, int Lo, int Hi>
MainPicture::Field ArrayField(const char* name, const FixedArray<T, Lo, Hi>& a, Variant (*conv)(T)) {
  MainPicture::Field f{name, true, {}};
  for (const T& x : a.items()) f.values.push_back(conv(x));
  return f;
}
Variant ByteV(uint8_t v) {
  return Variant::Byte(v);
}
Variant IntV(int16_t v) {
  return Variant::Int(v);
}
Variant TextV(std::string v) {
  return Variant::Text(std::move(v));
}

}  // namespace

// The list is kept by hand in declaration order, so a new state member must be added here at its
// place too. Values are copies taken at the time of the call; the element pointers and the cached
// variable names are left out.
std::vector<MainPicture::Field> MainPicture::Fields() const {
  // One helper for each field type, so the variant keeps the field's width: Byte for uint8_t, Int
  // for int16_t, Long for int32_t.
  auto byte = [](const char* n, uint8_t v) { return Field{n, false, {Variant::Byte(v)}}; };
  auto integer = [](const char* n, int16_t v) { return Field{n, false, {Variant::Int(v)}}; };
  auto lng = [](const char* n, int32_t v) { return Field{n, false, {Variant::Long(v)}}; };
  auto boolean = [](const char* n, bool v) { return Field{n, false, {Variant::Bool(v)}}; };
  auto text = [](const char* n, const std::string& v) { return Field{n, false, {Variant::Text(v)}}; };
  return {
      ArrayField("WarnungListe", WarnungListe, ByteV),
      byte("WarnungSeite", WarnungSeite),
      byte("WarnungEnde", WarnungEnde),
      boolean("BlinkPhase", BlinkPhase),
      ArrayField("MaschinenBez", MaschinenBez, TextV),
      byte("MaschinenAnzahl", MaschinenAnzahl),
      byte("StartMaschine", StartMaschine),
      text("ServiceZustand", ServiceZustand),
      boolean("BildGezeigt", BildGezeigt),
      integer("HilfeFehler", HilfeFehler),
      integer("AktuelleMaschine", AktuelleMaschine),
      ArrayField("MainPictureStatus", MainPictureStatus, IntV),
      integer("DrehFaktor", DrehFaktor),
      text("OcxName", OcxName),
      integer("AuswurfAnzahl", AuswurfAnzahl),
      lng("AuswurfFarbe", AuswurfFarbe),
      lng("AuswurfBlinkFarbe", AuswurfBlinkFarbe),
      lng("FadenFarbe", FadenFarbe),
      lng("FadenBlinkFarbe", FadenBlinkFarbe),
      lng("FolieFarbe", FolieFarbe),
      lng("FolieBlinkFarbe", FolieBlinkFarbe),
      lng("Zuschnitt1Farbe", Zuschnitt1Farbe),
      lng("Zuschnitt1BlinkFarbe", Zuschnitt1BlinkFarbe),
      lng("Zuschnitt2Farbe", Zuschnitt2Farbe),
      lng("Zuschnitt2BlinkFarbe", Zuschnitt2BlinkFarbe),
      lng("Etikette1Farbe", Etikette1Farbe),
      lng("Etikette1BlinkFarbe", Etikette1BlinkFarbe),
      lng("Etikette2Farbe", Etikette2Farbe),
      lng("Etikette2BlinkFarbe", Etikette2BlinkFarbe),
      boolean("LinienDisplay", LinienDisplay),
      lng("LinienFarbe", LinienFarbe),
      text("LinienBild", LinienBild),
      boolean("MitNavi", MitNavi),
      lng("HintergrundFarbe", HintergrundFarbe),
      lng("SchlechtFarbe", SchlechtFarbe),
      lng("GutFarbe", GutFarbe),
      boolean("HinterDetail", HinterDetail),
      ArrayField("SymbolDatei", SymbolDatei, TextV),
      ArrayField("SymbolIst", SymbolIst, ByteV),
      ArrayField("SymbolSoll", SymbolSoll, ByteV),
  };
}

}  // namespace q42
