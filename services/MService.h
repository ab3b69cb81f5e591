// Reading one value from an INI file of the HMI project.
#pragma once

#include <cstdint>
#include <string>

#include "services/MGlobal.h"

namespace q42 {

// The low 16 bits of the profile's whole-number read; -1 when missing.
int16_t LoadIniInteger(Module& m, const std::string& section, const std::string& entry,
                       const std::string& file, bool resolve, bool showMessage) noexcept;
// The text read into the 255-character buffer; empty when missing.
std::string LoadIniString(Module& m, const std::string& section, const std::string& entry,
                          const std::string& file, bool resolve, bool showMessage) noexcept;
// True only for TRUE in any letter case.
bool LoadIniBoolean(Module& m, const std::string& section, const std::string& entry, const std::string& file,
                    bool resolve, bool showMessage) noexcept;

}  // namespace q42
