// The variant rules every handler converts HMI values with.
#include "platform/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Fault.h"

namespace q42 {
namespace {

// The failure number of a conversion, or nullopt when it succeeded.
template <class F>
std::optional<int32_t> FailureOf(F&& f) {
  // Only a Fault becomes a return value. Another exception, such as std::bad_variant_access,
  // passes through and fails the calling test.
  try {
    f();
  } catch (const Fault& fault) {
    return fault.number;
  }
  return std::nullopt;
}

// The range is checked on the rounded value: 32767.4 rounds to 32767 and fits, 32767.5 rounds to
// 32768 and overflows, while -32768.5 goes to the even -32768 and still fits. Numeric text follows
// the same rounding, so "-7.5" gives -8. Empty converts to 0, but empty text is a type mismatch.
TEST(VariantTest, ToIntegerRoundsHalfToEvenAndChecksRange) {
  struct Case {
    Variant in;
    // Not looked at when `failure` is set; the failing rows just fill it with 0.
    int16_t want;
    std::optional<int32_t> failure;
  } cases[] = {
      {Variant::Double(0.5), 0, {}},
      {Variant::Double(1.5), 2, {}},
      {Variant::Double(2.5), 2, {}},
      {Variant::Double(-2.5), -2, {}},
      {Variant::Double(-0.5), 0, {}},
      {Variant::Double(3.5), 4, {}},
      {Variant::Double(32767.4), 32767, {}},
      {Variant::Double(32767.5), 0, kOverflow},
      {Variant::Double(-32768.5), -32768, {}},
      {Variant::Long(40000), 0, kOverflow},
      {Variant::Text("12"), 12, {}},
      {Variant::Text(" 12 "), 12, {}},
      {Variant::Text("-7.5"), -8, {}},
      {Variant::Text("&H7FFF"), 32767, {}},
      {Variant::Text("abc"), 0, kTypeMismatch},
      {Variant::Text(""), 0, kTypeMismatch},
      {Variant::Text("12abc"), 0, kTypeMismatch},
      {Variant(), 0, {}},
      {Variant::Null(), 0, kInvalidUseOfNull},
      {Variant::Bool(true), -1, {}},
      {Variant::Bool(false), 0, {}},
      {Variant::Single(2.5f), 2, {}},
      {Variant::Byte(255), 255, {}},
  };
  for (const Case& c : cases) {
    // text() is called for the String kind only, since on other kinds it throws.
    SCOPED_TRACE(Variant::KindName(c.in.kind()) + std::string(" ") +
                 (c.in.kind() == Variant::Kind::String ? c.in.text() : ""));
    // No row wants 99, so a target still holding it shows that nothing was assigned.
    int16_t target = 99;
    // The assignment sits inside the lambda, so a throw from CInt leaves before `target` is
    // written.
    auto failure = FailureOf([&] { target = CInt(c.in); });
    EXPECT_EQ(failure, c.failure);
    // A failing conversion leaves its target as it was.
    EXPECT_EQ(target, c.failure ? 99 : c.want);
  }
}

// Conversions check the range of the kind they convert to: 0 to 255 for a Byte, and up to
// 2147483647 for a Long, so 2147483648.0 is the first whole number that overflows.
TEST(VariantTest, ByteLongAndBooleanConversions) {
  EXPECT_EQ(CByte(Variant::Int(255)), 255);
  EXPECT_EQ(FailureOf([] { CByte(Variant::Int(256)); }), kOverflow);
  EXPECT_EQ(FailureOf([] { CByte(Variant::Int(-1)); }), kOverflow);
  EXPECT_EQ(FailureOf([] { CByte(Variant::Bool(true)); }), kOverflow);  // True is -1
  EXPECT_EQ(CLng(Variant::Double(2147483647.0)), 2147483647);
  EXPECT_EQ(FailureOf([] { CLng(Variant::Double(2147483648.0)); }), kOverflow);
  EXPECT_EQ(CLng(Variant::Int(-32768)), -32768);  // sign kept when widened

  EXPECT_TRUE(CBool(Variant::Int(-1)));
  // Any nonzero number is true; 0.1 is not rounded to 0 first, as CInt would do.
  EXPECT_TRUE(CBool(Variant::Double(0.1)));
  EXPECT_FALSE(CBool(Variant::Int(0)));
  EXPECT_FALSE(CBool(Variant()));
  // Text may be a truth word, here in either capitalisation, or a number; "yes" is neither and
  // mismatches.
  EXPECT_TRUE(CBool(Variant::Text("True")));
  EXPECT_FALSE(CBool(Variant::Text("false")));
  EXPECT_TRUE(CBool(Variant::Text("5")));
  EXPECT_EQ(FailureOf([] { CBool(Variant::Text("yes")); }), kTypeMismatch);
  EXPECT_EQ(FailureOf([] { CBool(Variant::Null()); }), kInvalidUseOfNull);
  EXPECT_EQ(Variant::Bool(true).whole(), -1);
}

TEST(VariantTest, TextIsPlainShortestDecimal) {
  struct Case {
    Variant in;
    const char* want;
  } cases[] = {
      {Variant::Int(0), "0"},
      {Variant::Long(123456), "123456"},
      {Variant::Int(-3), "-3"},
      {Variant::Single(0.1f), "0.1"},
      {Variant::Single(0.8f), "0.8"},
      {Variant::Double(0.1), "0.1"},
      {Variant::Double(37.5), "37.5"},
      {Variant::Double(25.0), "25"},
      {Variant::Double(-0.25), "-0.25"},
      {Variant::Double(1e20), "1E+20"},
      {Variant::Double(123456789012345.0), "123456789012345"},
      {Variant::Double(0.0001), "0.0001"},
      {Variant::Double(1.5e-7), "1.5E-07"},
      // A Double shows at most 15 significant digits: arithmetic noise past them is not shown,
      // and what was written with 15 digits or fewer shows as written.
      {Variant::Double(0.1 * 3), "0.3"},
      {Variant::Double(0.1 + 0.2), "0.3"},
      {Variant::Double(1.0 / 3), "0.333333333333333"},
      {Variant::Double(2.0 / 3), "0.666666666666667"},
      {Variant::Double(999999999999999.9), "1E+15"},
      {Variant::Double(0.123456789012345), "0.123456789012345"},
      {Variant::Double(-1234.56789012345), "-1234.56789012345"},
      {Variant::Double(1.7976931348623157e308), "1.79769313486232E+308"},
      {Variant::Double(4.9406564584124654e-324), "4.94065645841247E-324"},
      {Variant::Single(0.1f * 3), "0.3"},
      {Variant::Single(1.0f / 3), "0.33333334"},  // Singles: shortest round trip, as before
      {Variant::Bool(true), "True"},
      {Variant(), ""},
      {Variant::Text("abc"), "abc"},
  };
  // Large and small magnitudes switch to an exponent of at least two digits. The digits are
  // rounded before the form is chosen: 999999999999999.9 has 16 digits, rounds up at 15 and so
  // shows as 1E+15.
  for (const Case& c : cases) EXPECT_EQ(CStr(c.in), c.want);
  // Null has no text and fails, whereas Empty gives an empty string.
  EXPECT_EQ(FailureOf([] { CStr(Variant::Null()); }), kInvalidUseOfNull);
}

// The result kind follows the operands and grows when the product does not fit: 300 * 300 = 90000
// exceeds an Integer and becomes Long, 2 * 2000000000 exceeds a Long and becomes Double. Empty
// counts as an Integer 0, and numeric text multiplies as a Double.
TEST(VariantTest, MultiplyKeepsWholeNumbersWholeAndWidens) {
  struct Case {
    Variant a, b;
    Variant::Kind kind;
    const char* text;
  } cases[] = {
      {Variant::Int(2), Variant::Int(150), Variant::Kind::Integer, "300"},
      {Variant::Int(2), Variant::Double(12.5), Variant::Kind::Double, "25"},
      {Variant::Int(3), Variant::Double(12.5), Variant::Kind::Double, "37.5"},
      {Variant::Int(300), Variant::Int(300), Variant::Kind::Long, "90000"},
      {Variant::Int(2), Variant::Long(2000000000), Variant::Kind::Double, "4000000000"},
      {Variant::Byte(200), Variant::Byte(2), Variant::Kind::Integer, "400"},
      {Variant::Int(0), Variant::Int(77), Variant::Kind::Integer, "0"},
      {Variant::Int(5), Variant(), Variant::Kind::Integer, "0"},
      {Variant::Int(2), Variant::Text("21"), Variant::Kind::Double, "42"},
      {Variant::Int(2), Variant::Single(0.25f), Variant::Kind::Single, "0.5"},
      {Variant::Long(2), Variant::Single(0.25f), Variant::Kind::Double, "0.5"},
  };
  for (const Case& c : cases) {
    Variant r = Multiply(c.a, c.b);
    // The kind is checked apart from the text, because "25" reads the same for a Double and an
    // Integer.
    EXPECT_EQ(r.kind(), c.kind) << c.text;
    EXPECT_EQ(CStr(r), c.text);
  }
  // Null passes through a product instead of failing as it does in the conversions.
  EXPECT_TRUE(Multiply(Variant::Int(2), Variant::Null()).IsNull());
  EXPECT_EQ(FailureOf([] { Multiply(Variant::Int(2), Variant::Text("abc")); }), kTypeMismatch);
}

// Copies, moves and assignments between every pair of kinds keep the value, the
// kind and the source (a text long enough to live on the heap among them), and
// equality says "unchanged" only for the same kind and value.
TEST(VariantTest, CopiesMovesAndAssignmentsKeepKindAndValue) {
  const std::string longText(100, 'x');
  const std::vector<Variant> values = {
      Variant(),           Variant::Null(),         Variant::Bool(true),   Variant::Byte(7),
      Variant::Int(-2),    Variant::Long(70000),    Variant::Single(2.5f), Variant::Double(0.1),
      Variant::Text("ab"), Variant::Text(longText), Variant::Date(45000.5)};
  // Compares without operator==, so a mistake there cannot hide a bad copy. Null must be settled
  // by kind alone because CStr fails on it.
  auto same = [](const Variant& a, const Variant& b) {
    return a.kind() == b.kind() && (a.IsEmpty() || a.IsNull() || CStr(a) == CStr(b));
  };
  for (const Variant& to : values) {
    for (const Variant& from : values) {
      SCOPED_TRACE(std::string(Variant::KindName(to.kind())) + " = " + Variant::KindName(from.kind()));
      // Starting from `to` makes the assignment replace a value of another kind, including the
      // long text.
      Variant copied = to;
      copied = from;
      EXPECT_TRUE(same(copied, from));
      EXPECT_TRUE(copied == from);
      // The move takes from a copy, as `from` is still needed for the comparison.
      Variant source = from, moved = to;
      moved = std::move(source);
      EXPECT_TRUE(same(moved, from));
      Variant constructed(std::move(moved));
      EXPECT_TRUE(same(constructed, from));
      // Comparing addresses expects equality only where both loops stand on the same element. A
      // value added to the table must therefore differ from all others and must not be NaN.
      EXPECT_EQ(to == from, &to == &from);  // the table holds no two equal values
    }
  }
  // Self-assignment, by copy and then by move, must keep the text; releasing the old value before
  // taking the new one would lose it.
  Variant self = Variant::Text(longText);
  const Variant& alias = self;
  self = alias;
  self = std::move(self);
  EXPECT_EQ(self.text(), longText);
  // NaN never equals itself, so assigning NaN over NaN counts as a change.
  EXPECT_FALSE(Variant::Double(std::nan("")) == Variant::Double(std::nan("")));
  EXPECT_FALSE(Variant::Int(1) == Variant::Long(1));  // same number, another kind: a change
  // The accessors do not convert: asking for the wrong kind throws the standard exception, not a
  // Fault, which is why FailureOf is not used here.
  EXPECT_THROW(Variant::Int(1).text(), std::bad_variant_access);
  EXPECT_THROW(Variant::Text("1").whole(), std::bad_variant_access);
  EXPECT_THROW(Variant::Long(1).real(), std::bad_variant_access);
}

}  // namespace
}  // namespace q42
