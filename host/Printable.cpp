#include "host/Printable.h"

#include <algorithm>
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
// Stops before the piece that would take the result past `limit` bytes and
// says so in `cut`, so an escape or a UTF-8 letter is never cut in two.
std::string Escaped(std::string_view text, bool quotes, size_t limit, bool& cut) {
  std::string out;
  out.reserve(std::min(text.size(), limit));
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char piece[5] = {static_cast<char>(c), 0, 0, 0, 0};
    std::string_view shown(piece, 1);
    size_t taken = 1;
    if (c == '\n') {
      shown = "\\n";
    } else if (c == '\t') {
      shown = "\\t";
    } else if (quotes && (c == '\\' || c == '"')) {
      piece[0] = '\\';
      piece[1] = static_cast<char>(c);
      shown = std::string_view(piece, 2);
    } else if (c >= 0x20 && c < 0x7f) {
      // as it is
    } else if (const size_t n = c >= 0x80 ? Utf8Length(text, i) : 0; n > 0) {
      shown = text.substr(i, n);
      taken = n;
    } else {
      std::snprintf(piece, sizeof piece, "\\x%02x", c);
      shown = std::string_view(piece, 4);
    }
    if (out.size() + shown.size() > limit) {
      cut = true;
      return out;
    }
    out += shown;
    i += taken;
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text) {
  bool cut = false;
  return Escaped(text, true, std::string::npos, cut);
}

std::string PrintableShort(std::string_view text, size_t most) {
  bool cut = false;
  std::string out = Escaped(text, false, most, cut);
  if (!cut) return out;
  // Room for the "..." that says it was cut.
  return Escaped(text, false, most > 3 ? most - 3 : 0, cut) + "...";
}

}  // namespace q42::host
