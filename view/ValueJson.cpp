/*
 * Turns one Variant into the JSON value that fits its kind, with null where JSON has no such
 * number.
 */
#include "view/ValueJson.h"

#include <charconv>
#include <cmath>
#include <string>

namespace q42::view {

nlohmann::ordered_json ValueToJson(const Variant& v) {
  using K = Variant::Kind;
  switch (v.kind()) {
    case K::Empty:
    case K::Null: return nullptr;
    // Any nonzero whole number counts as true, -1 as well as 1.
    case K::Boolean: return v.whole() != 0;
    case K::Byte:
    case K::Integer:
    case K::Long: return v.whole();
    case K::Single: {
      // Read the shortest single-precision text back as a double, so 0.8f shows 0.8.
      const float f = static_cast<float>(v.real());
      if (!std::isfinite(f)) return nullptr;
      const std::string s = FormatSingle(f);
      double d = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      // If the text is not read to its very end, the plain widening is used, and 0.8f would show
      // as 0.800000011920929.
      if (ec != std::errc() || end != s.data() + s.size()) d = static_cast<double>(f);
      return d;
    }
    case K::Double:
    case K::Date:
      if (!std::isfinite(v.real())) return nullptr;
      return v.real();
    case K::String: return v.text();
  }
  return nullptr;
}

}  // namespace q42::view
