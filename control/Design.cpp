/*
 * Holds the main picture's design as one table built at compile time: a row for each element with
 * its place, look, text key or variable, and at the end rows that are not drawn. Small constexpr
 * makers fill in what rows of one kind share, and one-off elements are written out in full. The
 * table is constant and is handed out as a read-only view, so callers share it and state that
 * changes at run time has to live elsewhere.
 */
#include "control/Design.h"

#include <array>

namespace q42 {

namespace {

using K = ElementKind;
constexpr const char* kLsu = "Lucida Sans Unicode";
// Shared by the Fill rows and the ImmerAn server row, so both name the same variable. Variable
// names are matched exactly, case included, so a second spelling would be another variable.
constexpr const char* kImmerAn = "tr1<.immeran>";

// The design table and its makers are aligned by hand, a row an element.
// clang-format off
constexpr ElementSpec Box(const char* name, int index, float l, float t, float w, float h) {
  // Fields not named here keep the defaults of ElementSpec. Designated initializers must follow
  // the order in which the struct declares its members, so reordering those breaks the build.
  return {.name = name, .index = index, .kind = K::PictureBox, .left = l, .top = t, .width = w, .height = h};
}
// Two elements of one name may overlap: Zuschnitt 1 spans 4485 to 5670 across and Zuschnitt 2
// starts at 5190.
constexpr ElementSpec Fill(const char* name, int index, float l, float t, float w, float h, bool visible) {
  return {.name = name, .index = index, .kind = K::Fill, .left = l, .top = t, .width = w, .height = h,
          .visible = visible, .variable = kImmerAn};
}
// Servers get no position or size. The names in shows carry no index, so WarnungQ42 stands for all
// six boxes of that name.
constexpr ElementSpec Server(const char* name, int index, const char* variable, const char* shows,
                             int16_t blink = 0) {
  return {.name = name, .index = index, .kind = K::VarServer, .variable = variable, .blinkSetting = blink,
          .shows = shows};
}
// The key must have an entry in every language file, otherwise the picture shows the key itself.
// The texts check looks these elements up by name, with the index in brackets as in
// WarnungTextQ42(1), and silently skips one it cannot find, so a rename has to be made there too.
constexpr ElementSpec Text(const char* name, int index, float l, float t, float w, float h, bool visible,
                           const char* key) {
  return {.name = name, .index = index, .kind = K::Index, .left = l, .top = t, .width = w, .height = h,
          .visible = visible, .fontName = kLsu, .fontSize = 26.25f, .bold = true, .textKey = key};
}
// Size is fixed so the counters line up: rows start 1050 apart, and at 795 high each leaves 255
// free before the next.
constexpr ElementSpec Counter(const char* name, int index, float l, float t, bool visible, int32_t color) {
  return {.name = name, .index = index, .kind = K::Label, .left = l, .top = t, .width = 2940, .height = 795,
          .visible = visible, .caption = "0", .foreColor = color, .alignment = 2, .fontName = kLsu,
          .fontSize = 32.25f, .bold = true};
}

// The array's length is deduced, so a row can be added without touching a count, but each row must
// be an ElementSpec. Name and index together identify a row and must stay unique. The symbol row
// is laid edge to edge: WarnungQ42 1 ends at 16680 + 1260 = 17940, where Vorlaufende begins, and
// higher indexes run leftwards to 6 at 10380, where NotAus ends. Moving or widening one means
// shifting its neighbours.
constexpr std::array kDesign = {
    ElementSpec{.name = "Header", .kind = K::Header, .width = 19200, .height = 1560},
    ElementSpec{.name = "Fußzeile", .kind = K::Footer, .top = 13740, .width = 19200, .height = 1620,
                .mithilfe = false},
    Text("Überschrift", 0, 0, 1560, 19200, 675, true, "@Q42_MainPicture.0"),
    Box("Nachlaufende", 0, 0, 2310, 1260, 960),
    Box("NotAus", 0, 8820, 2310, 1560, 960),
    Box("WarnungQ42", 1, 16680, 2310, 1260, 960),
    Box("WarnungQ42", 2, 15420, 2310, 1260, 960),
    Box("WarnungQ42", 3, 14160, 2310, 1260, 960),
    Box("WarnungQ42", 4, 12900, 2310, 1260, 960),
    Box("WarnungQ42", 5, 11640, 2310, 1260, 960),
    Box("WarnungQ42", 6, 10380, 2310, 1260, 960),
    Box("Vorlaufende", 0, 17940, 2310, 1260, 960),
    Text("WarnungTextQ42", 1, 0, 3270, 9135, 675, false, "ReserveText Q42"),
    Text("WarnungTextQ42", 2, 9600, 3270, 9135, 675, false, "ReserveText Q42"),
    ElementSpec{.name = "Drehzahl_Q42", .kind = K::Label, .left = 4320, .top = 3630, .width = 3135,
                .height = 1335, .caption = "000", .foreColor = 0xFFFFFF, .alignment = 1, .fontName = kLsu,
                .fontSize = 60, .bold = true},
    Text("EinheitUProMin", 0, 7560, 4110, 3255, 690, true, "@Q42_MainPicture.10"),
    Counter("P_Gut_Q42", 0, 2505, 11715, true, 0x00FF00),
    Counter("P_Sch_Q42", 0, 2505, 12765, true, 0x0000FF),
    Counter("Countdown", 1, 2505, 10665, false, 0xFFFFFF),
    ElementSpec{.name = "CountdownSymbol", .index = 1, .kind = K::Image, .left = 1455, .top = 10710,
                .width = 1080, .height = 780, .visible = false, .embeddedPicture = "CountdownSymbol"},
    Fill("AuswurfStapelturm", 0, 240, 10155, 840, 2835, true),
    Fill("Zuschnitt", 1, 4485, 9630, 1185, 1260, true),
    Fill("Zuschnitt", 2, 5190, 9285, 1140, 945, true),
    Fill("Faden", 0, 10620, 6345, 1335, 2130, true),
    Fill("FolieLi", 0, 13995, 10905, 2430, 2445, false),
    Fill("FolieRe", 0, 16485, 10935, 2400, 2430, false),
    Fill("Etikette", 1, 1410, 7050, 315, 1005, false),
    Fill("Etikette", 2, 1890, 7020, 390, 1050, false),
    Fill("PseudoFill", 0, 75, 4350, 765, 345, false),
    ElementSpec{.name = "PseudoBild", .index = 1, .kind = K::Key, .width = 900, .height = 900,
                .visible = false, .keyText = "PseudoBild", .keyNumber = 2101},
    ElementSpec{.name = "PseudoBild", .index = 2, .kind = K::Key, .left = 765, .width = 900,
                .height = 900, .visible = false, .keyText = "PseudoBild", .keyNumber = 2102},
    ElementSpec{.name = "PseudoBild", .index = 3, .kind = K::Key, .left = 1725, .width = 900,
                .height = 900, .visible = false, .keyText = "PseudoBild", .keyNumber = 2103},
    // Not drawn.
    // What each one's value shows: the warning words 1 to 4 the paged symbol row (word 1 also its
    // three images of their own), word 5 the flashing machine elements, word 6 the warning texts.
    Server("DrehzahlEmpfang_Q42",    0, "Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", "Drehzahl_Q42"),
    Server("PGutEmpfang_Q42",        0, "Ch1.Q42_T_zyk_allge<.mQ42_p_gut>",    "P_Gut_Q42"),
    Server("PSchEmpfang_Q42",        0, "Ch1.Q42_T_zyk_allge<.mQ42_p_sch>",    "P_Sch_Q42"),
    Server("Warn_Q42_Server",        1, "Ch1.Q42_T_warnung<.mQ42_warn_01>",    "WarnungQ42 NotAus Vorlaufende Nachlaufende"),
    Server("Warn_Q42_Server",        2, "Ch1.Q42_T_warnung<.mQ42_warn_02>",    "WarnungQ42"),
    Server("Warn_Q42_Server",        3, "Ch1.Q42_T_warnung<.mQ42_warn_03>",    "WarnungQ42"),
    Server("Warn_Q42_Server",        4, "Ch1.Q42_T_warnung<.mQ42_warn_04>",    "WarnungQ42"),
    Server("Warn_Q42_Server_Grafik", 0, "Ch1.Q42_T_warnung<.mQ42_warn_05>",
           "FolieLi FolieRe Faden Zuschnitt AuswurfStapelturm Etikette"),
    Server("Warn_Q42_Server_Texte",  0, "Ch1.Q42_T_warnung<.mQ42_warn_06>",    "WarnungTextQ42"),
    Server("ImmerAn",                0, kImmerAn, "", 1),
    ElementSpec{.name = "Timer", .kind = K::Timer, .interval = 1000, .enabled = true},
    ElementSpec{.name = "VWLanguage", .kind = K::LangSelect},
};
// clang-format on

}  // namespace

// The span points into static storage, so it stays valid for the whole run and nothing is copied
// or freed.
std::span<const ElementSpec> MainPictureDesign() {
  return kDesign;
}

}  // namespace q42
