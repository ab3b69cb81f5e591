// The scenario language: value tokens, quoting, durations, command arguments,
// the errors a script stops with before it runs, and how `expect` compares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Script.h"

namespace q42::app {
namespace {

using K = Variant::Kind;

// Puts the token through SplitLine as a script would, because ParseValue and ParseDuration take a
// Token and not bare text. The token has to carry more than its characters: 123 and "123" both
// split to the text 123, yet the first becomes an Integer and the second a String.
Token OneToken(const std::string& line) {
  auto tokens = SplitLine(line);
  // ASSERT_EQ would not compile here, since it returns void from a function that has a result. The
  // test therefore runs on after a wrong count, and the fallback below keeps an empty list from
  // being indexed.
  EXPECT_EQ(tokens.size(), 1u) << line;
  return tokens.empty() ? Token{} : tokens[0];
}

// Returns the message of a rejected script, or "(no error)" for an accepted one, so that both
// outcomes can be checked by one string comparison. The name t.scn given here is the prefix in the
// expected messages. An exception other than ScriptError passes through and fails the test.
std::string ParseError(const std::string& text) {
  try {
    ParseScript(text, "t.scn");
  } catch (const ScriptError& e) {
    return e.what();
  }
  return "(no error)";
}

// Kind and JSON are both checked because the JSON alone cannot tell the kinds apart: int:7 and
// long:7 both write 7, and empty and null both write null.
TEST(ScriptValues, TokensBecomeTheirKinds) {
  struct Case {
    const char* token;
    K kind;
    const char* json;  // the value as the state document writes it
  };
  // A whole number without a prefix takes the narrower kind that holds it: 32767 is an Integer and
  // 32768 a Long, -32768 an Integer and -32769 a Long. A point or an exponent makes a Double even
  // when the value is whole, so 1e3 writes 1000.0. Quotes make a String whatever stands inside,
  // and text: does the same without quotes, taking everything after its first colon.
  const Case cases[] = {
      {"123", K::Integer, "123"},
      {"-5", K::Integer, "-5"},
      {"+7", K::Integer, "7"},
      {"32767", K::Integer, "32767"},
      {"32768", K::Long, "32768"},
      {"-32768", K::Integer, "-32768"},
      {"-32769", K::Long, "-32769"},
      {"2147483647", K::Long, "2147483647"},
      {"-2147483648", K::Long, "-2147483648"},
      {"12.5", K::Double, "12.5"},
      {"-0.25", K::Double, "-0.25"},
      {"3.", K::Double, "3.0"},
      {".5", K::Double, "0.5"},
      {"1e3", K::Double, "1000.0"},
      {"true", K::Boolean, "true"},
      {"FALSE", K::Boolean, "false"},
      {"empty", K::Empty, "null"},
      {"null", K::Null, "null"},
      {"byte:0", K::Byte, "0"},
      {"byte:255", K::Byte, "255"},
      {"int:7", K::Integer, "7"},
      {"int:-32768", K::Integer, "-32768"},
      {"long:7", K::Long, "7"},
      {"single:0.8", K::Single, "0.8"},
      {"single:12", K::Single, "12.0"},
      {"double:0.8", K::Double, "0.8"},
      {"bool:true", K::Boolean, "true"},
      {"bool:false", K::Boolean, "false"},
      {"text:ABC", K::String, R"("ABC")"},
      {"text:", K::String, R"("")"},
      {"text:12", K::String, R"("12")"},
      {"text:a:b", K::String, R"("a:b")"},
      {R"(text:"a b")", K::String, R"("a b")"},
      {R"("123")", K::String, R"("123")"},
      {R"("true")", K::String, R"("true")"},
      {R"("null")", K::String, R"("null")"},
      {R"("")", K::String, R"("")"},
      {R"("say ""hi""")", K::String, R"("say \"hi\"")"},
      {R"("Standard\F_Reject_1280.gif")", K::String, R"("Standard\\F_Reject_1280.gif")"},
      {R"("a # b")", K::String, R"("a # b")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    const Variant v = ParseValue(OneToken(c.token));
    EXPECT_EQ(v.kind(), c.kind) << Variant::KindName(v.kind());
    EXPECT_EQ(ValueToJson(v).dump(), c.json);
  }
}

// These messages carry no file or line, because ParseValue sees one token. The same fault met
// through ParseScript has "t.scn:1: " in front.
TEST(ScriptValues, BadTokensNameWhatWasExpected) {
  struct Case {
    const char* token;
    const char* message;
  };
  // The message depends on how much of the token was understood. A token that is no number, or has
  // an unknown prefix such as kind:5, is reported as no value at all. A known prefix names its own
  // range even when the rest is malformed, as in byte:1.5. A whole number beyond 32 bits is
  // refused, not widened to a Double, and 1e39 fails as a Single because that type ends near
  // 3.4e38.
  const Case cases[] = {
      {"abc", "expected a value, found abc"},
      {"12x", "expected a value, found 12x"},
      {"1.2.3", "expected a value, found 1.2.3"},
      {"--5", "expected a value, found --5"},
      {"e5", "expected a value, found e5"},
      {"kind:5", "expected a value, found kind:5"},
      {"99999999999", "expected a whole number within 32 bits, found 99999999999"},
      {"1e999", "expected a number within the Double range, found 1e999"},
      {"byte:256", "expected a Byte from 0 to 255, found byte:256"},
      {"byte:-1", "expected a Byte from 0 to 255, found byte:-1"},
      {"byte:1.5", "expected a Byte from 0 to 255, found byte:1.5"},
      {"int:40000", "expected an Integer from -32768 to 32767, found int:40000"},
      {"long:3000000000", "expected a Long from -2147483648 to 2147483647, found long:3000000000"},
      {"single:x", "expected a Single number, found single:x"},
      {"single:1e39", "expected a Single number, found single:1e39"},
      {"double:", "expected a Double number, found double:"},
      {"bool:yes", "expected bool:true or bool:false, found bool:yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    try {
      ParseValue(OneToken(c.token));
      // Reached when ParseValue accepts the bad token. This failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "no error";
    } catch (const SyntaxError& e) {
      // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ScriptLines, BlanksQuotesAndComments) {
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  };
  // Outside quotes a # begins a comment even without a blank before it, while inside quotes it is
  // text. Within quotes a doubled quote stands for one quote, and a backslash is an ordinary
  // character, so "C:\dir\" ends at its last quote. Quotes may open in the middle of a token: ab"c
  // d"e is the one token abc de. An empty pair of quotes still yields a token, which keeps later
  // arguments in their places.
  const Case cases[] = {
      {"", {}},
      {"   # only a comment", {}},
      {"tick", {"tick"}},
      {"  tick \t 3  # three ticks", {"tick", "3"}},
      {"tick 3#no blank before the comment", {"tick", "3"}},
      {R"(var "a b" 1)", {"var", "a b", "1"}},
      {R"(expect /x "# not a comment")", {"expect", "/x", "# not a comment"}},
      {R"(x "a""b")", {"x", R"(a"b)"}},
      {R"(x """")", {"x", R"(")"}},
      {R"(x "" y)", {"x", "", "y"}},
      {R"(x C:\dir\file "C:\dir\")", {"x", R"(C:\dir\file)", R"(C:\dir\)"}},
      {R"(x ab"c d"e)", {"x", "abc de"}},
      {"var Ch1.Q42_T_zyk_allge<.mQ42_p_gut> 5", {"var", "Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", "5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> texts;
    for (const Token& t : SplitLine(c.line)) texts.push_back(t.text);
    EXPECT_EQ(texts, c.tokens);
  }

  // In the second line the two quotes after abc are read as one literal quote, so the string is
  // still open when the line ends.
  for (const char* open : {R"(var x "abc)", R"(var x "abc"")", R"(x ")"}) {
    SCOPED_TRACE(open);
    try {
      SplitLine(open);
      ADD_FAILURE() << "no error";
    } catch (const SyntaxError& e) {
      EXPECT_STREQ(e.what(), "expected a closing quote, found end of line");
    }
  }
}

TEST(ScriptDurations, UnitsAndLimits) {
  // Results are in milliseconds. The largest one accepted here, 744h or 31 days, is 2678400000 ms
  // and already exceeds a signed 32-bit integer, hence the int64_t.
  const std::pair<const char*, int64_t> good[] = {
      {"1500ms", 1500},  {"10s", 10'000}, {"5m", 300'000},
      {"2h", 7'200'000}, {"0s", 0},       {"744h", 2'678'400'000},
  };
  for (const auto& [token, ms] : good) EXPECT_EQ(ParseDuration(OneToken(token)), ms) << token;

  // A duration is a whole number with a lower-case unit directly behind it, in a token without
  // quotes: "10s" in quotes is refused although its text equals the accepted 10s.
  for (const char* bad : {"10", "ms", "1.5s", "-1s", "10d", "10 s", "\"10s\"", "10S"}) {
    // SplitLine is called directly because 10 s makes two tokens, which OneToken would report as a
    // failure. The first of them, 10, is then refused for its missing unit.
    const auto tokens = SplitLine(bad);
    EXPECT_THROW(ParseDuration(tokens[0]), SyntaxError) << bad;
  }
  // One hour past the accepted 744h, so this pins the upper limit.
  EXPECT_THROW(ParseDuration(OneToken("745h")), SyntaxError);
  // Twenty nines do not fit in 64 bits; the number must be refused and not wrap round to a
  // duration that looks valid.
  EXPECT_THROW(ParseDuration(OneToken("99999999999999999999h")), SyntaxError);
}

TEST(ScriptCommands, ArgumentsAreReadPerCommand) {
  // Each line gives one command, so c[i] below belongs to line i + 1 of this script.
  const Script s = ParseScript(
      "ini Parameter\\Program.ini \"Project\" NumberOfRejects   \"500\" # kept   \n"
      "ini Parameter\\Program.ini Project Empty\n"
      "fail reporter\n"
      "fail showscreen 1101 2\n"
      "fail Counts 0 1\n"
      "fail get NotAus Picture 1\n"
      "counts 1101 0 true 3 4\n"
      "create\n"
      "header highalarm 5 -2\n"
      "change Warn_Q42_Server(2)\n"
      "change Warn_Q42_Server(2) long:1\n"
      "expect-count report 2 procedure \"UserControl_Initialize\" first false\n"
      "tick\n"
      "blink 0 4\n"
      "advance 1500ms\n",
      "t.scn");
  ASSERT_EQ(s.commands.size(), 15u);
  const auto& c = s.commands;

  // The value of ini is the raw rest of the line: its quotes and the # stay, and the blanks around
  // it go. The section before it is an ordinary token, so "Project" loses its quotes.
  EXPECT_EQ(c[0].words, (std::vector<std::string>{"Parameter\\Program.ini", "Project", "NumberOfRejects",
                                                  "\"500\" # kept"}));
  EXPECT_EQ(c[0].phase, Phase::SetUp);
  // With no value after the key, an empty string is stored, so the value keeps its place as the
  // last word.
  EXPECT_EQ(c[1].words.back(), "");

  EXPECT_EQ(c[2].words, std::vector<std::string>{"reporter"});
  EXPECT_FALSE(c[2].count.has_value());  // every call from now on
  // The trailing 2 is the number of faults and goes to count, while the argument 1101 stays a
  // word.
  EXPECT_EQ(c[3].words, (std::vector<std::string>{"showscreen", "1101"}));
  EXPECT_EQ(c[3].count, 2);
  // The operation is stored in lower case though the script writes Counts. Both numbers are
  // arguments here, so the last one is kept as a word and not taken for a fault count.
  EXPECT_EQ(c[4].words, (std::vector<std::string>{"counts", "0", "1"}));
  EXPECT_EQ(c[5].words, (std::vector<std::string>{"get", "NotAus", "Picture"}));
  EXPECT_EQ(c[5].count, 1);

  // A Boolean argument goes into the list of numbers as 1 for true, which keeps all five arguments
  // in their order.
  EXPECT_EQ(c[6].numbers, (std::vector<double>{1101, 0, 1, 3, 4}));
  EXPECT_EQ(c[8].words, std::vector<std::string>{"highalarm"});
  EXPECT_EQ(c[8].numbers, (std::vector<double>{5, -2}));
  EXPECT_TRUE(c[9].values.empty());  // the server's present value
  ASSERT_EQ(c[10].values.size(), 1u);
  EXPECT_EQ(c[10].values[0].kind(), K::Long);

  // Filters are stored in two parallel lists: words holds the kind and then the field names,
  // values holds what they must equal. Field words[i + 1] thus belongs to values[i], here
  // procedure to "UserControl_Initialize" and first to false. The expected number of entries is in
  // numbers, not in count.
  EXPECT_EQ(c[11].words, (std::vector<std::string>{"report", "procedure", "first"}));
  EXPECT_EQ(c[11].numbers, std::vector<double>{2});
  ASSERT_EQ(c[11].values.size(), 2u);
  EXPECT_EQ(c[11].values[0].text(), "UserControl_Initialize");

  // A tick without a number leaves count unset; the parser fills in no default.
  EXPECT_FALSE(c[12].count.has_value());
  EXPECT_EQ(c[13].count, 4);
  EXPECT_EQ(c[14].ms, 1500);
  EXPECT_EQ(c[14].line, 15);
}

TEST(ScriptCommands, ErrorsNameFileLineAndWhatWasExpected) {
  struct Case {
    const char* script;
    const char* message;
  };
  // Whole messages are compared, so a change of wording in the parser has to be made here too.
  // Comments and blank lines count as lines, which puts the third case at t.scn:3, and a CRLF
  // ending counts as one line break. In a JSON pointer ~ may be followed by 0 or 1 alone, so /a~2
  // is refused while parsing.
  const Case cases[] = {
      {"bogus 1", "t.scn:1: expected a command, found bogus"},
      {"\"create\"", "t.scn:1: expected a command, found \"create\""},
      {"# comment\n\n   bogus", "t.scn:3: expected a command, found bogus"},
      {"create\r\nbogus\r\n", "t.scn:2: expected a command, found bogus"},
      {"var x", "t.scn:1: expected a value, found end of line"},
      {"var x 1 2", "t.scn:1: expected end of line, found 2"},
      {"var \"x", "t.scn:1: expected a closing quote, found end of line"},
      {"create\ntick x", "t.scn:2: expected a number of ticks up to 3000000, found x"},
      {"create\ntick -1", "t.scn:2: expected a number of ticks up to 3000000, found -1"},
      {"create\nadvance 10x", "t.scn:2: expected a duration (1500ms, 10s, 5m, 2h), found 10x"},
      {"create\nadvance", "t.scn:2: expected a duration (1500ms, 10s, 5m, 2h), found end of line"},
      {"create\nkey 40000", "t.scn:2: expected a key number, found 40000"},
      {"create\nheader maybe", "t.scn:2: expected present, absent or highalarm, found maybe"},
      {"create\nheader highalarm 1",
       "t.scn:2: expected the machine number (a 16-bit whole number), found end of line"},
      {"create\nheader present 1", "t.scn:2: expected end of line, found 1"},
      {"create\nresize 100", "t.scn:2: expected a height in twips, found end of line"},
      {"create\nsnapshot out.jpg", "t.scn:2: expected a PNG file name (FILE.png), found out.jpg"},
      {"twips 0 15", "t.scn:1: expected twips per pixel across from 1 to 1440, found 0"},
      {"fail read", "t.scn:1: expected a variable name, found end of line"},
      {"fail counts 1", "t.scn:1: expected a counts mode, found end of line"},
      {"fail reporter 0", "t.scn:1: expected a fault count from 1 up to 3000000, found 0"},
      {"fail reporter x", "t.scn:1: expected a fault count from 1 up to 3000000, found x"},
      {"fail read x 1 2", "t.scn:1: expected end of line, found 2"},
      {"fail bogus",
       "t.scn:1: expected a fault operation (read, write, picture, resolve, showscreen, counts, get, set, "
       "footer, "
       "reporter, runtime, screenservice), found bogus"},
      {"counts 1 0 maybe 0 0", "t.scn:1: expected true or false, found maybe"},
      {"expect state 1", "t.scn:1: expected a JSON pointer (/state/DrehFaktor), found state"},
      {"expect /a~2 1", "t.scn:1: expected a JSON pointer (/state/DrehFaktor), found /a~2"},
      {"expect /state/DrehFaktor", "t.scn:1: expected a value, found end of line"},
      {"expect /state/DrehFaktor two", "t.scn:1: expected a value, found two"},
      {"expect-count bogus 1",
       "t.scn:1: expected a log kind (read, write, picture, message, report, footer, screen, counts, set, "
       "closeme), found bogus"},
      {"expect-count report", "t.scn:1: expected a number of log entries, found end of line"},
      {"expect-count report 1 procedure", "t.scn:1: expected a value for procedure, found end of line"},
      {"log-clear now", "t.scn:1: expected end of line, found now"},
      // Order is checked before anything runs.
      {"show", "t.scn:1: show needs the control: create must come first"},
      {"var x 1\nadvance 1s", "t.scn:2: advance needs the control: create must come first"},
      {"create\nini a b c d", "t.scn:2: ini is a set-up command and must come before create"},
      {"create\ntwips 15 15", "t.scn:2: twips is a set-up command and must come before create"},
      {"create\ncreate", "t.scn:2: create: the control exists already"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.script), c.message) << c.script;
  // A NUL byte is named where it stands; a message must not end at it.
  using namespace std::string_literals;
  // The s suffix keeps the text behind the NUL; a plain literal would be cut there when turned
  // into a std::string. Columns count from 1, so the byte after the six letters of create is at
  // column 7.
  EXPECT_EQ(ParseError("create\0\n"s), "t.scn:1: expected text, found a NUL byte at column 7");
  EXPECT_EQ(ParseError("create\nvar x\0y 1"s), "t.scn:2: expected text, found a NUL byte at column 6");
}

TEST(ScriptCommands, CommandsAllowedBeforeCreate) {
  // Commands fall into three groups: those that need the control, those that must precede create,
  // and those allowed on either side. The script repeats var and dump after create to show that
  // they belong to the last group.
  EXPECT_EQ(ParseError("var x 1\ncounts 1 0 false 0 0\nfail runtime\ndump\nexpect /screen null\n"
                       "expect-count read 0\nlog-clear\nlibrary Q42_Test.ocx\nfile-remove a\n"
                       "file-copy a b\nini-remove a b c\ncreate\nvar x 2\ndump out.json\n"),
            "(no error)");
}

TEST(ScriptExpect, ComparesNumbersByValueAndTheRestExactly) {
  using Json = nlohmann::ordered_json;
  // The actual side is JSON as read from a document, and the expected side is a value as a script
  // gives it. The latter passes through ValueToJson before the comparison, so both are compared as
  // JSON.
  struct Case {
    Json actual;
    Variant expected;
    bool match;
  };
  // An integer and a float match when their values do, 25 and 25.0, but a number matches neither
  // text nor a Boolean: true equals neither 1 nor -1. Empty and Null both match a JSON null, while
  // 0 and "" do not. The unsigned 4294967295 has the same 32 bits as the Long -1 and must still
  // differ. The Single 0.8 matches the Double 0.8 because ValueToJson gives it as 0.8 and not as
  // its widened value 0.800000011920929.
  const Case cases[] = {
      {Json(25), Variant::Int(25), true},
      {Json(25.0), Variant::Int(25), true},
      {Json(25), Variant::Double(25.0), true},
      {Json(25), Variant::Long(26), false},
      {Json(25), Variant::Text("25"), false},
      {Json("25"), Variant::Int(25), false},
      {Json(true), Variant::Int(-1), false},
      {Json(1), Variant::Bool(true), false},
      {Json(true), Variant::Bool(true), true},
      {Json(false), Variant::Bool(true), false},
      {Json(nullptr), Variant::Null(), true},
      {Json(nullptr), Variant(), true},
      {Json(0), Variant::Null(), false},
      {Json(""), Variant::Null(), false},
      {Json("abc"), Variant::Text("abc"), true},
      {Json("abc"), Variant::Text("ABC"), false},
      {Json("abc"), Variant::Text("abc "), false},
      {ValueToJson(Variant::Single(0.8f)), Variant::Double(0.8), true},
      {ValueToJson(Variant::Single(0.8f)), Variant::Single(0.8f), true},
      {ValueToJson(Variant::Single(0.5859375f)), Variant::Double(0.5859375), true},
      {Json(4294967295u), Variant::Long(-1), false},
      {Json(uint64_t{7}), Variant::Int(7), true},
      {Json::array({1}), Variant::Int(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actual.dump() + " vs " + ValueToJson(c.expected).dump());
    EXPECT_EQ(JsonMatches(c.actual, ValueToJson(c.expected)), c.match);
  }
}

TEST(ScriptExpect, SinglesPrintInTheirShortestForm) {
  // The digits are the fewest that read back as the same Single. Widened to a Double first, 0.1
  // would print as 0.10000000149011612.
  EXPECT_EQ(ValueToJson(Variant::Single(0.8f)).dump(), "0.8");
  EXPECT_EQ(ValueToJson(Variant::Single(0.1f)).dump(), "0.1");
  // One third needs eight digits to be told from its neighbouring Singles.
  EXPECT_EQ(ValueToJson(Variant::Single(1.0f / 3.0f)).dump(), "0.33333334");
  // A whole value keeps its .0, so it stays a floating-point number in the JSON.
  EXPECT_EQ(ValueToJson(Variant::Single(19200.0f)).dump(), "19200.0");
  // Bad UTF-8 from a project file must not stop a message.
  EXPECT_EQ(JsonText(nlohmann::ordered_json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace q42::app
