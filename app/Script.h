// The scenario script language: lines split into tokens, value tokens turned
// into variants, whole scripts parsed and checked before anything runs, and
// the comparison `expect` applies to the state document.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Variant.h"
#include "view/ValueJson.h"

namespace q42::app {

// "expected WHAT, found WHAT" about one line; the parser adds file and line.
class SyntaxError : public std::runtime_error {
 public:
  SyntaxError(const std::string& expected, const std::string& found)
      : std::runtime_error("expected " + expected + ", found " + found) {}
};

// A script that cannot run: the message names file and line.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Token {
  std::string text;     // with the quotes resolved
  std::string written;  // as it stands in the line
  bool quoted = false;  // began with a double quote: always a text
};

// Reads one line token by token; `#` outside quotes ends the line.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : line_(line) {}
  // The next token, or nothing at the end of the line. Throws SyntaxError
  // for a quote that is not closed.
  std::optional<Token> Next();
  // Everything after the blanks that follow the last token, as written
  // (comment signs and quotes included), without trailing blanks.
  std::string Rest();

 private:
  void SkipBlanks();
  std::string_view line_;
  size_t pos_ = 0;
};

// Every token of a line; throws SyntaxError.
std::vector<Token> SplitLine(std::string_view line);

// A value token: 123, -5, 12.5, true, false, "text", empty, null, and the
// forced kinds byte: int: long: single: double: bool: text:. Throws SyntaxError.
Variant ParseValue(const Token& token);

// 1500ms, 10s, 5m, 2h as milliseconds; throws SyntaxError.
int64_t ParseDuration(const Token& token);
// A command's --duration: as ParseDuration, or a bare number of seconds; throws SyntaxError.
int64_t OptionDurationMs(const std::string& text);

// ASCII letters in lower case, anything else as it is.
std::string Lower(std::string_view s);

// The arguments of one command, read in order; each throws SyntaxError naming
// what it expected and what it found.
class Arguments {
 public:
  explicit Arguments(LineReader& r) : r_(r) {}

  Token Need(const std::string& what);
  std::optional<Token> Maybe() { return r_.Next(); }
  std::string Word(const std::string& what) { return Need(what).text; }
  std::string Rest() { return r_.Rest(); }
  Variant Value(const std::string& what = "a value") { return ParseValue(Need(what)); }

  static double NumberOf(const Token& t, const std::string& what);
  static int64_t WholeOf(const Token& t, const std::string& what, int64_t lo, int64_t hi);
  double Number(const std::string& what) { return NumberOf(Need(what), what); }
  int64_t Whole(const std::string& what, int64_t lo, int64_t hi) { return WholeOf(Need(what), what, lo, hi); }
  int16_t Int16(const std::string& what) { return static_cast<int16_t>(Whole(what, -32768, 32767)); }
  int32_t Int32(const std::string& what) { return static_cast<int32_t>(Whole(what, INT32_MIN, INT32_MAX)); }
  std::optional<int64_t> OptionalWhole(const std::string& what, int64_t lo, int64_t hi);
  // Nothing may follow.
  void End();

 private:
  LineReader& r_;
};

// Which commands may run when: set-up only before `create`, most others only after it.
enum class Phase : uint8_t { SetUp, Any, Control };

struct Command {
  int line = 0;
  std::string name;                // "var", "expect", "header", ...
  std::vector<std::string> words;  // names, files, sub-commands, pointers, in order
  std::vector<Variant> values;     // value arguments, in order
  std::vector<double> numbers;     // numeric arguments, in order
  std::optional<int64_t> count;    // the optional repeat or fault count
  int64_t ms = 0;                  // advance
  Phase phase = Phase::Any;
};

struct Script {
  std::string file;
  std::vector<Command> commands;
};

// Parses and checks a whole script; throws ScriptError listing every error
// found, one "FILE:LINE: ..." a line (the first 50, then how many more).
Script ParseScript(std::string_view text, const std::string& file);

using view::ValueToJson;  // the state document's form of a value, which `expect` compares

// What `expect` calls equal: numbers by value, texts exactly, true, false
// and null as such; other JSON values as they are.
bool JsonMatches(const nlohmann::ordered_json& actual, const nlohmann::ordered_json& expected);

// Compact JSON for messages; never throws on bad UTF-8.
std::string JsonText(const nlohmann::ordered_json& value);
// A text as a JSON string, for messages.
std::string Quoted(const std::string& text);

}  // namespace q42::app
