// The main picture of the Q42 operator panel: one user control whose event
// handlers and public methods keep the machine picture live from HMI variables.
// Every entry point is noexcept: failures are reported and the procedure goes on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Services.h"
#include "platform/Toolkit.h"
#include "services/FixedArray.h"
#include "services/MGlobal.h"

namespace q42 {

class MainPicture {
 public:
  // Creates every element of the design through the site and binds the
  // element events to the handlers below. The timer runs from here on.
  MainPicture(Module& module, ControlSite& site);
  MainPicture(const MainPicture&) = delete;
  MainPicture& operator=(const MainPicture&) = delete;
  ~MainPicture();

  // Host notifications.
  void UserControl_Initialize() noexcept;
  void UserControl_Show() noexcept;
  void UserControl_Resize() noexcept;
  void UserControl_Terminate() noexcept;

  // Public methods (default interface _MainPicture).
  void WarnungSymbolErfassen() noexcept;
  void WarnungSymbolAnzeigen() noexcept;
  void TexteDarstellen() noexcept;

  // Element events, bound at creation; public so a host can raise them too.
  void Timer_Timer() noexcept;
  void ImmerAn_Blink(int16_t State) noexcept;
  void PGutEmpfang_Q42_Change(Variant& Value, Variant& Second, int32_t Flags, double Time) noexcept;
  void PSchEmpfang_Q42_Change(Variant& Value, Variant& Second, int32_t Flags, double Time) noexcept;
  void DrehzahlEmpfang_Q42_Change(Variant& Value, Variant& Second, int32_t Flags, double Time) noexcept;
  void Warn_Q42_Server_Change(int16_t Index, Variant& Value, Variant& Second, int32_t Flags,
                              double Time) noexcept;
  void Warn_Q42_Server_Texte_Change(Variant& Value, Variant& Second, int32_t Flags, double Time) noexcept;
  void Header_EreignisVorhanden() noexcept;
  void Header_EreignisNichtVorhanden() noexcept;
  void Header_Highalarm(int16_t& Fehler, int16_t& Maschine) noexcept;
  void Fußzeile_TasteClick(int16_t& Taste) noexcept;

  // The instance fields by name, in declaration order, for inspection.
  struct Field {
    const char* name;
    bool isArray;
    std::vector<Variant> values;
  };
  std::vector<Field> Fields() const;

 private:
  void MaschinenbildAnordnen(Procedure& p);   // start-up step 23
  void MarkenwechselCountdown(Procedure& p);  // last step of the status cycle

  // The status cycle's variable names of machines 1 to 5, made once per
  // designation instead of on every read (StatusCycle.cpp, Countdown.cpp).
  struct MaschinenNamen {
    std::string bez;                   // the designation the names below were made for
    std::vector<std::string> auswurf;  // ejection words 1, 2, ...
    std::string ist, soll;             // countdown: current and set value
    std::string schwelle;              // countdown threshold (by machine number alone)
    // Every run asks three times: the names already made are answered here.
    const MaschinenNamen& Fuer(const std::string& M, int worte) {
      if (!ist.empty() && static_cast<int>(auswurf.size()) >= worte && bez == M) return *this;
      return Mache(M, worte);
    }
    const MaschinenNamen& Mache(const std::string& M, int worte);
  };
  FixedArray<MaschinenNamen, 1, 5> namen_;

  Module& module_;
  ControlSite& site_;
  UserControl& self_;

 public:
  // Elements, reached by name as the handlers do.
  q42::Header* Header = nullptr;
  Footer* Fußzeile = nullptr;
  VWSIndex* Überschrift = nullptr;
  PictureBox* Nachlaufende = nullptr;
  PictureBox* NotAus = nullptr;
  ElementArray<PictureBox, 1, 6> WarnungQ42;
  PictureBox* Vorlaufende = nullptr;
  ElementArray<VWSIndex, 1, 2> WarnungTextQ42;
  Label* Drehzahl_Q42 = nullptr;
  VWSIndex* EinheitUProMin = nullptr;
  Label* P_Gut_Q42 = nullptr;
  Label* P_Sch_Q42 = nullptr;
  ElementArray<Label, 1, 1> Countdown;
  ElementArray<Image, 1, 1> CountdownSymbol;
  VWSFill* AuswurfStapelturm = nullptr;
  ElementArray<VWSFill, 1, 2> Zuschnitt;
  VWSFill* Faden = nullptr;
  VWSFill* FolieLi = nullptr;
  VWSFill* FolieRe = nullptr;
  ElementArray<VWSFill, 1, 2> Etikette;
  VWSFill* PseudoFill = nullptr;
  ElementArray<VWSKey, 1, 3> PseudoBild;
  VWSVarServer* DrehzahlEmpfang_Q42 = nullptr;
  VWSVarServer* PGutEmpfang_Q42 = nullptr;
  VWSVarServer* PSchEmpfang_Q42 = nullptr;
  ElementArray<VWSVarServer, 1, 4> Warn_Q42_Server;
  VWSVarServer* Warn_Q42_Server_Grafik = nullptr;
  VWSVarServer* Warn_Q42_Server_Texte = nullptr;
  VWSVarServer* ImmerAn = nullptr;
  q42::Timer* Timer = nullptr;
  VWSLangSelect* VWLanguage = nullptr;

  // Instance state, in declaration order.
  FixedArray<uint8_t, 1, 64> WarnungListe;
  uint8_t WarnungSeite = 0;
  uint8_t WarnungEnde = 0;
  bool BlinkPhase = false;
  FixedArray<std::string, 1, 5> MaschinenBez;
  uint8_t MaschinenAnzahl = 0;
  uint8_t StartMaschine = 0;
  std::string ServiceZustand;
  bool BildGezeigt = false;
  int16_t HilfeFehler = 0;
  int16_t AktuelleMaschine = 0;
  FixedArray<int16_t, 1, 5> MainPictureStatus;
  int16_t DrehFaktor = 0;
  std::string OcxName;
  int16_t AuswurfAnzahl = 0;
  int32_t AuswurfFarbe = 0, AuswurfBlinkFarbe = 0;
  int32_t FadenFarbe = 0, FadenBlinkFarbe = 0;
  int32_t FolieFarbe = 0, FolieBlinkFarbe = 0;
  int32_t Zuschnitt1Farbe = 0, Zuschnitt1BlinkFarbe = 0;
  int32_t Zuschnitt2Farbe = 0, Zuschnitt2BlinkFarbe = 0;
  int32_t Etikette1Farbe = 0, Etikette1BlinkFarbe = 0;
  int32_t Etikette2Farbe = 0, Etikette2BlinkFarbe = 0;
  bool LinienDisplay = false;
  int32_t LinienFarbe = 0;
  std::string LinienBild;
  bool MitNavi = false;
  int32_t HintergrundFarbe = 0;
  int32_t SchlechtFarbe = 0;
  int32_t GutFarbe = 0;
  bool HinterDetail = false;
  FixedArray<std::string, 1, 3> SymbolDatei;
  FixedArray<uint8_t, 1, 6> SymbolIst;
  FixedArray<uint8_t, 1, 6> SymbolSoll;
};

}  // namespace q42
