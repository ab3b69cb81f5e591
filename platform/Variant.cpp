/*
 * Builds variant values, converts them between Boolean, whole, real and text forms, and multiplies
 * them. Each factory sets a kind together with the union member that kind uses, and the destructor
 * and accessors rely on that pairing. Conversions read a whole number directly or go through
 * AsNumber, which hands text to ParseNumber; whole-number targets then pass the rounding and range
 * check of WholeInRange. Text output runs from CStr through FormatDouble or FormatSingle into
 * their shared FormatShortest. Failures leave through Raise, and no state is kept between calls.
 */
#include "platform/Variant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "platform/Fault.h"

namespace q42 {

Variant Variant::Null() {
  Variant v;
  v.kind_ = Kind::Null;
  return v;
}
Variant Variant::Bool(bool b) {
  Variant v;
  v.kind_ = Kind::Boolean;
  // True is -1, so a Boolean takes part in arithmetic and CInt as -1, not 1.
  v.number_.whole = b ? -1 : 0;
  return v;
}
Variant Variant::Byte(uint8_t x) {
  Variant v;
  v.kind_ = Kind::Byte;
  v.number_.whole = x;
  return v;
}
Variant Variant::Int(int16_t x) {
  Variant v;
  v.kind_ = Kind::Integer;
  v.number_.whole = x;
  return v;
}
Variant Variant::Long(int32_t x) {
  Variant v;
  v.kind_ = Kind::Long;
  v.number_.whole = x;
  return v;
}
Variant Variant::Single(float x) {
  Variant v;
  v.kind_ = Kind::Single;
  // Widening to double is exact, so CStr can narrow the value back to the same Single.
  v.number_.real = static_cast<double>(x);
  return v;
}
Variant Variant::Double(double x) {
  Variant v;
  v.kind_ = Kind::Double;
  v.number_.real = x;
  return v;
}
Variant Variant::Text(std::string x) {
  Variant v;
  // The string is built in place in the union, and kind_ says String only afterwards, because the
  // destructor destroys text_ on the strength of kind_ alone.
  new (&v.text_) std::string(std::move(x));
  v.kind_ = Kind::String;
  return v;
}
Variant Variant::Date(double days) {
  Variant v;
  v.kind_ = Kind::Date;
  v.number_.real = days;
  return v;
}

Variant& Variant::AssignText(const Variant& o) {
  if (this == &o) return *this;
  if (kind_ == Kind::String && o.kind_ == Kind::String) {
    // Both sides hold a live string, so plain string assignment can reuse the buffer already
    // there.
    text_ = o.text_;
    return *this;
  }
  Variant copy(o);  // may fail to allocate: this one is left as it was
  return *this = std::move(copy);
}

bool Variant::IsNumeric() const {
  return kind_ != Kind::Empty && kind_ != Kind::Null && kind_ != Kind::String;
}

const char* Variant::KindName(Kind k) {
  switch (k) {
    case Kind::Empty: return "Empty";
    case Kind::Null: return "Null";
    case Kind::Boolean: return "Boolean";
    case Kind::Byte: return "Byte";
    case Kind::Integer: return "Integer";
    case Kind::Long: return "Long";
    case Kind::Single: return "Single";
    case Kind::Double: return "Double";
    case Kind::String: return "String";
    case Kind::Date: return "Date";
  }
  return "?";
}

double RoundHalfEven(double d) {
  // 2.5 gives 2 and 3.5 gives 4; the result depends on the floating-point rounding mode being left
  // at its default.
  return std::nearbyint(d);
}  // default mode: to nearest, ties to even

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    // Folds ASCII letters only, so the comparison does not depend on the locale.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return i == a.size() && b[i] == 0;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Any numeric kind as a double; Empty 0; text parsed; Null fails.
double AsNumber(const Variant& v) {
  switch (v.kind()) {
    case Variant::Kind::Empty: return 0;
    case Variant::Kind::Null: Raise(kInvalidUseOfNull);
    case Variant::Kind::Boolean:
    case Variant::Kind::Byte:
    case Variant::Kind::Integer:
    case Variant::Kind::Long: return v.whole();
    case Variant::Kind::Single:
    case Variant::Kind::Double:
    case Variant::Kind::Date: return v.real();
    case Variant::Kind::String: {
      std::string t = Trim(v.text());
      // The words must be caught before ParseNumber, which would raise a type mismatch for them;
      // -1 matches how a Boolean True is stored.
      if (EqualsNoCase(t, "True")) return -1;
      if (EqualsNoCase(t, "False")) return 0;
      return ParseNumber(t);
    }
  }
  Raise(kTypeMismatch);
}

// Whether a decimal number outside the Double range is too small (it reads
// as 0) rather than too large: where its first significant digit stands.
bool TooSmall(std::string_view s) {
  const size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    size_t k = e + 1;
    const bool minus = k < s.size() && s[k] == '-';
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    // The cap keeps a very long exponent from overflowing int64_t and is still far beyond the
    // Double range.
    for (; k < s.size(); ++k) exponent = std::min<int64_t>(exponent * 10 + (s[k] - '0'), 1'000'000'000);
    if (minus) exponent = -exponent;
  }
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  const size_t digit = mantissa.find_first_of("123456789");
  if (digit == std::string_view::npos) return true;
  // Counts places from the decimal point to the first significant digit: "123.4" gives 3, "0.001"
  // gives -2. Adding the exponent tells the direction: "1e400" gives 401, too large, and "1e-400"
  // gives -399, too small.
  const int64_t magnitude =
      digit < point ? static_cast<int64_t>(point - digit) : -static_cast<int64_t>(digit - point - 1);
  return magnitude + exponent <= 0;
}

template <class T>
T WholeInRange(const Variant& v, double lo, double hi) {
  // A whole number needs no rounding: only its range is checked (the status cycle converts several a run).
  switch (v.kind()) {
    case Variant::Kind::Boolean:
    case Variant::Kind::Byte:
    case Variant::Kind::Integer:
    case Variant::Kind::Long:
      if (v.whole() < lo || v.whole() > hi) Raise(kOverflow);
      return static_cast<T>(v.whole());
    default: break;
  }
  // Rounding comes before the range check: for an Integer 32767.4 becomes 32767 and passes, while
  // 32767.5 becomes 32768 and overflows.
  double d = RoundHalfEven(AsNumber(v));
  if (!(d >= lo && d <= hi)) Raise(kOverflow);  // NaN fails too
  return static_cast<T>(d);
}

}  // namespace

double ParseNumber(const std::string& text) {
  std::string t = Trim(text);
  if (t.empty()) Raise(kTypeMismatch);
  if (t.size() > 2 && t[0] == '&' && (t[1] == 'H' || t[1] == 'h' || t[1] == 'O' || t[1] == 'o')) {
    int base = (t[1] == 'H' || t[1] == 'h') ? 16 : 8;
    uint64_t value = 0;
    auto [p, ec] = std::from_chars(t.data() + 2, t.data() + t.size(), value, base);
    // The whole text must be consumed and fit 32 bits; "&H1G" and a nine-digit "&H100000000" are
    // both type mismatches, not overflows.
    if (ec != std::errc() || p != t.data() + t.size() || value > 0xFFFFFFFFull) Raise(kTypeMismatch);
    // Hex literals of up to 4 digits are 16-bit, longer ones 32-bit, both signed.
    if (t.size() - 2 <= (base == 16 ? 4u : 6u) && value <= 0xFFFF) return static_cast<int16_t>(value);
    // The digit count decides the sign: "&HFFFF" returned -1 above, but "&H0FFFF" has five digits
    // and gives 65535 here. "&HFFFFFFFF" gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  const bool negative = t[0] == '-';
  const size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  // The sign is taken off by hand because from_chars accepts no leading plus. Requiring a digit or
  // a point next also shuts out "inf", "nan" and a second sign as in "--5", which from_chars would
  // otherwise read.
  if (i >= t.size() || !((t[i] >= '0' && t[i] <= '9') || t[i] == '.')) Raise(kTypeMismatch);
  // from_chars, unlike strtod, reads no hexadecimal ("0x10") and does not take
  // the decimal sign from the C locale, which Qt sets from the environment.
  const char* first = t.data() + i;
  const char* last = t.data() + t.size();
  double d = 0;
  auto [end, ec] = std::from_chars(first, last, d, std::chars_format::general);
  // Stopping early means trailing characters, as in "12abc" or "1e", and the whole text is
  // refused.
  if (end != last || ec == std::errc::invalid_argument) Raise(kTypeMismatch);
  // from_chars reports too large and too small alike and leaves d unset, so TooSmall decides
  // between an overflow and 0.
  if (ec == std::errc::result_out_of_range) {
    if (!TooSmall(std::string_view(first, static_cast<size_t>(last - first)))) Raise(kOverflow);
    d = 0;
  }
  return negative ? -d : d;
}

namespace {

// Scientific digits (trailing zeros dropped here) and decimal exponent, formatted the way the
// runtime prints numbers: plain decimals in a sensible range, else d.dddE+XX.
std::string FormatShortest(const char* sci, bool isSingle) {
  std::string s(sci);
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.erase(0, 1);
  }
  size_t epos = s.find('e');
  if (epos == std::string::npos) return neg ? "-" + s : s;  // inf, nan: no digits to shorten
  int exp = std::atoi(s.c_str() + epos + 1);
  std::string digits;
  for (size_t i = 0; i < epos; ++i)
    if (s[i] != '.') digits += s[i];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The first exponent printed in scientific form: a Single 1234567 stays plain but 10000000
  // becomes "1E+07"; a Double changes over at 1E+15.
  int limit = isSingle ? 7 : 15;
  std::string out;
  // Small values stay plain down to exponent -5: 0.00001 prints as "0.00001", 0.000001 as "1E-06".
  if (exp >= limit || exp < -5) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char buf[16];
    std::snprintf(buf, sizeof buf, "E%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += buf;
  } else if (exp < 0) {
    // 0.05 has digits "5" and exponent -2, so one zero goes between the point and the digits.
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<int>(digits.size()) <= exp + 1) {
    // Puts back the zeros dropped above: 1200 has digits "12" and exponent 3, so two zeros are
    // added.
    out = digits + std::string(static_cast<size_t>(exp + 1) - digits.size(), '0');
  } else {
    // The point goes after exp + 1 digits: 12.5 has digits "125" and exponent 1.
    out = digits.substr(0, static_cast<size_t>(exp + 1)) + "." + digits.substr(static_cast<size_t>(exp + 1));
  }
  return neg ? "-" + out : out;
}

}  // namespace

std::string FormatDouble(double d) {
  // Catches negative zero too, which would otherwise print as "-0".
  if (d == 0) return "0";
  char buf[64];
  // 14 digits after the point plus the one before it make the 15 significant digits; one byte of
  // the buffer is held back for the terminator.
  auto r = std::to_chars(buf, buf + sizeof buf - 1, d, std::chars_format::scientific, 14);
  *r.ptr = 0;
  return FormatShortest(buf, false);
}

std::string FormatSingle(float f) {
  if (f == 0) return "0";
  char buf[64];
  // Passing the float itself, without a precision, gives the shortest form for a Single; 0.1
  // widened to double would show its extra digits.
  auto r = std::to_chars(buf, buf + sizeof buf - 1, f, std::chars_format::scientific);
  *r.ptr = 0;
  return FormatShortest(buf, true);
}

bool CBool(const Variant& v) {
  if (v.kind() == Variant::Kind::Boolean) return v.whole() != 0;
  return AsNumber(v) != 0;
}
uint8_t CByte(const Variant& v) {
  return WholeInRange<uint8_t>(v, 0, 255);
}
int16_t CInt(const Variant& v) {
  return WholeInRange<int16_t>(v, -32768, 32767);
}
int32_t CLng(const Variant& v) {
  return WholeInRange<int32_t>(v, -2147483648.0, 2147483647.0);
}
float CSng(const Variant& v) {
  double d = AsNumber(v);
  // Only a finite value beyond the Single range overflows; an infinity or NaN passes through as it
  // is.
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) Raise(kOverflow);
  return static_cast<float>(d);
}
double CDbl(const Variant& v) {
  return AsNumber(v);
}

std::string CStr(const Variant& v) {
  switch (v.kind()) {
    case Variant::Kind::Empty: return "";
    case Variant::Kind::Null: Raise(kInvalidUseOfNull);
    case Variant::Kind::Boolean: return v.whole() ? "True" : "False";
    case Variant::Kind::Byte:
    case Variant::Kind::Integer:
    case Variant::Kind::Long: return std::to_string(v.whole());
    // An infinity or a NaN has no decimal form: out of range, as in arithmetic.
    case Variant::Kind::Single:
      if (!std::isfinite(v.real())) Raise(kOverflow);
      return FormatSingle(static_cast<float>(v.real()));
    case Variant::Kind::Double:
    case Variant::Kind::Date:
      // A Date is written as its plain day number, so 1.5 days reads "1.5".
      if (!std::isfinite(v.real())) Raise(kOverflow);
      return FormatDouble(v.real());
    case Variant::Kind::String: return v.text();
  }
  Raise(kTypeMismatch);
}

Variant Multiply(const Variant& a, const Variant& b) {
  using K = Variant::Kind;
  // Must precede AsNumber, which raises for Null; Null times unreadable text is therefore Null,
  // not a type mismatch.
  if (a.IsNull() || b.IsNull()) return Variant::Null();
  // Rank of each operand: 1 Byte, 2 Integer, 3 Long, 4 Single, 5 Double.
  auto rank = [](const Variant& v) {
    switch (v.kind()) {
      case K::Byte: return 1;
      case K::Empty:
      case K::Boolean:
      case K::Integer: return 2;
      case K::Long: return 3;
      case K::Single: return 4;
      default: return 5;  // Double, Date, String (read as a number)
    }
  };
  int ra = rank(a), rb = rank(b);
  double x = AsNumber(a), y = AsNumber(b);
  int r = ra > rb ? ra : rb;
  // A Single holds whole numbers exactly only up to 16777216, too few for the Long range.
  if (r == 4 && (ra == 3 || rb == 3)) r = 5;  // Single with Long is Double
  if (r <= 3) {
    // Both operands fit 32 bits, so the 64-bit product cannot overflow.
    int64_t p = static_cast<int64_t>(x) * static_cast<int64_t>(y);
    // The result takes the first kind, from the operands' rank upward, that holds it: Byte 20 * 20
    // is 400 and becomes Integer, Integer 300 * 300 is 90000 and becomes Long.
    if (r == 1 && p >= 0 && p <= 255) return Variant::Byte(static_cast<uint8_t>(p));
    if (r <= 2 && p >= -32768 && p <= 32767) return Variant::Int(static_cast<int16_t>(p));
    if (p >= INT32_MIN && p <= INT32_MAX) return Variant::Long(static_cast<int32_t>(p));
    return Variant::Double(static_cast<double>(p));
  }
  if (r == 4) {
    float p = static_cast<float>(x) * static_cast<float>(y);
    // A product too large for Single falls through and is computed again as Double.
    if (std::isfinite(p)) return Variant::Single(p);
  }
  double p = x * y;
  // Overflow means the multiplication itself made the infinity; an operand already infinite passes
  // its result on.
  if (std::isinf(p) && std::isfinite(x) && std::isfinite(y)) Raise(kOverflow);
  return Variant::Double(p);
}

}  // namespace q42
