/*
 * Looks up the project's INI files in two ways. Section and Entry search the parsed lines, which
 * give findings their line numbers, while Text and Enabled read again through the host, so values
 * come out as the control gets them. ReadIni has to fill the IniFile first.
 */
#include "check/Ini.h"

#include <QString>
#include <algorithm>
#include <system_error>

#include "host/ProjectPaths.h"
#include "platform/Fault.h"

namespace q42::check {

namespace {
// The buffer of the control's text reads.
constexpr uint32_t kBuffer = 255;
}  // namespace

// Compared as Unicode text, so letters outside ASCII also match in either case.
bool SameName(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// A line with an empty entry is a section header. The pointer leads into `lines` and dangles once
// that vector changes.
const host::ProfileLine* IniFile::Section(const std::string& section) const {
  for (const host::ProfileLine& l : lines) {
    if (l.entry.empty() && SameName(l.section, section)) return &l;
  }
  return nullptr;
}

const host::ProfileLine* IniFile::Entry(const std::string& section, const std::string& entry) const {
  const host::ProfileLine* header = Section(section);
  if (!header) return nullptr;
  // Starts on the line after the header and stops at the next header, so a second section of the
  // same name is not searched.
  for (auto it = lines.begin() + (header - lines.data()) + 1; it != lines.end() && !it->entry.empty(); ++it) {
    if (SameName(it->entry, entry)) return &*it;
  }
  return nullptr;
}

std::string IniFile::Text(const std::string& section, const std::string& entry) const {
  std::string buffer;
  host::ProfileString(section, entry, std::string(kBuffer, ' '), buffer, kBuffer, path);
  return buffer;
}

bool IniFile::Enabled(const std::string& section, const std::string& entry) const {
  // The whole text must match: "True" enables, "1" does not.
  return QString::fromStdString(Text(section, entry)).toUpper() == QStringLiteral("TRUE");
}

IniFile ReadIni(const Project& project, const std::string& name, Findings& out) {
  IniFile ini;
  ini.name = name;
  try {
    ini.path = host::ResolveInProject(project.root, name);
  } catch (const Fault& f) {
    out.Problem(name, 0, f.description);
    return ini;
  }
  // On failure file_size returns the largest possible value, which would pass as too large; the
  // closing !ec, evaluated after it, prevents that.
  if (std::error_code ec; std::filesystem::is_regular_file(ini.path, ec) &&
                          std::filesystem::file_size(ini.path, ec) > host::kMaxProfileBytes && !ec) {
    out.Problem(
        name, 0,
        "larger than " + std::to_string(host::kMaxProfileBytes) + " bytes; the host reads it as no file");
    return ini;
  }
  // A file that yields no lines keeps exists false without a finding here.
  if (auto lines = host::ProfileLines(ini.path, &ini.unread)) {
    ini.exists = true;
    ini.lines = std::move(*lines);
  }
  return ini;
}

std::vector<int> StartMachines(const Project& project) {
  std::vector<int> machines;
  for (int n = 0; n <= project.maschinenAnzahl; ++n) machines.push_back(n);
  // Added just when beyond the range, which avoids a duplicate: 3 machines and start 5 give 0, 1,
  // 2, 3, 5.
  if (project.startMaschine > project.maschinenAnzahl) machines.push_back(project.startMaschine);
  return machines;
}

std::array<bool, 12> EnabledKeys(const IniFile& ini, int machine) {
  // The braces set all twelve to false; index 0 stays so, letting keys[k] stand for entry Fk.
  std::array<bool, 12> keys{};
  if (!ini.exists) return keys;
  const std::string section = "Machine" + std::to_string(machine);
  for (int k = 1; k <= 11; ++k) keys[k] = ini.Enabled(section, "F" + std::to_string(k));
  return keys;
}

}  // namespace q42::check
