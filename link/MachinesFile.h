// The plant's machines file of `mainpicture serve`: one machine a line,
//   NAME [seed=N] [language=de|en|ar] [resolution=1280|1024|800] [link=URL]
// with a NAME in double quotes when it has blanks ("Hall 1 Q42"); `#` starts
// a comment, blank lines are skipped. Read whole: every wrong line is reported
// with its line number and the good ones are kept, so a caller can start those
// and show the others as not started (serve), or list every problem (check).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace q42::link {

struct MachineLine {
  int line = 0;  // 1-based
  std::string name;
  uint32_t seed = 1;     // by default the machine's place in the file, from 1
  std::string language;  // empty: the project's
  int resolution = 0;    // 0: the project's
  std::string link;      // empty: the built-in simulator
  std::string error;     // empty: the line is good
};

struct MachinesFile {
  std::vector<MachineLine> machines;  // every machine line, good or not, in file order
  std::string error;                  // the file as a whole: unreadable, too large, no machines
  bool ok() const;                    // no error anywhere
};

constexpr size_t kMaxMachines = 1000;  // a plant of 1,000 takes about one core and 6 GB (bench/README.md)
constexpr size_t kMaxMachinesFileBytes = 1 << 20;

// Reads `file`. Never throws: what is wrong is in the result, named by line.
MachinesFile ReadMachinesFile(const std::filesystem::path& file);

// "FILE:LINE: what is wrong" for a bad line, as a compiler names it.
std::string Located(const std::filesystem::path& file, const MachineLine& m);

}  // namespace q42::link
