/*
 * Edits an INI file by reading it whole into lines, changing those that matter and writing all of
 * them back through WriteFileAtomically. Both public functions work on the text, not on a parsed
 * model, so comments, order and unknown lines are kept. SectionOf and EntryOf classify a line, and
 * SameName decides whether a name matches.
 */
#include "app/IniEdit.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "app/AtomicFile.h"

namespace q42::app {

namespace {

struct Lines {
  std::vector<std::string> lines;
  std::string eol = "\n";  // kept as the file has it
};

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Folds ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 umlauts, must
// match exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A file that cannot be opened reads as no lines, which is how IniWrite comes to create one.
Lines Read(const std::filesystem::path& file) {
  Lines out;
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  // One CRLF anywhere makes Write end every line with CRLF, so mixed line ends become uniform.
  if (text.find("\r\n") != std::string::npos) out.eol = "\r\n";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.lines.push_back(std::move(line));
    // Steps past the newline, so "a\nb\n" gives two lines and no empty third. Write puts an end
    // after each line, also where the last one had none.
    start = end + 1;
  }
  return out;
}

void Write(const std::filesystem::path& file, const Lines& l) {
  std::string text;
  for (const auto& line : l.lines) text += line + l.eol;
  WriteFileAtomically(file, text);
}

// The section a header line opens, or nothing for other lines.
std::optional<std::string> SectionOf(const std::string& line) {
  const std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  const size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

// The entry a line sets, or nothing for comments and other lines.
std::optional<std::string> EntryOf(const std::string& line) {
  const std::string t = Trim(line);
  if (t.empty() || t.front() == ';') return std::nullopt;
  const size_t eq = t.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return Trim(t.substr(0, eq));
}

}  // namespace

void IniWrite(const std::filesystem::path& file, const std::string& section, const std::string& entry,
              const std::string& value) {
  Lines l = Read(file);
  const std::string line = entry + "=" + value;
  size_t i = 0;
  while (i < l.lines.size() && !(SectionOf(l.lines[i]) && SameName(*SectionOf(l.lines[i]), section))) ++i;
  if (i == l.lines.size()) {
    if (!l.lines.empty() && !Trim(l.lines.back()).empty()) l.lines.emplace_back();
    l.lines.push_back("[" + section + "]");
    l.lines.push_back(line);
    Write(file, l);
    return;
  }
  // Starts at the header, so an entry for an empty section goes right below it. Blank lines before
  // the next section stay behind the new entry: with [A], x=1, a blank and [B], lastContent is 1
  // and the entry is inserted at index 2.
  size_t lastContent = i;
  for (size_t j = i + 1; j < l.lines.size() && !SectionOf(l.lines[j]); ++j) {
    if (auto name = EntryOf(l.lines[j]); name && SameName(*name, entry)) {
      l.lines[j] = line;
      Write(file, l);
      return;
    }
    if (!Trim(l.lines[j]).empty()) lastContent = j;
  }
  l.lines.insert(l.lines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1), line);
  Write(file, l);
}

void IniRemove(const std::filesystem::path& file, const std::string& section, const std::string& entry) {
  Lines l = Read(file);
  std::vector<std::string> kept;
  bool inSection = false;
  for (const auto& line : l.lines) {
    // Set before the test below, so that with an empty entry the header goes together with its
    // lines.
    if (auto name = SectionOf(line)) inSection = SameName(*name, section);
    if (inSection) {
      if (entry.empty()) continue;
      if (auto name = EntryOf(line); name && SameName(*name, entry)) continue;
    }
    kept.push_back(line);
  }
  // Nothing matched: the file is not rewritten, nor created when it was missing.
  if (kept.size() == l.lines.size()) return;
  l.lines = std::move(kept);
  Write(file, l);
}

}  // namespace q42::app
