// What each fuzzer does with one input, and the properties it holds the code
// to. Shared by the libFuzzer targets (fuzz/*_fuzz.cpp) and by the test that
// replays the inputs they once found (tests/fuzz_regressions_test.cpp): a
// broken property throws Broken, which the fuzzer lets crash and the test reports.
#pragma once

#include <locale.h>
#include <stdlib.h>

#include <QImage>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/AlarmConfig.h"
#include "app/Script.h"
#include "host/JsonDepth.h"
#include "host/PictureCache.h"
#include "host/Profile.h"
#include "link/LinkFile.h"
#include "link/Payload.h"
#include "platform/Fault.h"
#include "platform/Variant.h"
#include "web/FrameGate.h"

namespace q42::fuzz {

struct Broken : std::logic_error {
  using std::logic_error::logic_error;
};

inline void Hold(bool property, const std::string& what) {
  if (!property) throw Broken(what);
}

inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

inline uint32_t CodePoints(std::string_view s) {
  uint32_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) >> 6) != 2;
  return n;
}

// ---------------------------------------------------------------- profile

// Input: a section line, an entry line, a buffer size line, then the INI file.
inline void Profile(std::string_view input, const std::filesystem::path& scratch) {
  auto line = [&input] {
    const size_t eol = input.find('\n');
    std::string first(input.substr(0, eol));
    input = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
    return first;
  };
  const std::string section = line(), entry = line(), sizeText = line();
  uint32_t size = 0;
  for (char c : sizeText.substr(0, 4))
    if (c >= '0' && c <= '9') size = size * 10 + static_cast<uint32_t>(c - '0');
  const std::filesystem::path file = scratch / "fuzz.ini";
  WriteFile(file, input);

  std::string buffer;
  const uint32_t n = host::ProfileString(section, entry, "Vorgabe  ", buffer, size, file);
  Hold(ValidUtf8(buffer), "the text read is no UTF-8");
  Hold(n == CodePoints(buffer), "the count is not the text's length");
  Hold(size == 0 ? n == 0 : n <= size - 1, "more read than the buffer holds");

  // The whole value, and whether there is one at all (two defaults tell).
  std::string whole, other;
  host::ProfileString(section, entry, "A", whole, 1u << 20, file);
  host::ProfileString(section, entry, "B", other, 1u << 20, file);
  const bool missing = whole == "A" && other == "B";
  Hold(missing || whole == other, "the value depends on the default");
  if (!missing) {
    // The short read is the whole value cut to whole characters.
    Hold(whole.compare(0, buffer.size(), buffer) == 0, "the short read is no prefix of the value");
    Hold(size == 0 || n == std::min(size - 1, CodePoints(whole)), "the short read was cut short wrongly");
  }

  // The number is the value's sign and leading digits, modulo 2^32.
  const uint32_t number = host::ProfileInt(section, entry, 4711, file);
  uint32_t expected = 4711;
  if (!missing && !whole.empty()) {
    size_t i = (whole[0] == '+' || whole[0] == '-') ? 1 : 0;
    uint32_t v = 0;
    for (; i < whole.size() && whole[i] >= '0' && whole[i] <= '9'; ++i)
      v = v * 10u + uint32_t(whole[i] - '0');
    expected = whole[0] == '-' ? 0u - v : v;
  }
  Hold(number == expected, "the number is not the value's leading digits");

  // Each line is a header, an entry or unread, never two; blank lines and comments are none.
  std::vector<host::ProfileLine> unread;
  if (const auto lines = host::ProfileLines(file, &unread)) {
    std::set<int> seen;
    for (const auto& l : *lines) Hold(seen.insert(l.line).second, "a line read twice");
    for (const auto& l : unread) {
      Hold(seen.insert(l.line).second, "an unread line is also read");
      Hold(!l.value.empty() && l.value.front() != ';', "a blank line or a comment counted as unread");
    }
  }
}

// ---------------------------------------------------------------- pictures

// Input: a file, loaded once named .bmp and once .gif (the content decides the format).
inline void Picture(std::string_view input, const std::filesystem::path& scratch) {
  for (const char* name : {"fuzz.bmp", "fuzz.gif"}) {
    const std::filesystem::path file = scratch / name;
    WriteFile(file, input);
    host::PictureCache cache;
    std::shared_ptr<const QImage> image;
    try {
      image = cache.Load(file);
    } catch (const Fault& f) {
      Hold(f.number == kInvalidPicture || f.number == kOutOfMemory,
           "unexpected failure " + std::to_string(f.number));
      Hold(f.source == "PictureLoader", "failure from " + f.source);
      continue;
    }
    Hold(image && !image->isNull(), "a null picture");
    Hold(image->width() > 0 && image->height() > 0 && image->width() <= 8192 && image->height() <= 8192,
         "a picture outside the size limits");
    // Premultiplied, or opaque 32-bit for a bitmap that has no alpha.
    Hold(image->format() == QImage::Format_ARGB32_Premultiplied || image->format() == QImage::Format_RGB32,
         "a picture in the wrong format");
    Hold(cache.Load(file) == image, "a second load decoded again");
  }
}

// ---------------------------------------------------------------- scripts

// Input: a scenario script.
inline void Script(std::string_view input) {
  app::Script script;
  try {
    script = app::ParseScript(input, "fuzz.scn");
  } catch (const app::ScriptError& e) {
    Hold(std::string_view(e.what()).substr(0, 9) == "fuzz.scn:", "a script error without file and line");
    return;
  }
  for (const app::Command& c : script.commands) {
    Hold(!c.name.empty(), "a command without a name");
    for (const Variant& v : c.values) {
      const nlohmann::ordered_json j = app::ValueToJson(v);
      Hold(app::JsonMatches(j, j), "a value that does not match itself");
      app::JsonText(j);
    }
    if (c.name == "expect") nlohmann::ordered_json::json_pointer pointer(c.words.at(0));
  }
  // Tokens as written read back as the same tokens.
  size_t start = 0;
  while (start <= input.size()) {
    const size_t eol = input.find('\n', start);
    const std::string_view line = input.substr(start, eol == std::string_view::npos ? eol : eol - start);
    start = eol == std::string_view::npos ? input.size() + 1 : eol + 1;
    std::vector<app::Token> tokens;
    try {
      tokens = app::SplitLine(line);
    } catch (const app::SyntaxError&) {
      continue;
    }
    std::string again;
    for (const app::Token& t : tokens) again += t.written + " ";
    const std::vector<app::Token> reread = app::SplitLine(again);
    Hold(reread.size() == tokens.size(), "tokens as written split differently");
    for (size_t i = 0; i < tokens.size(); ++i)
      Hold(reread[i].text == tokens[i].text && reread[i].quoted == tokens[i].quoted,
           "a token reads back changed");
  }
}

// ---------------------------------------------------------------- variants

// Reads values off the input, front to back; past the end, zeros.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  uint8_t Byte() { return pos_ < in_.size() ? static_cast<uint8_t>(in_[pos_++]) : 0; }
  template <class T>
  T Raw() {
    unsigned char b[sizeof(T)];
    for (auto& x : b) x = Byte();
    T v;
    std::memcpy(&v, b, sizeof v);
    return v;
  }
  std::string Text() {
    const size_t n = Byte() % 24;
    std::string s(in_.substr(std::min(pos_, in_.size()), n));
    pos_ += n;
    return s;
  }

 private:
  std::string_view in_;
  size_t pos_ = 0;
};

inline Variant AnyValue(Reader& r) {
  switch (r.Byte() % 10) {
    case 0: return Variant();
    case 1: return Variant::Null();
    case 2: return Variant::Bool(r.Byte() & 1);
    case 3: return Variant::Byte(r.Byte());
    case 4: return Variant::Int(r.Raw<int16_t>());
    case 5: return Variant::Long(r.Raw<int32_t>());
    case 6: return Variant::Single(r.Raw<float>());
    case 7: return Variant::Double(r.Raw<double>());
    case 8: return Variant::Date(r.Raw<double>());
    default: return Variant::Text(r.Text());
  }
}

// The same kind and value; NaN is itself here.
inline bool Same(const Variant& a, const Variant& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Variant::Kind::Single:
    case Variant::Kind::Double:
    case Variant::Kind::Date: {
      const double x = a.real(), y = b.real();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    default: return a == b;
  }
}

template <class F>
auto Attempt(F f) -> std::pair<bool, decltype(f())> {
  try {
    return {true, f()};
  } catch (const Fault& fault) {
    Hold(fault.number == kOverflow || fault.number == kTypeMismatch || fault.number == kInvalidUseOfNull,
         "unexpected failure " + std::to_string(fault.number));
    return {false, {}};
  }
}

inline bool Whole(const Variant& v) {
  using K = Variant::Kind;
  return v.kind() == K::Empty || v.kind() == K::Boolean || v.kind() == K::Byte || v.kind() == K::Integer ||
         v.kind() == K::Long;
}

// What a numeric text may look like around its blanks: a decimal number with
// an optional sign, point and exponent, or &H / &O and digits of that base.
inline bool NumberSyntax(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  auto digits = [&s](const char* set) {
    size_t n = 0;
    while (!s.empty() && std::strchr(set, s.front()) && s.front()) s.remove_prefix(1), ++n;
    return n;
  };
  if (s.size() > 2 && s[0] == '&' && std::strchr("HhOo", s[1])) {
    const bool hex = s[1] == 'H' || s[1] == 'h';
    s.remove_prefix(2);
    return digits(hex ? "0123456789abcdefABCDEF" : "01234567") > 0 && s.empty();
  }
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  size_t n = digits("0123456789");
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    n += digits("0123456789");
  }
  if (n == 0) return false;
  if (!s.empty() && (s[0] == 'e' || s[0] == 'E')) {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (digits("0123456789") == 0) return false;
  }
  return s.empty();
}

// Input: bytes that make two values (kind, then payload) and a text.
inline void Variants(std::string_view input) {
  Reader r(input);
  const Variant a = AnyValue(r), b = AnyValue(r);
  const std::string text = r.Text();

  for (const Variant& v : {a, b}) {
    const auto s = Attempt([&] { return CStr(v); });
    const auto d = Attempt([&] { return CDbl(v); });
    const auto i = Attempt([&] { return CInt(v); });
    const auto l = Attempt([&] { return CLng(v); });
    const auto y = Attempt([&] { return CByte(v); });
    const auto t = Attempt([&] { return CBool(v); });
    const auto f = Attempt([&] { return CSng(v); });
    Hold(!i.first || (l.first && l.second == i.second), "CInt holds but CLng differs");
    Hold(!y.first || (i.first && i.second == y.second), "CByte holds but CInt differs");
    Hold(!(d.first && t.first) || t.second == (d.second != 0), "CBool is not 'non-zero'");
    Hold(!l.first || (d.first && std::fabs(d.second - l.second) <= 0.5),
         "CLng is not the nearest whole number");
    Hold(!d.first || !std::isfinite(d.second) || !f.first || std::isfinite(f.second) ||
             std::fabs(d.second) > 3.4028234663852886e38,
         "CSng made a finite number infinite");
    // Text reads back as the same number in the value's own precision.
    if (s.first && (v.kind() == Variant::Kind::Double || v.kind() == Variant::Kind::Single) &&
        std::isfinite(v.real())) {
      const auto back = Attempt([&] { return ParseNumber(s.second); });
      // The largest Doubles round up past the range at 15 digits, and their text overflows.
      const bool top = v.kind() == Variant::Kind::Double && std::fabs(v.real()) >= 1.797693134862315e308;
      Hold(back.first || top, "CStr gave '" + s.second + "', which is no number");
      if (back.first && v.kind() == Variant::Kind::Double) {
        // 15 significant digits: within half a unit of the 15th (and the read-back's own
        // rounding, a unit in its last place), and the text of what it reads back as is the same text.
        Hold(std::fabs(back.second - v.real()) <=
                 5.000001e-15 * std::fabs(v.real()) + 2.3e-16 * std::fabs(back.second) + 4.95e-324,
             "CStr gave '" + s.second + "', which is not the value to 15 digits");
        Hold(std::isfinite(back.second) && CStr(Variant::Double(back.second)) == s.second,
             "CStr gave '" + s.second + "', which reads back as another text");
      } else if (back.first) {
        Hold(static_cast<float>(back.second) == static_cast<float>(v.real()),
             "CStr gave '" + s.second + "', which reads back differently");
      }
    }
    if (s.first) Hold(ValidUtf8(s.second) || v.kind() == Variant::Kind::String, "CStr gave no UTF-8");
  }

  // Multiplying: both orders alike; whole numbers exact and whole while they fit a Long.
  const auto ab = Attempt([&] { return Multiply(a, b); });
  const auto ba = Attempt([&] { return Multiply(b, a); });
  Hold(ab.first == ba.first && (!ab.first || Same(ab.second, ba.second)), "a * b is not b * a");
  if (ab.first && Whole(a) && Whole(b)) {
    const int64_t exact = int64_t{CLng(a)} * int64_t{CLng(b)};
    const bool fits = exact >= INT32_MIN && exact <= INT32_MAX;
    Hold(fits == Whole(ab.second), "a product of whole numbers changed kind wrongly");
    Hold(CDbl(ab.second) == static_cast<double>(exact), "a product of whole numbers is not exact");
  }
  if (ab.first) Attempt([&] { return CStr(ab.second); });

  // A numeric text with blanks around it is the same number.
  const auto n = Attempt([&] { return ParseNumber(text); });
  Hold(!n.first || NumberSyntax(text), "'" + text + "' read as a number");
  // A decimal number reads as the C library reads it in the C locale, and
  // fails only where that is too large for a Double.
  if (NumberSyntax(text) && text.find('&') == std::string::npos) {
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    const double c = ::strtod_l(text.c_str(), nullptr, cLocale);
    if (std::isinf(c)) {
      try {
        ParseNumber(text);
        Hold(false, "'" + text + "' is too large, and read");
      } catch (const Fault& f) {
        Hold(f.number == kOverflow, "'" + text + "' is too large, but failed otherwise");
      }
    } else {
      Hold(n.first && n.second == c, "the decimal number '" + text + "' read wrongly");
    }
  }
  if (n.first && !std::isnan(n.second)) {
    const auto padded = Attempt([&] { return ParseNumber(" " + text + "\t"); });
    Hold(padded.first && padded.second == n.second, "blanks around a number changed it");
  }
}

// ---------------------------------------------------------------- json

// How deeply a parsed value nests (a scalar is 0); only called on values
// within the fuzzer's input length.
inline int Depth(const nlohmann::json& j) {
  int deepest = 0;
  if (j.is_structured()) {
    for (const auto& child : j) deepest = std::max(deepest, Depth(child));
    return deepest + 1;
  }
  return 0;
}

// Input: JSON text, as a link file and as a payload. The depth bound agrees
// with the parser's own view of the nesting, and nothing but the loader's
// error (naming the file) ever leaves a loader.
inline void Json(std::string_view input) {
  const size_t tooDeep = host::FirstTooDeep(input);
  const nlohmann::json parsed = nlohmann::json::parse(input, nullptr, false);
  // The parser stops at a NUL byte and takes what came before it; the bound looks at every byte.
  if (!parsed.is_discarded() && input.find('\0') == std::string_view::npos) {
    Hold((tooDeep == std::string_view::npos) == (Depth(parsed) <= host::kMaxJsonDepth),
         "the depth bound disagrees with the parsed nesting");
  }
  try {
    link::ParseLinkFile(input, "Link.json");
  } catch (const link::LinkError& e) {
    Hold(std::string_view(e.what()).rfind("Link.json", 0) == 0, "a link file error without the file's name");
  }
  const link::Decoded d = link::DecodePayload(input, Variant::Kind::Long);
  Hold(d.value.has_value() || !d.error.empty(), "a payload refused without a reason");
}

// An Alarms.json: never throws; every error names the file; whatever the file
// says, every warning keeps a priority, help number and text key in range.
inline void AlarmsFile(std::string_view input) {
  const q42::alarms::LoadedConfig c = q42::alarms::ParseConfig(std::string(input));
  for (const q42::alarms::ConfigError& e : c.errors)
    Hold(e.Text().rfind("Alarms.json", 0) == 0 && e.Text().size() < 400,
         "an error that names no file or runs long");
  for (int n = 1; n <= q42::alarms::kWarnings; ++n) {
    const q42::alarms::AlarmSpec& s = c.config.Spec(n);
    Hold(s.priority >= q42::alarms::kMostUrgent && s.priority <= q42::alarms::kLeastUrgent,
         "priority out of range");
    Hold(s.help >= 1 && s.help <= q42::alarms::kMaxHelp, "help number out of range");
    Hold(!s.textKey.empty() && s.textKey.size() <= 200, "text key empty or too long");
  }
}

// Input: a cut width, then what a WebSocket's client sends (opening request, frames). The
// head ends within the bytes; the gate lets a beginning of the stream go on, the same
// however the stream is cut, holds back no more than a frame's header while it passes,
// and stops at the header of a frame that came unmasked.
inline void Frames(std::string_view input) {
  if (input.empty()) return;
  const size_t step = 1 + static_cast<unsigned char>(input[0]) % 17;
  const std::string_view stream = input.substr(1);
  const size_t head = web::RequestHeadLength(stream);
  Hold(head <= stream.size(), "a head longer than the bytes");
  (void)web::AsksForWebSocket(stream.substr(0, head));
  web::FrameGate whole;
  std::string all;
  const bool good = whole.Feed(stream, all);
  Hold(stream.substr(0, all.size()) == all, "what went on is not the stream's beginning");
  if (good) Hold(stream.size() - all.size() <= 13, "more than a header held back");
  if (!good)
    Hold(all.size() + 1 < stream.size() && (static_cast<unsigned char>(stream[all.size() + 1]) & 0x80) == 0,
         "stopped at a masked frame");
  web::FrameGate cut;
  std::string some;
  bool cutGood = true;
  for (size_t at = 0; at < stream.size(); at += step) cutGood = cut.Feed(stream.substr(at, step), some);
  Hold(some == all && cutGood == good, "a cut changed what went on");
}

}  // namespace q42::fuzz
