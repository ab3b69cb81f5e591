// The plant's machines file of `serve`: one machine a line,
// NAME [seed=N] [language=de|en|ar] [resolution=1280|1024|800] [link=URL];
// blank lines and lines starting with # are skipped. `serve` refuses a file
// with any error, `check --machines` lists them: one reader for both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "check/Problem.h"

namespace q42::app {

inline constexpr size_t kMaxMachines = 200;

struct MachineEntry {
  std::string name;
  uint32_t seed = 1;
  std::string language;
  int resolution = 0;
  std::string link;  // empty: the built-in simulator
};

struct MachinesError {
  int line = 0;  // 0: the file as a whole
  std::string message;
};

// Every machine of the file; what is wrong goes to `errors`, each line's errors told.
std::vector<MachineEntry> ReadMachines(const std::filesystem::path& file, std::vector<MachinesError>& errors);
// The same, throwing std::runtime_error with every error as "FILE:LINE: what", one a line.
std::vector<MachineEntry> ReadMachines(const std::string& file);
// The errors as findings of the check, naming the file `shownAs`.
void CheckMachinesFile(const std::filesystem::path& file, const std::string& shownAs, check::Findings& out);

}  // namespace q42::app
