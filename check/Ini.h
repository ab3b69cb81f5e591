// The project's INI files as the checks see them: read with the host's
// profile reads, with the line of every header and entry.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "check/Check.h"
#include "host/Profile.h"

namespace q42::check {

struct IniFile {
  std::string name;  // project-relative
  std::filesystem::path path;
  bool exists = false;
  std::vector<host::ProfileLine> lines;
  std::vector<host::ProfileLine> unread;  // lines no read finds, with their text as `value`

  // The header of the first section of that name (the only one the reads search); null if none.
  const host::ProfileLine* Section(const std::string& section) const;
  // The first entry of that name in that section; null if none.
  const host::ProfileLine* Entry(const std::string& section, const std::string& entry) const;
  // What LoadIniBoolean gives: the text, cut as its buffer cuts it, is TRUE in any case.
  bool Enabled(const std::string& section, const std::string& entry) const;
  // What LoadIniString gives.
  std::string Text(const std::string& section, const std::string& entry) const;
};

// Resolves and reads `name`; a name the project cannot resolve is reported and reads as missing.
IniFile ReadIni(const Project& project, const std::string& name, Findings& out);

// Names compare as the profile reads compare them: without regard to case.
bool SameName(const std::string& a, const std::string& b);

// The machine numbers the control may start with: 0 (none selected) to the
// number of machines, and the one the project selects now.
std::vector<int> StartMachines(const Project& project);

// The footer keys of the control's INI file that machine n enables (index 1..11).
std::array<bool, 12> EnabledKeys(const IniFile& ini, int machine);

}  // namespace q42::check
