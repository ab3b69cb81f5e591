/*
 * Builds the table of variables that the variable check, the link check and the variable reference
 * work from. The entries come in four steps: a fixed list, the six warning words, a group for each
 * machine, and the line display's pair. The later steps depend on what start-up left in the
 * Project: designations become parts of names, the ejection count sets how many words are listed,
 * and declared thresholds decide whether the brand-change counts appear. Nothing is reported from
 * here; a caller compares the names with the project or the link file itself.
 */
#include "check/Catalogue.h"

#include "platform/Fault.h"

namespace q42::check {

namespace {

const char* kBound = "bound: each change";
const char* kStartup = "read at start-up";
const char* kCycle = "read every status cycle (1 s)";

}  // namespace

// The phrase is worded to stand inside a finding's sentence. Without a default label a compiler
// can warn when a new Use has no case; the empty text after the switch is reached just for a value
// outside the enumeration.
const char* UseName(Use u) {
  switch (u) {
    case Use::Any: return "any value";
    case Use::Number: return "a number";
    case Use::Boolean: return "a Boolean";
    case Use::Byte: return "a Byte";
    case Use::Integer: return "an Integer";
    case Use::Long: return "a Long";
    case Use::Text: return "a String";
  }
  return "";
}

// Needs a Project whose start-up fields and variables are already filled in. An entry is listed
// whether or not the project declares it, so callers look the name up in p.variables themselves,
// as the link check does before it tells of an unfed one. The vector is built anew on each call: a
// caller that keeps pointers to entries, as UnlinkedChannels does, must keep its vector alive.
std::vector<UsedVariable> UsedVariables(const Project& p) {
  std::vector<UsedVariable> w = {
      {"Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Use::Long, "the speed", kBound,
       "Drehzahl_Q42 (label): Caption, the value times `parameter<.drehfak_1>`", "rpm"},
      {"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", Use::Number, "the good-pack count", kBound,
       "P_Gut_Q42 (label, green): Caption", "packs"},
      {"Ch1.Q42_T_zyk_allge<.mQ42_p_sch>", Use::Number, "the reject count", kBound,
       "P_Sch_Q42 (label, red): Caption", "packs"},
      {"tr1<.immeran>", Use::Any, "the blink clock of the machine elements", "bound: each blink event",
       "the blink phase: warning symbols 6, 13, 14, 18 and the flashing machine elements", ""},
      {"parameter<.liniendisplay>", Use::Boolean, "whether a line display is present", kStartup,
       "footer key 11: the line display instead of the navigator", ""},
      {"parameter<.mit_navi>", Use::Boolean, "whether a navigator is present", kStartup,
       "footer key 11: the navigator (screen 1131) while key 11 is not enabled and there is no line display",
       ""},
      {"Ch-1.param_client<.hinter_detail>", Use::Boolean, "the background choice", kStartup,
       "the background: plain or detailed", ""},
      {"Ch-1.param_client<.arabisch>", Use::Boolean, "the right-to-left layout", kStartup,
       "every element's position: mirrored for right-to-left", ""},
      {"Ch-1.intern<.aktuelle_maschine>", Use::Byte, "the machine selected at start-up",
       "read at start-up; written by key 1", "the footer keys' section [MachineN] and screens 1N01 to 1N11",
       ""},
      {"parameter<.maschinenanzahl>", Use::Byte, "the number of machines", kStartup,
       "the machines of the status cycle and the countdown (at most 5)", "machines"},
      {"parameter<.drehfak_1>", Use::Integer, "the speed factor", kStartup,
       "Drehzahl_Q42 (label): the factor", ""},
      {"parameter<.aufloesung>", Use::Integer, "the panel width", kStartup,
       "every element's size and font, the names of the pictures (_1280, _1024, _800)", "pixels"},
      {"Ch-1.intern<.ocxname>", Use::Text, "the control's name it writes", "written at start-up",
       "nothing shown: the HMI learns the control's name", ""},
      {"Ch-1.intern<.hilfe_fehler>", Use::Integer, "the help error number key 1 writes", "written by key 1",
       "nothing shown: the help screen 1101 shows the error of the last high alarm", ""},
      {"Ch-1.intern<.bildname>", Use::Text, "the picture name key 2 clears", "written by key 2",
       "nothing shown: the alarm screen 1102 starts on its first picture", ""},
      {"Ch-1.intern<.angewaehlteschicht>", Use::Integer, "the shift key 6 resets", "written by key 6",
       "nothing shown: the shift screen 1106 starts on shift 0", ""},
  };
  for (int n = 1; n <= 4; ++n) {
    // Each word carries 16 warnings, numbered on from the word before: n = 2 gives 17 to 32, n = 4
    // gives 49 to 64. Word 1 has its own text below because three of its bits go to separate
    // picture boxes.
    const std::string first = std::to_string((n - 1) * 16 + 1), last = std::to_string(n * 16);
    w.push_back(
        {"Ch1.Q42_T_warnung<.mQ42_warn_0" + std::to_string(n) + ">", Use::Long,
         "warning word " + std::to_string(n), kBound,
         n == 1
             ? "NotAus, Vorlaufende, Nachlaufende (picture boxes): Picture (bits 0, 2, 3); WarnungQ42(1..6): "
               "Picture (the other bits, paged)"
             : "WarnungQ42(1..6) (picture boxes): Picture, warnings " + first + " to " + last + ", paged",
         "bits"});
  }
  w.push_back(
      {"Ch1.Q42_T_warnung<.mQ42_warn_05>", Use::Long, "warning word 5", kBound,
       "FolieLi, FolieRe, Faden, Zuschnitt(1..2), AuswurfStapelturm, Etikette(1..2) (fills): FillColor, "
       "flashing",
       "bits"});
  w.push_back({"Ch1.Q42_T_warnung<.mQ42_warn_06>", Use::Long, "warning word 6", kBound,
               "WarnungTextQ42(1..2) (texts): TextKey and Visible, warnings 81 to 96", "bits"});
  // Machines count from 1 in names and texts, while maschinenBez counts from 0, hence the i - 1
  // below. With no machines the loop adds nothing.
  for (int i = 1; i <= static_cast<int>(p.maschinenBez.size()); ++i) {
    const std::string n = std::to_string(i);
    const std::string& m = p.maschinenBez[i - 1];
    w.push_back({"parameter<.maschinenbez_" + n + ">", Use::Text, "the designation of machine " + n, kStartup,
                 "the names of machine " + n + "'s variables (" + m + ")", ""});
    // Whole words of 16 ejections: the division drops a remainder, so 48 gives words 1 to 3, 50
    // also gives 3, and fewer than 16 gives none. The designation goes into the name twice; "Q42"
    // makes Ch1.Q42_T_auswurf<.mQ42_ausw_statt_1>.
    for (int j = 1; j <= p.auswurfAnzahl / 16; ++j) {
      w.push_back({"Ch1." + m + "_T_auswurf<.m" + m + "_ausw_statt_" + std::to_string(j) + ">", Use::Any,
                   "ejection word " + std::to_string(j) + " of machine " + n, kCycle,
                   "footer key 4: KeyColor, yellow while any ejection word is not 0, grey otherwise",
                   "bits"});
    }
    // The threshold itself is listed even when it is 0 or undeclared, since it is read in each
    // cycle to decide whether there is a countdown. The same string then serves as the key for
    // looking up its declared value.
    const std::string threshold = "parameter<.markenwechcountdown_" + n + ">";
    w.push_back({threshold, Use::Long, "the brand-change threshold of machine " + n, kCycle,
                 "Countdown(" + n + "), CountdownSymbol(" + n +
                     "): shown while the remainder is within it; 0: no countdown",
                 "packs"});
    // The two counts are read only while the threshold is not 0.
    auto t = p.variables.find(threshold);
    // Stays false when the threshold is undeclared, is a String, is 0, or makes CLng throw a
    // Fault. The test against end() has to come first, as the later operands dereference the
    // iterator. Catching the Fault keeps one unusable value from ending the whole list; that
    // machine just gets no count entries.
    bool read = false;
    try {
      read = t != p.variables.end() && t->second.kind() != Variant::Kind::String && CLng(t->second) != 0;
    } catch (const Fault&) {
    }
    // Decided by the value declared in the project, not by a running control: a threshold declared
    // as 0 leaves both names out, and a declared 500 puts both in.
    if (read) {
      w.push_back({"Ch1." + m + "_T_zyk_mw_rd<.m" + m + "_plc_bm_pp>", Use::Long,
                   "the brand-change count of machine " + n, kCycle,
                   "Countdown(" + n + ") (label): Caption, the set value minus this count", "packs"});
      w.push_back({"Ch1." + m + "_T_zyk_mw_wr<.m" + m + "_host_bm_sv>", Use::Long,
                   "the brand-change set value of machine " + n, kCycle,
                   "Countdown(" + n + ") (label): Caption, this set value minus the count; 0: no countdown",
                   "packs"});
    }
  }
  // Listed just while start-up found a line display, so a project without one is not asked to
  // declare or link these two.
  if (p.linienDisplay) {
    w.push_back(
        {"Ch-1.int_linie<.li_status>", Use::Integer, "the line status", kCycle,
         "footer key 11: KeyColor (2 white, 3 yellow, 4 red, 5 dark grey, 6 green, else grey), KeyPicture "
         "(7: not OK)",
         ""});
    w.push_back({"Ch-1.int_linie<.li_a_bits>", Use::Integer, "the line count code", kCycle,
                 "footer key 10: KeyColor (1 counts as red, 2 and 4 as yellow items)", ""});
  }
  return w;
}

}  // namespace q42::check
