// The value HMI variables deliver, with the conversion rules of the runtime:
// to Boolean any non-zero number is True; to a whole number, round half to
// even; to text, plain decimal. Out of range or unconvertible throws a Fault
// (6 overflow, 13 type mismatch, 94 invalid use of null).
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <variant>

namespace q42 {

class Variant {
 public:
  enum class Kind : uint8_t { Empty, Null, Boolean, Byte, Integer, Long, Single, Double, String, Date };

  Variant() noexcept : number_{} {}  // Empty
  // Copies and moves of a number copy its bits without looking further: a
  // variable's value is copied at every read the control makes.
  Variant(const Variant& o) : kind_(o.kind_) {
    if (o.kind_ == Kind::String) {
      new (&text_) std::string(o.text_);
    } else {
      number_ = o.number_;
    }
  }
  Variant(Variant&& o) noexcept : kind_(o.kind_) {
    if (o.kind_ == Kind::String) {
      new (&text_) std::string(std::move(o.text_));
    } else {
      number_ = o.number_;
    }
  }
  Variant& operator=(const Variant& o) {
    if (kind_ != Kind::String && o.kind_ != Kind::String) {
      kind_ = o.kind_;
      number_ = o.number_;
      return *this;
    }
    return AssignText(o);
  }
  Variant& operator=(Variant&& o) noexcept {
    if (this == &o) return *this;
    if (kind_ == Kind::String) text_.~basic_string();
    kind_ = o.kind_;
    if (o.kind_ == Kind::String) {
      new (&text_) std::string(std::move(o.text_));
    } else {
      number_ = o.number_;
    }
    return *this;
  }
  ~Variant() {
    if (kind_ == Kind::String) text_.~basic_string();
  }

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

  // Raw access; only valid for the matching kind (std::bad_variant_access otherwise).
  int32_t whole() const {  // Boolean, Byte, Integer, Long
    if (!IsWhole()) throw std::bad_variant_access();
    return number_.whole;
  }
  double real() const {  // Single, Double, Date
    if (!IsReal()) throw std::bad_variant_access();
    return number_.real;
  }
  const std::string& text() const {
    if (kind_ != Kind::String) throw std::bad_variant_access();
    return text_;
  }

  // Same kind and same value: what the variable store calls "unchanged".
  bool operator==(const Variant& o) const {
    if (kind_ != o.kind_) return false;
    if (IsWhole()) return number_.whole == o.number_.whole;
    if (IsReal()) return number_.real == o.number_.real;
    if (kind_ == Kind::String) return text_ == o.text_;
    return true;  // Empty, Null
  }

  static const char* KindName(Kind k);

 private:
  bool IsWhole() const {
    return kind_ == Kind::Boolean || kind_ == Kind::Byte || kind_ == Kind::Integer || kind_ == Kind::Long;
  }
  bool IsReal() const { return kind_ == Kind::Single || kind_ == Kind::Double || kind_ == Kind::Date; }
  Variant& AssignText(const Variant& o);  // either side is a String

  // A whole number (Boolean as -1 / 0), a real one, or the text of a String.
  union Number {
    int32_t whole;
    double real;
  };
  Kind kind_ = Kind::Empty;
  union {
    Number number_;
    std::string text_;
  };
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
