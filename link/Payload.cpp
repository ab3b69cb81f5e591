/*
 * Turns link payloads into variants of a declared kind, and variants back into text. DecodePayload
 * checks size and UTF-8 first, then takes the payload as JSON if its first non-blank character is
 * `{`, otherwise as plain text. Both paths end in As, and a Fault thrown on the way becomes the
 * error text in the result.
 */
#include "link/Payload.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "host/JsonDepth.h"
#include "host/Printable.h"
#include "host/Variables.h"
#include "platform/Fault.h"

namespace q42::link {

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte characters pass
// through untouched.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string Trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // Without this return, blank-only text would make substr throw std::out_of_range.
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// The value as the sender meant it, before the declared kind is applied.
Variant Given(const nlohmann::json& j) {
  if (j.is_boolean()) return Variant::Bool(j.get<bool>());
  // Every JSON number becomes a Double, so 5 and 5.0 reach the conversion alike.
  if (j.is_number_integer() || j.is_number_unsigned() || j.is_number_float())
    return Variant::Double(j.get<double>());
  if (j.is_string()) return Variant::Text(j.get<std::string>());
  throw Fault(13, std::string("a ") + j.type_name() + " is no value", "link");
}

// A String variable keeps the text exactly, blanks included. For other kinds " TRUE " becomes a
// Boolean first; text that is neither word is passed on untrimmed.
Variant GivenText(const std::string& text, Variant::Kind kind) {
  if (kind == Variant::Kind::String) return Variant::Text(text);
  const std::string t = Lower(Trimmed(text));
  if (t == "true") return Variant::Bool(true);
  if (t == "false") return Variant::Bool(false);
  return Variant::Text(text);
}

Variant As(const Variant& v, Variant::Kind kind) {
  if (kind == Variant::Kind::Empty || kind == Variant::Kind::Null || kind == Variant::Kind::Date)
    throw Fault(13, std::string("a variable of kind ") + Variant::KindName(kind) + " is not fed by a link",
                "link");
  return host::ConvertToKind(v, kind);
}

}  // namespace

bool ValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      // A continuation byte (80 to BF) or F8 and above cannot start a character.
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= text.size()) return false;
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

Decoded DecodePayload(std::string_view payload, Variant::Kind kind) {
  Decoded d;
  if (payload.size() > kMaxPayloadBytes) {
    d.error = "payload of " + std::to_string(payload.size()) + " bytes, more than " +
              std::to_string(kMaxPayloadBytes);
    return d;
  }
  if (!ValidUtf8(payload)) {
    d.error = "payload is not valid UTF-8";
    return d;
  }
  try {
    const std::string trimmed = Trimmed(payload);
    if (!trimmed.empty() && trimmed.front() == '{') {
      if (const std::string deep = host::JsonTextProblem(trimmed); !deep.empty()) {
        d.error = "payload is " + deep;
        return d;
      }
      // With exceptions off, bad JSON comes back as a discarded value; the catch below takes only
      // Fault.
      const nlohmann::json j = nlohmann::json::parse(trimmed, nullptr, false);
      if (j.is_discarded() || !j.is_object() || !j.contains("value")) {
        d.error = "payload is not a JSON object with a \"value\"";
        return d;
      }
      if (j.contains("ts")) {
        const auto& ts = j["ts"];
        // The range check comes before the cast, since converting a double that int64_t cannot
        // hold is undefined. A fraction is cut off: 1500.9 becomes 1500.
        if (!ts.is_number() || !std::isfinite(ts.get<double>()) || std::abs(ts.get<double>()) > 1e15) {
          d.error = "payload's \"ts\" is not milliseconds since the epoch";
          return d;
        }
        d.ts = static_cast<int64_t>(ts.get<double>());
      }
      const auto& v = j["value"];
      // A JSON string follows the plain-text rules, so {"value": "true"} and a bare true give the
      // same result. Null, arrays and nested objects end in a Fault.
      d.value = As(v.is_string() ? GivenText(v.get<std::string>(), kind) : Given(v), kind);
    } else {
      // Passes the original payload, not the trimmed copy, so a String variable keeps its outer
      // blanks.
      d.value = As(GivenText(std::string(payload), kind), kind);
    }
  } catch (const Fault& f) {
    // A time stamp read earlier stays set, so ts alone does not show that the value was taken.
    d.value.reset();
    // What came from outside is quoted with its controls escaped: it cannot forge a line or steer a terminal.
    d.error = "payload \"" + host::Printable(payload.substr(0, 64)) + (payload.size() > 64 ? "..." : "") +
              "\" is no " + Variant::KindName(kind) + ": " + host::Printable(f.description);
  }
  return d;
}

std::string EncodePayload(const Variant& value) {
  if (value.kind() == Variant::Kind::Boolean) return CBool(value) ? "true" : "false";
  try {
    return CStr(value);
  } catch (const Fault&) {
    // A value that has no text form is sent as an empty payload, just like an empty text.
    return {};
  }
}

}  // namespace q42::link
