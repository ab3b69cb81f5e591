#include "host/TextTables.h"

#include <QString>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "host/ProjectPaths.h"
#include "platform/Fault.h"

namespace q42::host {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "Languages";
constexpr uintmax_t kMaxBytes = uintmax_t{16} << 20;  // far beyond any language's texts

// Through the project's path resolution, like every other project file: a
// link that leads outside the project is refused. Empty when refused.
fs::path InProject(const fs::path& project, const std::string& name) {
  try {
    return ResolveInProject(project, name);
  } catch (const Fault&) {
    return {};
  }
}

// A code names one file of the folder: no separators, no dots, nothing empty.
bool UsableCode(const std::string& code) {
  return !code.empty() && code.size() <= 64 && std::all_of(code.begin(), code.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && c != '/' && c != '\\' && c != '.' && c != ':';
  });
}

// Invalid UTF-8 in a table becomes U+FFFD, so every text handed out is valid.
std::string Utf8(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

}  // namespace

TextTable TextTable::Load(const fs::path& project, const std::string& code) {
  TextTable table;
  table.code_ = code;
  if (!UsableCode(code)) return table;
  const fs::path file = InProject(project, std::string(kFolder) + "\\" + code + ".txt");
  std::error_code ec;
  if (file.empty() || !fs::is_regular_file(file, ec)) return table;
  if (fs::file_size(file, ec) > kMaxBytes || ec) return table;
  std::ifstream in(file, std::ios::binary);
  if (!in) return table;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string_view text(bytes);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  while (!text.empty()) {
    size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      text.remove_prefix(end + (crlf ? 2 : 1));
    }
    if (line.empty() || line.front() == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0) continue;  // no key, or no text: not an entry
    std::string_view key = line.substr(0, tab);
    std::string_view value = line.substr(tab + 1);
    if (key.front() == '!') {  // a setting of the table, never a text key
      if (key == "!direction") {
        table.rtl_ = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()))
                         .trimmed()
                         .compare(QStringLiteral("rtl"), Qt::CaseInsensitive) == 0;
      }
      continue;
    }
    table.texts_.emplace(Utf8(key), Utf8(value));  // the first line of a key wins
  }
  return table;
}

std::string TextTable::Text(const std::string& key) const {
  auto it = texts_.find(key);
  return it == texts_.end() ? key : it->second;
}

bool TextTable::Has(const std::string& key) const {
  return texts_.count(key) != 0;
}

std::vector<std::string> TextTable::Languages(const fs::path& project) {
  std::vector<std::string> codes;
  std::error_code ec;
  const fs::path folder = InProject(project, kFolder);
  if (folder.empty()) return codes;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code fileEc;
    if (p.extension() != ".txt" || !fs::is_regular_file(p, fileEc)) continue;
    if (InProject(project, std::string(kFolder) + "\\" + p.filename().string()).empty()) continue;
    std::string code = p.stem().string();
    if (UsableCode(code)) codes.push_back(std::move(code));
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

}  // namespace q42::host
