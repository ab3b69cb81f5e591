#include "services/MService.h"

namespace q42 {

namespace {

// The blank default makes a missing entry come back empty: the profile
// function drops a default's trailing blanks.
const std::string kBlankDefault(255, ' ');
constexpr uint32_t kBufferSize = 255;

// The profile function counts characters, and the buffer holds UTF-8: keep
// the first `count` characters. A byte that starts no valid sequence counts
// as one character, so a cut never lands inside a character.
size_t Utf8PrefixBytes(const std::string& s, uint32_t count) {
  size_t i = 0;
  for (uint32_t chars = 0; i < s.size() && chars < count; ++chars) {
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t len = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 1;
    size_t k = 1;
    while (k < len && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
    i += k < len ? 1 : len;  // a broken sequence: its lead byte alone
  }
  return i;
}

void NotFound(Module& m, const std::string& file, const std::string& section, const std::string& entry) {
  m.toolkit.MessageBox("File '" + file + "' or Section [" + section + "] or Entry '" + entry + "' not found");
}

// Opening steps of the text readers: resolve, then read into the buffer.
// One step, as in the original: a failing resolution skips the read.
void ReadText(Procedure& p, Module& m, const std::string& section, const std::string& entry,
              const std::string& file, bool resolve, int16_t& n, std::string& text) {
  p.Step([&] {
    std::string path = resolve ? m.Screens().ResolveProjectPath(file) : file;
    std::string buffer;
    uint32_t count =
        m.toolkit.GetPrivateProfileString(section, entry, kBlankDefault, buffer, kBufferSize, path);
    if (count > kBufferSize - 1) count = kBufferSize - 1;
    buffer.resize(Utf8PrefixBytes(buffer, count));  // a host may hand back characters past the count
    text = std::move(buffer);
    n = static_cast<int16_t>(count);
  });
}

}  // namespace

int16_t LoadIniInteger(Module& m, const std::string& section, const std::string& entry,
                       const std::string& file, bool resolve, bool showMessage) noexcept {
  Procedure p(m, "LoadIniInteger");
  int16_t n = 0;
  p.Step([&] {
    std::string path = resolve ? m.Screens().ResolveProjectPath(file) : file;
    uint32_t raw = m.toolkit.GetPrivateProfileInt(section, entry, -1, path);
    n = static_cast<int16_t>(static_cast<uint16_t>(raw & 0xFFFFu));
  });
  if (n == -1 && showMessage) p.Step([&] { NotFound(m, file, section, entry); });
  return n;
}

std::string LoadIniString(Module& m, const std::string& section, const std::string& entry,
                          const std::string& file, bool resolve, bool showMessage) noexcept {
  Procedure p(m, "LoadIniString");
  int16_t n = 0;
  std::string text;
  ReadText(p, m, section, entry, file, resolve, n, text);
  if (n == 0 && showMessage) p.Step([&] { NotFound(m, file, section, entry); });
  return n == 0 ? std::string() : text;
}

bool LoadIniBoolean(Module& m, const std::string& section, const std::string& entry, const std::string& file,
                    bool resolve, bool showMessage) noexcept {
  Procedure p(m, "LoadIniBoolean");
  int16_t n = 0;
  std::string text;
  ReadText(p, m, section, entry, file, resolve, n, text);
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!((text == "TRUE" || text == "FALSE") && n != 0) && showMessage)
    p.Step([&] { NotFound(m, file, section, entry); });
  return text == "TRUE";
}

}  // namespace q42
