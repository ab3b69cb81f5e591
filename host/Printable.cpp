#include "host/Printable.h"

#include <cstdio>

namespace q42::host {

namespace {

// The length of the UTF-8 sequence starting at `at`, 0 when it is none.
size_t Utf8Length(std::string_view s, size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[at + k]) >> 6) != 2) return 0;
  // C1 controls (U+0080 to U+009F) steer terminals too.
  if (n == 2 && c == 0xc2 && static_cast<unsigned char>(s[at + 1]) < 0xa0) return 0;
  return n;
}

// `quotes`: backslashes and double quotes escaped too, for text shown inside quotes.
std::string Escaped(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (quotes && (c == '\\' || c == '"')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else if (const size_t n = c >= 0x80 ? Utf8Length(text, i) : 0; n > 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    }
    ++i;
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text) {
  return Escaped(text, true);
}

std::string PrintableShort(std::string_view text, size_t most) {
  if (text.size() <= most) return Escaped(text, false);
  return Escaped(text.substr(0, most > 3 ? most - 3 : 0), false) + "...";
}

}  // namespace q42::host
