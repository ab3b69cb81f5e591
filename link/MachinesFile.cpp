/*
 * Reads a list of machines, one a line, into records that each carry either usable settings or the
 * reason the line was refused. A line is split into words, the first taken as the name and the
 * others as key=value settings. A bad line does not stop the reading, while a fault of the whole
 * file is kept apart from those of the lines. Callers need ok() to be true before they use the
 * machines.
 */
#include "link/MachinesFile.h"

#include <fstream>
#include <set>
#include <sstream>

#include "link/Factory.h"
#include "link/LinkFile.h"

namespace q42::link {

namespace {

constexpr size_t kMaxLine = 1024;
constexpr size_t kMaxName = 32;

// The words of a line: a word in double quotes may hold blanks. False for an unclosed quote.
bool Words(const std::string& line, std::vector<std::string>& out) {
  size_t i = 0;
  while (i < line.size()) {
    // Counting the carriage return as a blank lets files with Windows line ends read the same.
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    // A quote opens a quoted word only at the start of a word; elsewhere it is an ordinary
    // character. An empty pair gives an empty word, which Parse refuses as a name.
    if (line[i] == '"') {
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) return false;
      out.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return true;
}

// Returns the reason a URL is refused, empty when it is usable.
std::string LinkError(const std::string& url) {
  const std::string scheme = SchemeOf(url);
  if (scheme != "mqtt" && scheme != "mqtts" && scheme != "modbus")
    return "link=" + url + ": expected mqtt://HOST[:PORT]/PREFIX, mqtts://... or modbus://HOST[:PORT][/UNIT]";
  try {
    CheckLinkUrl(url);  // what a run on it would refuse
  } catch (const std::exception& e) {
    return "link=" + url + ": " + e.what();
  }
  return {};
}

// One machine line (not blank, no comment); `m.error` says what is wrong with it.
void Parse(const std::vector<std::string>& words, MachineLine& m) {
  // Needs at least one word; the caller skips blank lines before this.
  m.name = words[0];
  if (m.name.empty() || m.name.size() > kMaxName || m.name.front() == ' ' || m.name.back() == ' ' ||
      m.name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-. ") !=
          std::string::npos ||
      m.name == "." || m.name == "..") {
    m.error =
        "a machine's name is 1 to 32 letters, digits, blanks, '_', '-' or '.' (in double quotes when it "
        "has blanks): \"" +
        m.name + "\"";
    return;
  }
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    const auto eq = word.find('=');
    // Splits at the first '=', so later ones stay in the value, as a URL may need. A word without
    // '=' gets an empty value, which no key accepts.
    const std::string key = word.substr(0, eq), value = eq == std::string::npos ? "" : word.substr(eq + 1);
    // Nine digits at most: 999999999 fits in 32 bits, so neither the conversion nor the cast can
    // overflow.
    if (key == "seed" && !value.empty() && value.size() <= 9 &&
        value.find_first_not_of("0123456789") == std::string::npos) {
      m.seed = static_cast<uint32_t>(std::stoul(value));
    } else if (key == "language" && (value == "de" || value == "en" || value == "ar")) {
      m.language = value;
    } else if (key == "resolution" && (value == "1280" || value == "1024" || value == "800")) {
      m.resolution = std::stoi(value);
    } else if (key == "link" && !value.empty()) {
      m.error = LinkError(value);
      if (!m.error.empty()) return;
      // Stored only after the check, so a refused URL is found in the error and not in the link.
      m.link = value;
    } else {
      m.error =
          "expected seed=N (0 to 999999999), language=de|en|ar, resolution=1280|1024|800 or link=URL, not " +
          word;
      return;
    }
  }
}

}  // namespace

bool MachinesFile::ok() const {
  if (!error.empty()) return false;
  for (const MachineLine& m : machines)
    if (!m.error.empty()) return false;
  return true;
}

MachinesFile ReadMachinesFile(const std::filesystem::path& file) {
  MachinesFile out;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    out.error = "cannot read the machines file " + file.string() + ": it is no regular file";
    return out;
  }
  if (std::filesystem::file_size(file, ec) > kMaxMachinesFileBytes) {
    out.error = file.string() + ": larger than 1 MiB";
    return out;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    out.error = "cannot read the machines file " + file.string();
    return out;
  }
  std::set<std::string> names;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    MachineLine m;
    m.line = number;
    m.seed = static_cast<uint32_t>(out.machines.size() + 1);
    std::vector<std::string> words;
    if (line.size() > kMaxLine) {
      m.error = "the line is longer than 1024 characters";
    } else if (!Words(line, words)) {
      m.error = "a name in double quotes has no closing quote";
    } else if (words.empty() || line[line.find_first_not_of(" \t")] == '#') {
      continue;  // blank, or a comment
    } else {
      Parse(words, m);
      // Only a line without errors claims its name, so a refused line does not make a later good
      // one a duplicate.
      if (m.error.empty() && !names.insert(m.name).second)
        m.error = "the machine \"" + m.name + "\" is listed twice";
    }
    out.machines.push_back(std::move(m));
    // Tested after adding, so exactly kMaxMachines are accepted; the one too many is taken off
    // again and reading ends.
    if (out.machines.size() > kMaxMachines) {
      out.error = file.string() + ":" + std::to_string(number) + ": more than " +
                  std::to_string(kMaxMachines) + " machines";
      out.machines.pop_back();
      return out;
    }
  }
  // Refused lines are in the list as well, so this means the file held nothing but blanks and
  // comments.
  if (out.machines.empty()) out.error = file.string() + ": no machines listed";
  return out;
}

std::string Located(const std::filesystem::path& file, const MachineLine& m) {
  return file.string() + ":" + std::to_string(m.line) + ": " + m.error;
}

}  // namespace q42::link
