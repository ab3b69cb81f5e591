// The value HMI variables deliver, with the conversion rules of the runtime:
// to Boolean any non-zero number is True; to a whole number, round half to
// even; to text, plain decimal. Out of range or unconvertible throws a Fault
// (6 overflow, 13 type mismatch, 94 invalid use of null).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace q42 {

class Variant {
 public:
  enum class Kind : uint8_t { Empty, Null, Boolean, Byte, Integer, Long, Single, Double, String, Date };

  Variant() = default;  // Empty
  static Variant Null();
  static Variant Bool(bool b);  // stored as -1 / 0
  static Variant Byte(uint8_t v);
  static Variant Int(int16_t v);
  static Variant Long(int32_t v);
  static Variant Single(float v);
  static Variant Double(double v);
  static Variant Text(std::string v);
  static Variant Date(double days);  // days since 1899-12-30, fraction = time of day

  Kind kind() const { return kind_; }
  bool IsEmpty() const { return kind_ == Kind::Empty; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsNumeric() const;  // Boolean, Byte, Integer, Long, Single, Double, Date

  // Raw access; only valid for the matching kind.
  int32_t whole() const { return std::get<int32_t>(value_); }  // Boolean, Byte, Integer, Long
  double real() const { return std::get<double>(value_); }     // Single, Double, Date
  const std::string& text() const { return std::get<std::string>(value_); }

  // Same kind and same value: what the variable store calls "unchanged".
  bool operator==(const Variant& o) const { return kind_ == o.kind_ && value_ == o.value_; }

  static const char* KindName(Kind k);

 private:
  Kind kind_ = Kind::Empty;
  std::variant<std::monostate, int32_t, double, std::string> value_;
};

// Conversions by the variant rules.
bool CBool(const Variant& v);
uint8_t CByte(const Variant& v);
int16_t CInt(const Variant& v);
int32_t CLng(const Variant& v);
float CSng(const Variant& v);
double CDbl(const Variant& v);
std::string CStr(const Variant& v);

// The number a text stands for, blanks around it allowed ("12", " 12 ",
// "-1.5", "1e3", "&H10"); Fault 13 when it is no number.
double ParseNumber(const std::string& text);

// A Double's text: rounded to 15 significant digits, then the shortest form of
// that, so 0.1 * 3 reads "0.3" (its exact 17-digit form looks like a fault to an
// operator) and every value written with 15 digits or fewer shows as written.
std::string FormatDouble(double d);
// A Single's text: the shortest that reads back as the same Single.
std::string FormatSingle(float f);

// a * b in variant arithmetic: whole numbers stay whole and widen instead of
// overflowing, Empty counts as Integer 0, Null stays Null, text is read as a number.
Variant Multiply(const Variant& a, const Variant& b);

// Round half to even, as every whole-number conversion does.
double RoundHalfEven(double d);

}  // namespace q42
