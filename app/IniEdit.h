// Editing the project's INI files for script set-up, matching names the way
// the profile reader does (without regard to case, blanks trimmed), so that an
// entry written here is the one the control reads and a removed one is gone.
#pragma once

#include <filesystem>
#include <string>

namespace q42::app {

// Writes ENTRY=VALUE into the first section of that name, replacing the
// first such entry; creates the file, the section and the entry as needed.
void IniWrite(const std::filesystem::path& file, const std::string& section, const std::string& entry,
              const std::string& value);

// Removes every section of that name (entry empty) or every such entry in
// those sections. Nothing to remove is no error.
void IniRemove(const std::filesystem::path& file, const std::string& section, const std::string& entry);

}  // namespace q42::app
