// The INI settings the control reads: "Parameter\Program.ini" at start-up and
// the control's own INI file when the picture is shown.
#include <QString>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>

#include "check/Check.h"
#include "check/Ini.h"
#include "control/LayoutChoice.h"
#include "host/EditDistance.h"
#include "host/Printable.h"

namespace q42::check {

namespace {

constexpr const char* kProgramIni = "Parameter\\Program.ini";

std::string Upper(const std::string& s) {
  return QString::fromStdString(s).toUpper().toStdString();
}

// A whole number as a person writes one: an optional sign and digits, nothing else.
bool PlainWholeNumber(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// The number a plain whole number says, held at a bound far beyond 16 bits.
int64_t WrittenValue(const std::string& s) {
  const bool negative = s[0] == '-';
  int64_t n = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') n = std::min<int64_t>(n * 10 + (c - '0'), int64_t{1} << 40);
  }
  return negative ? -n : n;
}

// Sections or entries of one file named twice: the reads only ever find the first.
void Repeats(const IniFile& ini, Findings& out) {
  std::map<std::string, const host::ProfileLine*> sections;
  std::map<std::string, const host::ProfileLine*> entries;
  bool firstOfItsName = true;
  for (const host::ProfileLine& l : ini.lines) {
    if (l.entry.empty()) {
      entries.clear();
      auto [it, fresh] = sections.emplace(Upper(l.section), &l);
      firstOfItsName = fresh;
      if (!fresh) {
        const bool exact = it->second->section == l.section;
        out.Problem(ini.name, l.line,
                    "[" + l.section + "] repeats [" + it->second->section + "] of line " +
                        std::to_string(it->second->line) + (exact ? "" : ", spelt in another case") +
                        "; the control reads only the first");
      }
      continue;
    }
    if (!firstOfItsName) continue;  // the whole section is never read, and said so
    auto [it, fresh] = entries.emplace(Upper(l.entry), &l);
    if (!fresh) {
      const bool exact = it->second->entry == l.entry;
      out.Problem(ini.name, l.line,
                  "[" + l.section + "] " + l.entry + " repeats " + it->second->entry + " of line " +
                      std::to_string(it->second->line) + (exact ? "" : ", spelt in another case") +
                      "; the control reads only the first");
    }
  }
}

// Lines no read finds: most often a header whose ] was lost, whose entries then
// count to the section before, or a setting without its =.
void Unread(const IniFile& ini, Findings& out) {
  for (const host::ProfileLine& l : ini.unread) {
    const std::string text = "\"" + host::PrintableShort(l.value, 80) + "\"";
    const std::string where = l.section.empty() ? "before any section" : "in [" + l.section + "]";
    if (l.value.front() == '[')
      out.Problem(ini.name, l.line,
                  text + " is no section header (its ] is missing): the lines after it are read " + where);
    else
      out.Problem(ini.name, l.line,
                  text + " " + where + " is neither [SECTION] nor NAME=VALUE; the control never reads it");
  }
}

// The known name a misspelt one was most likely meant to be; empty when none is near.
std::string Nearest(const std::string& name, const std::vector<std::string>& known) {
  std::string best;
  size_t bestDistance = name.size() >= 6 ? 3 : 2;
  for (const std::string& k : known) {
    const size_t d = host::EditDistance(name, k, bestDistance);
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best;
}

// A section of the control's machines: "Machine" and a machine number.
bool MachineSection(const std::string& section) {
  const std::string u = Upper(section);
  return u.size() > 7 && u.size() <= 10 && u.compare(0, 7, "MACHINE") == 0 &&
         u.find_first_not_of("0123456789", 7) == std::string::npos;
}

// A name the control reads that the file does not have: told as a note at the
// end, or as part of the problem of a misspelt name meant to be it.
struct Missing {
  std::string section, entry;  // entry empty: the whole section
  int line = 0;
  std::string note;         // the note's whole message
  std::string consequence;  // what its absence does, for the misspelt name's problem
  bool claimed = false;
};

// Sections and entries of an INI file the control reads, and what it makes of the others.
struct Known {
  std::vector<std::string> sections;                     // spelt as the control asks for them
  std::function<bool(const std::string&)> extraSection;  // further sections it reads (MachineN)
  std::function<std::vector<std::string>(const std::string&)> entries;  // of a known section
  // Other programs read the file too: only a name near a known one is taken for a misspelling.
  bool shared = false;
};

void Unknown(const IniFile& ini, const Known& known, std::vector<Missing>& missing, Findings& out) {
  const auto isKnownSection = [&](const std::string& s) {
    return std::any_of(known.sections.begin(), known.sections.end(),
                       [&](const std::string& k) { return SameName(k, s); }) ||
           (known.extraSection && known.extraSection(s));
  };
  const auto claim = [&](const std::string& section, const std::string& entry) {
    for (Missing& m : missing) {
      if (!m.claimed && SameName(m.section, section) && SameName(m.entry, entry)) {
        m.claimed = true;
        return " Without it, " + m.consequence + ".";
      }
    }
    return std::string();
  };
  std::string section;  // the present one, when known
  for (const host::ProfileLine& l : ini.lines) {
    if (l.entry.empty()) {
      section = isKnownSection(l.section) ? l.section : std::string();
      if (!section.empty()) continue;
      const std::string meant = Nearest(l.section, known.sections);
      if (meant.empty() && known.shared) continue;
      out.Problem(ini.name, l.line,
                  "[" + l.section + "] is no section the control reads" +
                      (meant.empty() ? "" : "; did you mean [" + meant + "]?" + claim(meant, "")));
      continue;
    }
    if (section.empty()) continue;  // inside a section told above, or another program's
    const std::vector<std::string> entries = known.entries(section);
    if (std::any_of(entries.begin(), entries.end(),
                    [&](const std::string& e) { return SameName(e, l.entry); }))
      continue;
    // An entry the control reads, but in another section.
    std::string home;
    for (const std::string& other : known.sections) {
      const std::vector<std::string> there = known.entries(other);
      if (std::any_of(there.begin(), there.end(), [&](const std::string& e) { return SameName(e, l.entry); }))
        home = other;
    }
    if (!home.empty()) {
      const std::string without = claim(home, l.entry);
      out.Problem(ini.name, l.line,
                  "[" + l.section + "] " + l.entry + " is read in [" + home + "], not here" +
                      (without.empty() ? "" : "." + without));
      continue;
    }
    const std::string meant = Nearest(l.entry, entries);
    if (meant.empty() && known.shared) continue;
    out.Problem(ini.name, l.line,
                "[" + l.section + "] " + l.entry + " is no entry the control reads" +
                    (meant.empty() ? "" : "; did you mean " + meant + "?" + claim(section, meant)));
  }
  for (const Missing& m : missing) {
    if (!m.claimed) out.Note(ini.name, m.line, m.note);
  }
}

std::string Layout(int s) {
  return "L" + std::to_string(LayoutOf(s));
}

// The reader's 16-bit result, as the control takes it.
int16_t ReadInteger(const IniFile& ini, const std::string& section, const std::string& entry) {
  return static_cast<int16_t>(host::ProfileInt(section, entry, -1, ini.path));
}

// What is wrong with a whole-number entry before its range: text, or more than 16 bits.
bool NumberProblem(const IniFile& ini, const host::ProfileLine& l, int16_t read, const std::string& uses,
                   Findings& out) {
  const std::string said = l.entry + "=" + l.value;
  if (!PlainWholeNumber(l.value)) {
    out.Problem(ini.name, l.line,
                said + " is not a whole number; the control reads " + std::to_string(read) + uses);
    return true;
  }
  if (WrittenValue(l.value) != read) {
    out.Problem(ini.name, l.line,
                said + " does not fit 16 bits; the control reads " + std::to_string(read) + uses);
    return true;
  }
  return false;
}

void ProgramIni(const Project& p, Findings& out) {
  const IniFile ini = ReadIni(p, kProgramIni, out);
  if (!ini.exists) {
    out.Note(kProgramIni, 0,
             "missing; the control uses NumberOfRejects 48 and MainPictureStatus 0 (layout L2)");
    return;
  }
  Repeats(ini, out);
  Unread(ini, out);
  std::vector<Missing> missing;

  const std::string rejects = "; the control uses " + std::to_string(p.auswurfAnzahl);
  if (const host::ProfileLine* l = ini.Entry("Project", "NumberOfRejects")) {
    const int16_t n = ReadInteger(ini, "Project", "NumberOfRejects");
    if (!NumberProblem(ini, *l, n, n < 48 || n > 500 ? " and uses 48" : "", out)) {
      if (n < 48 || n > 500) {
        out.Problem(ini.name, l->line, l->entry + "=" + l->value + " is out of 48..500" + rejects);
      } else if (n % 16 != 0) {
        // The positions past the last whole word are never read: not what was written.
        out.Problem(ini.name, l->line,
                    l->entry + "=" + l->value + " is no multiple of 16; the control reads " +
                        std::to_string(n / 16) + " ejection words (" + std::to_string(n / 16 * 16) +
                        " positions)");
      }
    }
  } else {
    const host::ProfileLine* section = ini.Section("Project");
    missing.push_back({"Project", section ? "NumberOfRejects" : "", section ? section->line : 0,
                       "[Project] NumberOfRejects is missing" + rejects, rejects.substr(2)});
  }

  const std::string status = "; the control uses " + std::to_string(p.mainPictureStatus) + " (layout " +
                             Layout(p.mainPictureStatus) + ")";
  if (const host::ProfileLine* l = ini.Entry("Machine1", "MainPictureStatus")) {
    const int16_t s = ReadInteger(ini, "Machine1", "MainPictureStatus");
    const std::string said = l->entry + "=" + l->value;
    if (!NumberProblem(ini, *l, s, s < 0 ? " and uses 0" : "", out)) {
      if (s < 0) {
        out.Problem(ini.name, l->line, said + " is negative" + status);
      } else if (s & ~31) {
        // Bits that are ignored, or that another bit overrides, do not do what was written.
        out.Problem(ini.name, l->line,
                    said + " sets bits that mean nothing (" + std::to_string(s & ~31) +
                        "); the control takes " + std::to_string(s & 31) + " (layout " + Layout(s) + ")");
      } else if ((s & 4) && (s & 10)) {
        out.Problem(ini.name, l->line, said + ": layout L4 (bit 4) wins, bits 2 and 8 have no effect");
      } else if ((s & 2) && (s & 8)) {
        out.Problem(ini.name, l->line, said + ": layout L1 (bit 2) wins, bit 8 has no effect");
      }
    }
  } else {
    const host::ProfileLine* section = ini.Section("Machine1");
    missing.push_back({"Machine1", section ? "MainPictureStatus" : "", section ? section->line : 0,
                       "[Machine1] MainPictureStatus is missing" + status, status.substr(2)});
  }
  Known known;
  known.sections = {"Project", "Machine1"};
  known.extraSection = MachineSection;  // the HMI's other machines
  known.entries = [](const std::string& section) {
    if (SameName(section, "Project")) return std::vector<std::string>{"NumberOfRejects"};
    if (SameName(section, "Machine1")) return std::vector<std::string>{"MainPictureStatus"};
    return std::vector<std::string>{};
  };
  known.shared = true;
  Unknown(ini, known, missing, out);
}

void ControlIni(const Project& p, Findings& out) {
  const IniFile ini = ReadIni(p, p.ControlIni(), out);
  if (!ini.exists) {
    out.Problem(ini.name, 0, "missing; no footer key is made available and none gets a picture");
    return;
  }
  Repeats(ini, out);
  Unread(ini, out);
  std::vector<Missing> missing;
  Known known;
  known.sections = {"Footer"};
  for (int n : StartMachines(p)) {
    const std::string section = "Machine" + std::to_string(n);
    known.sections.push_back(section);
    const host::ProfileLine* header = ini.Section(section);
    if (!header) {
      const std::string consequence = "no footer key is made available for machine " + std::to_string(n);
      missing.push_back({section, "", 0, "[" + section + "] is missing; " + consequence, consequence});
      continue;
    }
    for (int k = 1; k <= 11; ++k) {
      const std::string entry = "F" + std::to_string(k);
      const host::ProfileLine* l = ini.Entry(section, entry);
      if (!l) {
        const std::string consequence =
            "key " + std::to_string(k) + " is not made available for machine " + std::to_string(n);
        missing.push_back({section, entry, header->line,
                           "[" + section + "] " + entry + " is missing; " + consequence, consequence});
        continue;
      }
      const std::string value = Upper(ini.Text(section, entry));
      if (value != "TRUE" && value != "FALSE") {
        out.Problem(ini.name, l->line,
                    "[" + section + "] " + l->entry + "=" + l->value +
                        " is neither TRUE nor FALSE; the control takes FALSE");
        continue;
      }
      // Key 4 keeps the reject picture start-up gives it.
      if (value == "TRUE" && k != 4 && ini.Text("Footer", entry).empty()) {
        out.Problem(ini.name, l->line,
                    "[" + section + "] " + l->entry + "=" + l->value + " makes key " + std::to_string(k) +
                        " available, but [Footer] " + entry + " names no picture for it");
      }
    }
  }
  known.extraSection = MachineSection;  // machines the panel cannot start with now
  known.entries = [](const std::string&) {
    std::vector<std::string> keys;
    for (int k = 1; k <= 11; ++k) keys.push_back("F" + std::to_string(k));
    return keys;
  };
  Unknown(ini, known, missing, out);
}

class Settings final : public Check {
 public:
  void Run(const Project& p, Findings& out) const override {
    ProgramIni(p, out);
    if (!p.runs.empty()) ControlIni(p, out);
  }
};

}  // namespace

std::unique_ptr<Check> SettingsCheck() {
  return std::make_unique<Settings>();
}

}  // namespace q42::check
