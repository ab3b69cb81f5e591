#include "app/MachinesFile.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "link/Factory.h"
#include "link/LinkFile.h"

namespace q42::app {

namespace {

// A plant is a few hundred lines; a file far larger is no machines file.
constexpr uintmax_t kMaxFileBytes = 1 << 20;

}  // namespace

std::vector<MachineEntry> ReadMachines(const std::filesystem::path& file, std::vector<MachinesError>& errors) {
  std::vector<MachineEntry> machines;
  std::error_code ec;
  // Asked before opening, since on some systems a folder opens as a stream and only the reads
  // fail.
  if (std::filesystem::is_directory(file, ec)) {
    errors.push_back({0, "is a folder, not a machines file"});
    return machines;
  }
  std::ifstream in(file);
  if (!in) {
    errors.push_back({0, "cannot be read"});
    return machines;
  }
  // Only a regular file has a size to measure; a pipe is read without this limit. Exactly 1048576
  // bytes still pass.
  if (std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) > kMaxFileBytes) {
    errors.push_back({0, "is larger than " + std::to_string(kMaxFileBytes) + " bytes"});
    return machines;
  }
  std::set<std::string> names;
  std::string line;
  int number = 0;
  bool tooMany = false;
  while (std::getline(in, line)) {
    ++number;
    const auto fail = [&](const std::string& why) { errors.push_back({number, why}); };
    if (line.size() > 1024) {
      fail("the line is longer than 1024 characters");
      continue;
    }
    std::istringstream words(line);
    MachineEntry m;
    // A blank line yields no word, and a '#' counts as a comment only at the start of the first
    // word.
    if (!(words >> m.name) || m.name[0] == '#') continue;
    bool good = true;
    if (m.name.size() > 32 ||
        m.name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") !=
            std::string::npos) {
      fail("a machine's name is 1 to 32 letters, digits, '_', '-' or '.': " + m.name);
      good = false;
    } else if (!names.insert(m.name).second) {
      fail("the machine " + m.name + " is listed twice");
      good = false;
    }
    // The default seed is the place among the good machines: after two accepted lines the next one
    // gets 3. Comments and faulty lines do not count, and seed=N below replaces it.
    m.seed = static_cast<uint32_t>(machines.size() + 1);
    std::string word;
    while (words >> word) {
      const auto eq = word.find('=');
      // Split at the first '=', so a URL may contain more of them. A word without '=' gets an
      // empty value and ends in the error branch.
      const std::string key = word.substr(0, eq), value = eq == std::string::npos ? "" : word.substr(eq + 1);
      // Nine digits at most: 999999999 fits in 32 bits, so neither stoul nor the cast can
      // overflow.
      if (key == "seed" && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos &&
          value.size() <= 9) {
        m.seed = static_cast<uint32_t>(std::stoul(value));
      } else if (key == "language" && (value == "de" || value == "en" || value == "ar")) {
        m.language = value;
      } else if (key == "resolution" && (value == "1280" || value == "1024" || value == "800")) {
        m.resolution = std::stoi(value);
      } else if (key == "link" && !value.empty()) {
        try {
          link::CheckLinkUrl(value);
          m.link = value;
        } catch (const link::LinkError& e) {
          fail(std::string("link=") + value + ": " + e.what());
          good = false;
        }
      } else {
        fail("expected seed=N, language=de|en|ar, resolution=1280|1024|800 or link=URL, not " + word);
        good = false;
      }
    }
    // Left out only after all its words were read, so one line can report several errors. Its
    // name, if well formed, stays in `names` and still counts for duplicates.
    if (!good) continue;
    machines.push_back(std::move(m));
    // Tested after the entry is added, so 200 machines pass and the 201st is reported; tooMany
    // keeps the later ones from repeating it.
    if (machines.size() > kMaxMachines && !tooMany) {
      fail("more than " + std::to_string(kMaxMachines) + " machines");
      tooMany = true;
    }
  }
  if (machines.empty() && errors.empty()) errors.push_back({0, "no machines listed"});
  return machines;
}

std::vector<MachineEntry> ReadMachines(const std::string& file) {
  std::vector<MachinesError> errors;
  std::vector<MachineEntry> machines = ReadMachines(std::filesystem::path(file), errors);
  if (errors.empty()) return machines;
  std::string all;
  for (const MachinesError& e : errors) {
    all += (all.empty() ? "" : "\n") + file + (e.line ? ":" + std::to_string(e.line) : std::string()) + ": " +
           e.message;
  }
  throw std::runtime_error(all);
}

void CheckMachinesFile(const std::filesystem::path& file, const std::string& shownAs, check::Findings& out) {
  std::vector<MachinesError> errors;
  ReadMachines(file, errors);
  for (const MachinesError& e : errors) out.Problem(shownAs, e.line, e.message);
}

}  // namespace q42::app
