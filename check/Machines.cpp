// A machines file of `serve`, checked with serve's own reader: every line it
// would not start, at its line.
#include "check/Check.h"
#include "link/MachinesFile.h"

namespace q42::check {

void CheckMachinesFile(const std::filesystem::path& file, const std::string& shownAs, Findings& out) {
  const link::MachinesFile read = link::ReadMachinesFile(file);
  for (const link::MachineLine& m : read.machines) {
    if (!m.error.empty()) out.Problem(shownAs, m.line, m.error);
  }
  if (read.error.empty()) return;
  // The reader names the file (and a line) itself; the finding says them in its own places.
  std::string what = read.error;
  int line = 0;
  const std::string named = file.string() + ":";
  if (what.rfind(named, 0) == 0) {
    what.erase(0, named.size());
    size_t digits = 0;
    while (digits < what.size() && what[digits] >= '0' && what[digits] <= '9') ++digits;
    if (digits > 0 && digits < 10 && what.compare(digits, 1, ":") == 0) {
      line = std::stoi(what.substr(0, digits));
      what.erase(0, digits + 1);
    }
    if (what.rfind(" ", 0) == 0) what.erase(0, 1);
  }
  out.Problem(shownAs, line, what);
}

}  // namespace q42::check
