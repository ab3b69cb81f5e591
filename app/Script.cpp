/*
 * Turns the text of a script into a list of checked commands and holds the value and JSON helpers
 * around it. ParseScript goes line by line: a LineReader cuts the line into tokens, FindCommand
 * looks up the first one, and that command's own parse function draws its arguments through
 * Arguments. A SyntaxError ends only its line; ParseScript gathers the messages and throws them
 * together as one ScriptError, so a Script is returned only when no line had an error. JsonMatches
 * and JsonText stand apart, for comparing JSON values and printing them.
 */
#include "app/Script.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "app/ScriptCommands.h"

namespace q42::app {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Changes ASCII letters only and keeps the length, so the bytes of UTF-8 text stay as they are and
// an offset found in `s` fits the result; ParseValue relies on that.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// Optional sign, then decimal digits only.
bool IsWholeSyntax(std::string_view s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(), IsDigit);
}

// Decimal digits with a point or an exponent (or both).
bool IsRealSyntax(std::string_view s) {
  // Takes 1.5, .5, 1. and 2e3, but not 12, which is whole, nor a lone point. Words such as inf and
  // nan, which from_chars would read, fail here too.
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++intDigits;
  bool point = false;
  if (i < s.size() && s[i] == '.') {
    point = true;
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++fracDigits;
  }
  if (intDigits + fracDigits == 0) return false;
  bool exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
    exponent = true;
  }
  return i == s.size() && (point || exponent);
}

// from_chars takes no leading plus sign.
std::string_view NoPlus(std::string_view s) {
  return (!s.empty() && s[0] == '+') ? s.substr(1) : s;
}

// A whole number in [lo, hi], or nothing when it is not one or lies outside.
std::optional<int64_t> WholeIn(std::string_view s, int64_t lo, int64_t hi) {
  if (!IsWholeSyntax(s)) return std::nullopt;
  // The plus comes off only after the syntax check; otherwise +-5 would turn into -5 and pass.
  s = NoPlus(s);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
  return v;
}

// T sets the range: 1e39 is fine as a double but too large for a float, where from_chars reports
// it out of range and nothing is returned. Whole numbers pass as well, so double:3 works.
template <class T>
std::optional<T> RealOf(std::string_view s) {
  if (!IsWholeSyntax(s) && !IsRealSyntax(s)) return std::nullopt;
  s = NoPlus(s);
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// 2678400000, more than a signed 32-bit number holds, hence the LL.
constexpr int64_t kMaxDurationMs = 31LL * 24 * 3600 * 1000;  // a month of simulated time

}  // namespace

// ---------------------------------------------------------------- tokens

void LineReader::SkipBlanks() {
  while (pos_ < line_.size() && IsBlank(line_[pos_])) ++pos_;
}

// A token runs to the next blank or # outside quotes, and quoted sections may stand anywhere in
// it: ab"c d"e is one token with the text abc de. `written` keeps the source as typed, for
// messages. At a # the position stays put, so a further call finds the end again.
std::optional<Token> LineReader::Next() {
  SkipBlanks();
  if (pos_ >= line_.size() || line_[pos_] == '#') return std::nullopt;
  Token t;
  const size_t start = pos_;
  // True only when the token opens with a quote. text:"a b" therefore counts as unquoted and
  // ParseValue still sees its kind, while "text:a" is plain text.
  t.quoted = line_[pos_] == '"';
  while (pos_ < line_.size() && !IsBlank(line_[pos_]) && line_[pos_] != '#') {
    if (line_[pos_] != '"') {
      t.text += line_[pos_++];
      continue;
    }
    // A quoted section: blanks and # are ordinary, "" is one quote.
    ++pos_;
    for (;;) {
      if (pos_ >= line_.size()) throw SyntaxError("a closing quote", "end of line");
      if (line_[pos_] == '"') {
        // A doubled quote is looked for before the section is closed: "say ""hi""" yields say
        // "hi".
        if (pos_ + 1 < line_.size() && line_[pos_ + 1] == '"') {
          t.text += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      t.text += line_[pos_++];
    }
  }
  t.written = std::string(line_.substr(start, pos_ - start));
  return t;
}

// Takes the line as it stands, with quotes and # as plain characters and blanks trimmed at both
// ends. It uses the line up, so a following Next finds nothing and End passes.
std::string LineReader::Rest() {
  SkipBlanks();
  std::string_view rest = line_.substr(pos_);
  while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
  pos_ = line_.size();
  return std::string(rest);
}

std::vector<Token> SplitLine(std::string_view line) {
  LineReader reader(line);
  std::vector<Token> tokens;
  while (auto t = reader.Next()) tokens.push_back(std::move(*t));
  return tokens;
}

// ---------------------------------------------------------------- values

Variant ParseValue(const Token& t) {
  // Quotes are decided first, so true or 12 in quotes stays text.
  if (t.quoted) return Variant::Text(t.text);
  const std::string& s = t.text;
  const std::string lower = Lower(s);
  if (lower == "true") return Variant::Bool(true);
  if (lower == "false") return Variant::Bool(false);
  if (lower == "empty") return Variant();
  if (lower == "null") return Variant::Null();

  // The first colon parts kind from value: text:a:b is the text a:b. The kind is read from the
  // lowered copy and the value from the original, so TEXT:Ab keeps its capitals. Once there is a
  // colon, the token must carry one of these kinds; other text with a colon needs quotes.
  if (const size_t colon = s.find(':'); colon != std::string::npos) {
    const std::string kind = lower.substr(0, colon);
    const std::string_view rest = std::string_view(s).substr(colon + 1);
    if (kind == "text") return Variant::Text(std::string(rest));
    if (kind == "bool") {
      const std::string b = Lower(rest);
      if (b == "true") return Variant::Bool(true);
      if (b == "false") return Variant::Bool(false);
      throw SyntaxError("bool:true or bool:false", t.written);
    }
    if (kind == "byte") {
      if (auto v = WholeIn(rest, 0, 255)) return Variant::Byte(static_cast<uint8_t>(*v));
      throw SyntaxError("a Byte from 0 to 255", t.written);
    }
    if (kind == "int") {
      if (auto v = WholeIn(rest, -32768, 32767)) return Variant::Int(static_cast<int16_t>(*v));
      throw SyntaxError("an Integer from -32768 to 32767", t.written);
    }
    if (kind == "long") {
      if (auto v = WholeIn(rest, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()))
        return Variant::Long(static_cast<int32_t>(*v));
      throw SyntaxError("a Long from -2147483648 to 2147483647", t.written);
    }
    if (kind == "single") {
      if (auto v = RealOf<float>(rest)) return Variant::Single(*v);
      throw SyntaxError("a Single number", t.written);
    }
    if (kind == "double") {
      if (auto v = RealOf<double>(rest)) return Variant::Double(*v);
      throw SyntaxError("a Double number", t.written);
    }
    throw SyntaxError("a value", t.written);
  }

  // The smallest fitting type wins: 32767 is an Int, 32768 a Long, and 2147483648 is an error
  // instead of becoming a Double.
  if (IsWholeSyntax(s)) {
    if (auto v = WholeIn(s, -32768, 32767)) return Variant::Int(static_cast<int16_t>(*v));
    if (auto v = WholeIn(s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()))
      return Variant::Long(static_cast<int32_t>(*v));
    throw SyntaxError("a whole number within 32 bits", t.written);
  }
  if (IsRealSyntax(s)) {
    if (auto v = RealOf<double>(s)) return Variant::Double(*v);
    throw SyntaxError("a number within the Double range", t.written);
  }
  throw SyntaxError("a value", t.written);
}

// The token must be digits followed directly by a unit in small letters, with no sign or fraction.
// 0s is allowed and gives 0.
int64_t ParseDuration(const Token& t) {
  static const char* const kWhat = "a duration (1500ms, 10s, 5m, 2h)";
  const std::string_view s = t.text;
  size_t digits = 0;
  while (digits < s.size() && IsDigit(s[digits])) ++digits;
  const std::string_view unit = s.substr(digits);
  int64_t factor = 0;
  if (unit == "ms")
    factor = 1;
  else if (unit == "s")
    factor = 1000;
  else if (unit == "m")
    factor = 60'000;
  else if (unit == "h")
    factor = 3'600'000;
  if (t.quoted || digits == 0 || factor == 0) throw SyntaxError(kWhat, t.written);
  const auto n = WholeIn(s.substr(0, digits), 0, kMaxDurationMs);
  // Dividing the limit instead of multiplying first keeps the product from overflowing: for hours
  // the limit is 2678400000 / 3600000 = 744, so 744h passes and 745h does not.
  if (!n || *n > kMaxDurationMs / factor) throw SyntaxError("a duration of at most 31 days", t.written);
  return *n * factor;
}

// A bare number counts as seconds: 10 becomes 10s and gives 10000. The token keeps the user's own
// text as `written`, so an error quotes what was typed. Empty text gets no unit and fails in
// ParseDuration.
int64_t OptionDurationMs(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos) t += "s";
  return ParseDuration(Token{t, text, false});
}

// ---------------------------------------------------------------- commands

Token Arguments::Need(const std::string& what) {
  auto t = r_.Next();
  if (!t) throw SyntaxError(what, "end of line");
  return std::move(*t);
}

// A quoted number is refused, since quotes mark text. `what` is the caller's wording of what was
// expected and goes into the error.
double Arguments::NumberOf(const Token& t, const std::string& what) {
  if (!t.quoted) {
    if (auto v = RealOf<double>(t.text)) return *v;
  }
  throw SyntaxError(what, t.written);
}

int64_t Arguments::WholeOf(const Token& t, const std::string& what, int64_t lo, int64_t hi) {
  if (!t.quoted) {
    if (auto v = WholeIn(t.text, lo, hi)) return *v;
  }
  throw SyntaxError(what, t.written);
}

// Returns nothing only when the argument is missing; one that is there but malformed or out of
// range still throws.
std::optional<int64_t> Arguments::OptionalWhole(const std::string& what, int64_t lo, int64_t hi) {
  auto t = Maybe();
  if (!t) return std::nullopt;
  return WholeOf(*t, what, lo, hi);
}

// ParseScript calls this after each command's parser, so leftover arguments are an error. A
// trailing comment is not, since Next stops at the #.
void Arguments::End() {
  if (auto t = r_.Next()) throw SyntaxError("end of line", t->written);
}

Script ParseScript(std::string_view text, const std::string& file) {
  Script script;
  script.file = file;
  // Every error is listed, so a script is mended in one go; a file that is no
  // script at all is cut short after a screenful.
  constexpr int kMaxListed = 50;
  std::vector<std::string> errors;
  int unlisted = 0;
  const auto error = [&](std::string message) {
    if (static_cast<int>(errors.size()) < kMaxListed)
      errors.push_back(std::move(message));
    else
      ++unlisted;
  };
  // A UTF-8 byte order mark would otherwise stick to the first command's name.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool created = false;
  int lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    // Without a final newline eol is npos: substr then takes the whole remainder, and the loop
    // ends after this line.
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string where = file + ":" + std::to_string(lineNo) + ": ";
    Command c;
    c.line = lineNo;
    try {
      // A NUL would cut every message about the line short where it stands.
      if (const size_t nul = line.find('\0'); nul != std::string_view::npos)
        throw SyntaxError("text", "a NUL byte at column " + std::to_string(nul + 1));
      LineReader reader(line);
      auto first = reader.Next();
      if (!first) continue;
      if (first->quoted) throw SyntaxError("a command", first->written);
      c.name = first->text;
      const CommandSpec* spec = FindCommand(c.name);
      if (!spec) throw SyntaxError("a command", c.name);
      c.phase = spec->phase;
      Arguments args(reader);
      spec->parse(c, args);
      args.End();
    } catch (const SyntaxError& e) {
      error(where + e.what());
      continue;
    }

    // The order is known before anything runs, so it is checked here.
    if (c.name == "create") {
      // create is recognised by its name before the phases are looked at, so its own phase does
      // not matter here. A command in the wrong place still joins the list, but the ScriptError at
      // the end discards the whole script.
      if (created) error(where + "create: the control exists already");
      created = true;
    } else if (c.phase == Phase::SetUp && created) {
      error(where + c.name + " is a set-up command and must come before create");
    } else if (c.phase == Phase::Control && !created) {
      error(where + c.name + " needs the control: create must come first");
    }
    script.commands.push_back(std::move(c));
  }
  if (!errors.empty()) {
    std::string all;
    for (const std::string& e : errors) all += (all.empty() ? "" : "\n") + e;
    // With 53 errors the first 50 are listed and the last line says that there are 3 more errors.
    if (unlisted > 0)
      all += "\n" + file + ": and " + std::to_string(unlisted) +
             (unlisted == 1 ? " more error" : " more errors");
    throw ScriptError(all);
  }
  return script;
}

// ---------------------------------------------------------------- JSON

bool JsonMatches(const nlohmann::ordered_json& actual, const nlohmann::ordered_json& expected) {
  // A whole number against a real one goes on to the double comparison, so 1 matches 1.0.
  if (expected.is_number()) {
    if (!actual.is_number()) return false;
    if (expected.is_number_integer() && actual.is_number_integer()) {
      // Both whole: compare exactly, minding unsigned values above the signed range.
      if (expected.is_number_unsigned() || actual.is_number_unsigned()) {
        if (expected.is_number_unsigned() && actual.is_number_unsigned())
          return expected.get<uint64_t>() == actual.get<uint64_t>();
        // Here one side is signed and the other unsigned. Without the test for >= 0 the cast would
        // turn -1 into 18446744073709551615 and match it.
        const auto& s = expected.is_number_unsigned() ? actual : expected;
        const auto& u = expected.is_number_unsigned() ? expected : actual;
        return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
      }
      return expected.get<int64_t>() == actual.get<int64_t>();
    }
    // Single values print in their shortest single-precision form, so a value
    // written with all its digits matches when both are the same Single.
    const double a = actual.get<double>(), e = expected.get<double>();
    // An expected 0.10000000149011612 matches a printed 0.1: they differ as doubles but are the
    // same float. Two doubles closer together than a Single can tell apart match as well.
    return a == e || static_cast<float>(a) == static_cast<float>(e);
  }
  // Arrays and objects are compared by the library, so numbers inside them get no Single leeway.
  return actual == expected;
}

std::string JsonText(const nlohmann::ordered_json& value) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw, so
  // bad bytes in a text do not stop a message about it.
  std::string s = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  constexpr size_t kMax = 300;
  // Counted in bytes; a cut result is 303 long and no longer complete JSON.
  if (s.size() > kMax) s.replace(kMax, std::string::npos, "...");
  return s;
}

// Dumping the text as a JSON string adds the quotes and escapes, so a line break in it shows as \n
// and the message stays on one line. The 300-byte cut applies here too.
std::string Quoted(const std::string& text) {
  return JsonText(nlohmann::ordered_json(text));
}

}  // namespace q42::app
