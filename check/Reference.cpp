/*
 * Writes the Markdown reference of a project, largely by trying the control out and noting what it
 * shows. Reference needs a project with at least one run and has four sections appended to one
 * stream: variables, warning words, footer keys and INI settings. The warnings and keys come from
 * hosts made by ShownControl for that purpose, so that setting bits and pressing keys does not
 * disturb the project's runs. The variables section joins the list of used variables with the
 * registers and topics gathered from the link file.
 */
#include "check/Reference.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "check/Catalogue.h"
#include "check/Ini.h"
#include "host/Host.h"
#include "host/TextTables.h"
#include "link/LinkFile.h"
#include "link/LinkReview.h"
#include "link/modbus/RegisterMap.h"
#include "platform/Fault.h"

namespace q42::check {

namespace {

// A table cell: no line breaks, and a bar would end the cell.
std::string Cell(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  // Escaping builds a second string because it lengthens the text: "a|b" becomes "a\|b". An empty
  // cell becomes "-".
  std::string out;
  for (char c : s) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out.empty() ? "-" : out;
}

std::string Code(const std::string& s) {
  // The empty case is tested first so that its dash stays outside the backticks. The bar is
  // escaped inside them too, because GitHub-style tables split a row into cells before they read
  // code spans.
  return s.empty() ? "-" : "`" + Cell(s) + "`";
}

std::string Declared(const Project& p, const std::string& name) {
  auto it = p.variables.find(name);
  if (it == p.variables.end()) return "not declared";
  // A value that cannot be turned into text is still listed, by its kind alone.
  try {
    return std::string(Variant::KindName(it->second.kind())) + " (" + CStr(it->second) + ")";
  } catch (const Fault&) {
    return Variant::KindName(it->second.kind());
  }
}

// Where the bundled link takes each variable from.
struct LinkPlaces {
  // Empty when no link file was loaded; both maps are then empty too, and the table calls its
  // variables local.
  std::optional<link::LinkFile> file;
  std::map<std::string, std::string> registers;  // variable -> "holding 0, int16"
  std::map<std::string, std::string> topics;     // variable -> topic
};

// Walks the channels of the link file and notes the register and topic of each variable. Both maps
// are keyed by variable, so if two channels map the same one, the later channel's place is the one
// printed.
LinkPlaces Places(const Project& p) {
  LinkPlaces places;
  std::vector<std::string> ignored;  // the check tells them
  places.file = link::LoadLinkFile(p.root, ignored);
  if (!places.file) return places;
  std::set<std::string> names;
  for (const auto& entry : p.variables) names.insert(entry.first);
  for (const link::Channel& c : places.file->channels) {
    if (!c.modbus.is_null()) {
      for (const link::modbus::Entry& e :
           link::modbus::ParseSettings(c.modbus, "Link.json", c.name, ignored).entries) {
        std::string at = std::string(link::modbus::TableName(e.table)) + " " + std::to_string(e.address) +
                         ", " + link::modbus::TypeName(e.type);
        // The bit number follows the type, and the word order is added only at width 2, since a
        // single register has no order to state.
        if (e.type == link::modbus::Type::Bit) at += " " + std::to_string(e.bit);
        if (e.Width() == 2) at += e.lowFirst ? " low-first" : " high-first";
        places.registers[e.variable] = at;
      }
    }
    // Without an MQTT member the default mapping holds under the prefix --link gives.
    std::string prefix = "PREFIX";
    if (c.mqtt && !c.mqtt->url.empty()) {
      // A URL that does not parse leaves the placeholder prefix in place, so the channel's topics
      // are still listed.
      try {
        prefix = link::ParseMqttUrl(c.mqtt->url).prefix;
      } catch (const link::LinkError&) {
      }
    }
    for (auto& [variable, topic] : link::ChannelTopics(c.name, prefix, c.mqtt ? &*c.mqtt : nullptr, names))
      places.topics[variable] = topic;
  }
  return places;
}

// A property the element lacks and a value without a text form both give an empty string, so
// callers cannot tell them apart.
std::string Property(const host::ElementState& e, const std::string& property) {
  for (const auto& [name, value] : e.properties) {
    if (name != property) continue;
    try {
      return CStr(value);
    } catch (const Fault&) {
      return {};
    }
  }
  return {};
}

// A snapshot of one property over all elements, by name. Probe compares two of them and looks up
// the earlier with at(), which throws if an element has appeared in between.
std::map<std::string, std::string> Properties(host::Host& h, const std::string& property) {
  std::map<std::string, std::string> out;
  for (const host::ElementState& e : h.Elements()) out[e.name] = Property(e, property);
  return out;
}

// The control created and shown on a host of its own at 1280, to be tried out.
std::unique_ptr<host::Host> ShownControl(const Project& p) {
  host::HostOptions options;
  options.project = p.root;
  auto h = std::make_unique<host::Host>(options);
  // The width must be set before Create, as in the project's own runs. Logging goes off last,
  // since the probing reads element states and not the log.
  h->SetVariable("parameter<.aufloesung>", Variant::Int(1280));
  h->Create();
  h->Show();
  h->SetLogging(false);
  return h;
}

// What each bit of the warning words makes the control show, found on the control itself.
struct Bit {
  // Which fields are filled depends on the word. Words 1 to 4 set element, picture, blinks and
  // dedicated, and leave warning at 0, because Warnings derives it from the picture name. Word 5
  // sets only flashing; word 6 sets warning and element.
  int word = 0, bit = 0;
  int warning = 0;      // 0: none
  std::string element;  // where it shows
  std::string picture;  // its symbol
  bool blinks = false;
  bool dedicated = false;
  std::vector<std::string> flashing;  // word 5: the elements that flash
};

// The dark picture and the symbol of the empty slot both count as showing nothing; otherwise a
// cleared slot would pass for a warning.
bool Shows(const std::string& picture) {
  return !picture.empty() && picture.find("empty.gif") == std::string::npos &&
         picture.find("warn_00_") == std::string::npos;
}

// Each bit is set alone, its effect read, and the word cleared before the next, so that a change
// can be put down to one bit. The three passes look at different properties: pictures for words 1
// to 4, fill colours for word 5, visible texts for word 6. The result lists 16 bits per word, in
// that order, including those that show nothing.
std::vector<Bit> Probe(const Project& p, const std::string& word5, const std::string& word6,
                       const std::vector<std::string>& words) {
  const std::unique_ptr<host::Host> shown = ShownControl(p);
  host::Host& h = *shown;
  std::vector<Bit> bits;
  const auto value = [](int bit) {
    // The detour through 16 bits without sign keeps the bit pattern: bit 15 is 32768, which as a
    // signed value becomes -32768.
    return Variant::Int(static_cast<int16_t>(static_cast<uint16_t>(1u << bit)));
  };
  for (size_t w = 0; w < words.size(); ++w) {
    for (int b = 0; b <= 15; ++b) {
      Bit bit;
      bit.word = static_cast<int>(w) + 1;
      bit.bit = b;
      // Taken anew for each bit, so whatever the previous one left behind is not counted as a
      // change.
      const auto before = Properties(h, "Picture");
      h.SetVariable(words[w], value(b));
      const auto after = Properties(h, "Picture");
      // Should several elements change, the last by name is kept.
      for (const auto& [element, picture] : after) {
        if (picture == before.at(element) || !Shows(picture)) continue;
        bit.element = element;
        bit.picture = picture;
        bit.dedicated = element.find("WarnungQ42") == std::string::npos;
      }
      // A blinking symbol goes dark on one of two blink events.
      for (int16_t state : {int16_t{1}, int16_t{0}}) {
        // Both blink states are tried because the dark one may be either. Ending on 0 gives the
        // next bit the same starting state.
        h.Blink(state);
        if (!bit.element.empty() && !Shows(Properties(h, "Picture")[bit.element])) bit.blinks = true;
      }
      h.SetVariable(words[w], Variant::Int(0));
      bits.push_back(bit);
    }
  }
  h.Blink(0);
  // The reference colours are read after an event with argument 0, the same phase in which each
  // bit of word 5 is compared below.
  const auto normal = Properties(h, "FillColor");
  for (int b = 0; b <= 15; ++b) {
    Bit bit;
    bit.word = 5;
    bit.bit = b;
    h.SetVariable(word5, value(b));
    h.Blink(1);
    h.Blink(0);  // elements flash on the events with argument 0
    for (const auto& [element, colour] : Properties(h, "FillColor")) {
      if (colour != normal.at(element)) bit.flashing.push_back(element);
    }
    h.SetVariable(word5, Variant::Int(0));
    // A full blink round with the word cleared lets the elements return to their normal colours; a
    // colour still changed would be charged to the next bit.
    h.Blink(1);
    h.Blink(0);
    bits.push_back(bit);
  }
  for (int b = 0; b <= 15; ++b) {
    Bit bit;
    bit.word = 6;
    bit.bit = b;
    h.SetVariable(word6, value(b));
    for (const host::ElementState& e : h.Elements()) {
      // With one bit set, looking at the first text box is enough; the label names both because a
      // second warning would use the other.
      if (e.name == "WarnungTextQ42(1)" && Property(e, "Visible") == "True") {
        const std::string key = Property(e, "TextKey");
        // The warning number is what follows the last dot of the text key: "@Warnings.Q42.81"
        // gives 81.
        const size_t dot = key.rfind('.');
        if (dot != std::string::npos) bit.warning = std::atoi(key.c_str() + dot + 1);
        bit.element = "WarnungTextQ42(1..2)";
      }
    }
    h.SetVariable(word6, Variant::Int(0));
    bits.push_back(bit);
  }
  return bits;
}

// The warning a symbol picture stands for: warn_NN_RES (1..48, the slots and dedicated boxes) or
// warn_NN_Q42_RES (49..64).
int SymbolWarning(const std::string& picture) {
  const size_t at = picture.find("warn_");
  if (at == std::string::npos) return 0;
  // Reading starts after the five characters of "warn_" and stops at the next underscore.
  // "warn_07_1280.bmp" gives 7; "warn_03_Q42_1280.bmp" gives 3 + 48 = 51. These are the names the
  // picture check builds, so the two must change together.
  const int n = std::atoi(picture.c_str() + at + 5);
  return picture.find("_Q42_", at) != std::string::npos ? n + 48 : n;
}

void Variables(const Project& p, const LinkPlaces& places, std::ostringstream& out) {
  out << "## The variables\n\n"
         "Every variable the control binds, reads or writes on this project, with the type Project.json "
         "declares "
         "it with, and where the link file takes it from (a channel without an `mqtt` member maps each "
         "variable "
         "to `PREFIX/<block>/<member>` under the prefix of `--link mqtt://HOST/PREFIX`; local variables are "
         "the "
         "HMI's own).\n\n"
         "| variable | declared | the control takes | when | what it drives on the picture | unit | MQTT "
         "topic | Modbus register |\n"
         "|---|---|---|---|---|---|---|---|\n";
  for (const UsedVariable& v : UsedVariables(p)) {
    // Tells the two kinds of gap apart: a variable that belongs to a channel but has no topic or
    // register is "none", one outside the channels is "local".
    const bool linked = places.file && places.file->ChannelOf(v.name);
    const auto topic = places.topics.find(v.name);
    const auto reg = places.registers.find(v.name);
    out << "| " << Code(v.name) << " | " << Cell(Declared(p, v.name)) << " | " << Cell(v.why) << ", as "
        << UseName(v.use) << " | " << Cell(v.how) << " | " << Cell(v.drives) << " | " << Cell(v.unit) << " | "
        << (topic != places.topics.end() ? Code(topic->second)
            : linked                     ? "none"
                                         : "local")
        << " | "
        << (reg != places.registers.end() ? Cell(reg->second)
            : linked                      ? "none"
                                          : "local")
        << " |\n";
  }
  out << '\n';
}

void Warnings(const Project& p, std::ostringstream& out) {
  // The position in this list gives the word number. The text below also cuts the last three
  // characters, "01>", off the first name to print the general pattern, so the names must keep
  // that ending.
  const std::vector<std::string> words = {
      "Ch1.Q42_T_warnung<.mQ42_warn_01>", "Ch1.Q42_T_warnung<.mQ42_warn_02>",
      "Ch1.Q42_T_warnung<.mQ42_warn_03>", "Ch1.Q42_T_warnung<.mQ42_warn_04>"};
  const std::vector<Bit> bits =
      Probe(p, "Ch1.Q42_T_warnung<.mQ42_warn_05>", "Ch1.Q42_T_warnung<.mQ42_warn_06>", words);
  std::vector<host::TextTable> tables;
  for (const std::string& code : p.languages) tables.push_back(host::TextTable::Load(p.root, code));
  // Gives one cell per language, in the order of the header built below. Warning 0 and a key
  // missing from a table give a dash, so the columns stay aligned.
  const auto texts = [&](int warning) {
    std::string cells;
    for (const host::TextTable& t : tables) {
      const std::string key = "@Warnings.Q42." + std::to_string(warning);
      cells += " " + (warning != 0 && t.Has(key) ? Cell(t.Text(key)) : std::string("-")) + " |";
    }
    return cells;
  };
  std::string languages, rule;
  for (const std::string& code : p.languages) {
    // Header and rule must grow together, as a Markdown table needs the same number of cells in
    // both.
    languages += " text (" + code + ") |";
    rule += "---|";
  }
  out << "## The warning words\n\n"
         "Found by setting each bit alone on the control at 1280 and looking at what it shows. Words 1 to 4 "
         "are warnings 1 to 64 as symbols: three of word 1 in picture boxes of their own, the others in the "
         "six "
         "slots `WarnungQ42(1..6)`, six to a page, the pages turning with the blink clock; a blinking symbol "
         "goes dark on every other blink event. Word 5 makes machine elements flash; word 6 is warnings 81 "
         "to "
         "96 as texts, the two highest shown in `WarnungTextQ42(1..2)`. Word n is `"
      << Cell(words[0].substr(0, words[0].size() - 3))
      << "0n>`.\n\n"
         "| word | bit | warning | shown in | picture (at 1280) | blinks |"
      << languages << "\n|---|---|---|---|---|---|" << rule << '\n';
  for (const Bit& b : bits) {
    if (b.word > 4) continue;
    // The number is read from the symbol the control really showed, not worked out from word and
    // bit, so the table records the control's own assignment.
    const int warning = b.element.empty() ? 0 : SymbolWarning(b.picture);
    out << "| " << b.word << " | " << b.bit << " | " << (warning ? std::to_string(warning) : "-") << " | "
        << Cell(b.element.empty() ? "nothing" : b.element + (b.dedicated ? " (its own)" : "")) << " | "
        << Code(b.picture) << " | " << (b.blinks ? "yes" : "no") << " |" << texts(warning) << '\n';
  }
  out << "\n| word 5 bit | flashing elements (FillColor) |\n|---|---|\n";
  for (const Bit& b : bits) {
    if (b.word != 5) continue;
    std::string elements;
    for (const std::string& e : b.flashing) elements += (elements.empty() ? "" : ", ") + e;
    out << "| " << b.bit << " | " << Cell(elements.empty() ? "nothing" : elements) << " |\n";
  }
  out << "\n| word 6 bit | warning |" << languages << "\n|---|---|" << rule << '\n';
  for (const Bit& b : bits) {
    if (b.word != 6) continue;
    out << "| " << b.bit << " | " << (b.warning ? std::to_string(b.warning) : "-") << " |" << texts(b.warning)
        << '\n';
  }
  out << '\n';
}

void Keys(const Project& p, std::ostringstream& out) {
  Findings ignored;
  const IniFile ini = ReadIni(p, p.ControlIni(), ignored);
  const std::unique_ptr<host::Host> shown = ShownControl(p);
  host::Host& h = *shown;
  h.HeaderPresent();  // keys 1 and 2 follow the header's events
  // A copy taken before any key is pressed, so a press in the loop does not alter which keys count
  // as active. Keys are numbered from 1, hence 12 places for 11 keys.
  const std::array<host::FooterKeyState, 12> keys = h.FooterKeys();
  std::string machines, rule;
  for (int n : StartMachines(p)) {
    machines += " machine " + std::to_string(n) + " |";
    rule += "---|";
  }
  out << "## The footer keys\n\n"
         "Available (TRUE) for the machine the panel starts with (`[MachineN] Fk` of `"
      << Cell(p.ControlIni()) << "`, machine 0: none selected), and the screen a press shows (machine "
      << p.startMaschine << ", the project's own; for machine N the keys' screens are 1000 + 100 N + k).\n\n"
      << "| key | picture (`[Footer]`) |" << machines << " screen shown |\n|---|---|" << rule << "---|\n";
  for (int k = 1; k <= 11; ++k) {
    std::string available;
    for (int n : StartMachines(p))
      available += std::string(" ") + (EnabledKeys(ini, n)[k] ? "TRUE" : "FALSE") + " |";
    std::string screen = "-";
    if (keys[k].active) {
      // The presses follow one another on the same host, so each key acts on the state the
      // previous one left. Inactive keys are not pressed and keep the dash.
      h.Press(static_cast<int16_t>(k));
      if (const auto shown = h.LastScreen()) screen = std::to_string(*shown);
    }
    // What the control itself carries comes first; the INI entry fills in for a key without a
    // picture.
    const std::string picture =
        keys[k].picture.empty() ? ini.Text("Footer", "F" + std::to_string(k)) : keys[k].picture;
    out << "| " << k << " | " << Code(picture) << " |" << available << " " << screen << " |\n";
  }
  out << '\n';
}

void Settings(const Project& p, std::ostringstream& out) {
  Findings ignored;
  const IniFile program = ReadIni(p, "Parameter\\Program.ini", ignored);
  const IniFile control = ReadIni(p, p.ControlIni(), ignored);
  // An absent entry reads "missing", while one present with an empty value shows as a dash. Only
  // this column is read from the project; range, default and meaning are fixed text that must
  // follow the control.
  const auto value = [](const IniFile& ini, const std::string& section, const std::string& entry) {
    const host::ProfileLine* l = ini.Entry(section, entry);
    return l ? Code(l->value) : std::string("missing");
  };
  out << "## The INI settings\n\n"
         "| file | section | entry | range | default | here | what it sets |\n|---|---|---|---|---|---|---|\n"
      << "| `Parameter\\Program.ini` | Project | NumberOfRejects | 48 to 500 (16 a word; others count as 48) "
         "| 48 | "
      << value(program, "Project", "NumberOfRejects")
      << " | the ejection positions: NumberOfRejects / 16 ejection words of each machine |\n"
      << "| `Parameter\\Program.ini` | Machine1 | MainPictureStatus | 0 to 31, the sum of its bits | 0 "
         "(layout L2) | "
      << value(program, "Machine1", "MainPictureStatus")
      << " | 1 the two labels shown, 2 layout L1, 4 layout L4 (no films), 8 layout L3 (none of 2, 4, 8: L2), "
         "16 the tear tape hidden |\n";
  for (int n : StartMachines(p)) {
    const std::string section = "Machine" + std::to_string(n);
    std::string here;
    for (int k = 1; k <= 11; ++k) {
      const host::ProfileLine* l = control.Entry(section, "F" + std::to_string(k));
      // A dash holds the place of a missing entry, so the k-th word in the cell is always key k.
      here += (k == 1 ? "" : " ") + (l ? l->value : std::string("-"));
    }
    out << "| " << Code(p.ControlIni()) << " | " << section
        << " | F1 to F11 | TRUE or FALSE (any case) | FALSE | " << Cell(here)
        << " | whether key k is available when machine " << n << " is selected at start-up |\n";
  }
  out << "| " << Code(p.ControlIni()) << " | Footer | F1 to F11 | a picture file in the project | none | "
      << "see the footer keys | the picture of key k (key 4 always shows the reject picture) |\n\n";
}

}  // namespace

std::string Reference(const Project& p) {
  // Without runs there are no control settings to print and nothing to probe, so this has to come
  // before any section is written.
  if (p.runs.empty()) throw CheckError("the control could not run on the project; see mainpicture check");
  std::ostringstream out;
  out << "# The variables of the project\n\n"
         "Made from the project by `mainpicture check --reference FILE` (for the bundled project, a test "
         "makes "
         "it again and compares it with this file). Machines: "
      << p.maschinenAnzahl << ", NumberOfRejects " << p.auswurfAnzahl << ", MainPictureStatus "
      << p.mainPictureStatus << ".\n\n";
  Variables(p, Places(p), out);
  Warnings(p, out);
  Keys(p, out);
  Settings(p, out);
  return out.str();
}

}  // namespace q42::check
