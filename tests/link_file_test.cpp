// The project's link file, link URLs, topics and payloads.
#include <gtest/gtest.h>

#include <fstream>

#include "TestProject.h"
#include "host/Host.h"
#include "host/JsonDepth.h"
#include "link/LinkFile.h"
#include "link/Payload.h"
#include "platform/Fault.h"

namespace q42::link {
namespace {

// One document holds an MQTT channel and a Modbus-only one, so a single parse shows both: the MQTT
// settings end up in fields, while the Modbus object stays JSON. The parses after it vary one
// member at a time to check defaults and range ends.
TEST(LinkFile, ReadsChannelsMqttAndKeepsModbusAsGiven) {
  const LinkFile f = ParseLinkFile(R"({
    "stale_after_ms": 1500,
    "channels": {
      "Ch1": {
        "mqtt": {"url": "mqtt://127.0.0.1:1883/q42", "topics": {"Ch1.A<.b>": "q42/speed/actual"},
                 "username": "panel", "password_file": "secret.txt"},
        "modbus": {"url": "modbus://127.0.0.1:1502/1", "registers": {"Ch1.A<.b>": {"type": "int8"}}}
      },
      "Ch2": {"modbus": {"url": "modbus://127.0.0.1:1502/2"}}
    }})");
  EXPECT_EQ(f.staleAfterMs, 1500);
  ASSERT_EQ(f.channels.size(), 2u);
  // `c` refers into `f.channels`, so it is good only as long as `f` lives. The ASSERT on the size
  // comes first because a failed ASSERT leaves the test before an index could run past the end.
  const Channel& c = f.channels[0];
  // The MQTT part is optional, and this must hold before the `->` accesses that follow.
  ASSERT_TRUE(c.mqtt);
  EXPECT_EQ(c.mqtt->url, "mqtt://127.0.0.1:1883/q42");
  EXPECT_EQ(c.mqtt->topics.at("Ch1.A<.b>"), "q42/speed/actual");
  EXPECT_EQ(c.mqtt->username, "panel");
  EXPECT_EQ(c.mqtt->passwordFile, "secret.txt");
  // The Modbus member is not this file's to judge: an unknown type passes here.
  EXPECT_EQ(c.modbus["registers"]["Ch1.A<.b>"]["type"], "int8");
  // The stored path is the member's place counted from the root, without the file's name in front.
  EXPECT_EQ(c.modbusPath, "channels.Ch1.modbus");
  EXPECT_FALSE(f.channels[1].mqtt);
  // ChannelOf hands out a pointer into `f.channels`, not a copy, which is why addresses are
  // compared here.
  EXPECT_EQ(f.ChannelOf("Ch1.A<.b>"), &f.channels[0]);
  EXPECT_EQ(f.ChannelOf("Ch2.x"), &f.channels[1]);
  // None of these names belongs to a channel of the file. `Ch12.x` begins with the letters of Ch1
  // but is not its variable, so the name must match up to the dot. `Ch1.` has nothing after the
  // dot, and `Ch1` has no dot.
  for (const char* local : {"Ch-1.intern<.x>", "Ch12.x", "parameter<.x>", "Ch1.", "Ch1"})
    EXPECT_EQ(f.ChannelOf(local), nullptr) << local;
  // An empty object is a sound file, and what it leaves out takes its default.
  EXPECT_EQ(ParseLinkFile("{}").staleAfterMs, kDefaultStaleAfterMs);
  // Both ends of the documented range are taken as they are.
  for (const int64_t ms : {int64_t{0}, int64_t{1}, int64_t{3'599'999}, int64_t{3'600'000}})
    EXPECT_EQ(ParseLinkFile(R"({"stale_after_ms": )" + std::to_string(ms) + "}").staleAfterMs, ms) << ms;
  EXPECT_EQ(ParseLinkFile("{}").reconnectMaxMs, kDefaultReconnectMaxMs);
  // A channel's max_age_ms and heartbeat topic: none unless given, both ends of the range taken.
  for (const int64_t ms : {kMinMaxAgeMs, kMaxMaxAgeMs}) {
    // The mqtt member has to be there: `max_age_ms` on a channel that has only modbus is refused,
    // as the error cases of the next test show.
    const LinkFile aged = ParseLinkFile(R"({"channels": {"Ch1": {"max_age_ms": )" + std::to_string(ms) +
                                        R"(, "mqtt": {"heartbeat_topic": "plant/q42/alive"}}}})");
    EXPECT_EQ(aged.channels[0].maxAgeMs, ms);
    EXPECT_EQ(aged.channels[0].mqtt->heartbeatTopic, "plant/q42/alive");
  }
  // 0 means that no maximum age was given. It cannot be mistaken for a given one, since the
  // smallest value the file may state is 100.
  EXPECT_EQ(f.channels[0].maxAgeMs, 0);
  EXPECT_EQ(c.mqtt->heartbeatTopic, "");
  for (const int64_t ms : {kMinReconnectMs, int64_t{250}, kMaxReconnectMs})
    EXPECT_EQ(ParseLinkFile(R"({"reconnect_max_ms": )" + std::to_string(ms) + "}").reconnectMaxMs, ms) << ms;
}

// Each text has one thing wrong, and the error must lead a reader to it: the file, the path of the
// entry joined by dots, then the reason. A key that itself contains a dot is quoted in the path,
// as in `channels."Ch.1"`.
TEST(LinkFile, ErrorsNameTheFileTheEntryAndWhatIsWrong) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"{\n  \"channels\": {,}\n}", "Link.json: not valid JSON at line 2, column 16"},
      {"[]", "Link.json: must be an object, not array"},
      {R"({"stale": 1})", "Link.json: stale: unknown entry"},
      {R"({"stale_after_ms": -1})", "Link.json: stale_after_ms: must be a whole number of milliseconds"},
      {R"({"stale_after_ms": "2s"})", "Link.json: stale_after_ms: must be a whole number"},
      {R"({"stale_after_ms": 3600001})",
       "Link.json: stale_after_ms: must be a whole number of milliseconds from 0 to 3600000, not 3600001"},
      {R"({"reconnect_max_ms": 49})",
       "Link.json: reconnect_max_ms: must be a whole number of milliseconds from 50 to 60000, not 49"},
      {R"({"reconnect_max_ms": 60001})",
       "Link.json: reconnect_max_ms: must be a whole number of milliseconds"},
      {R"({"reconnect_max_ms": 0.5})", "Link.json: reconnect_max_ms: must be a whole number of milliseconds"},
      {R"({"channels": []})", "Link.json: channels: must be an object, not array"},
      {R"({"channels": {"Ch.1": {}}})", "Link.json: channels.\"Ch.1\": a channel's name is"},
      {R"({"channels": {"Ch1": {"opcua": {}}}})", "Link.json: channels.Ch1.opcua: unknown entry"},
      {R"({"channels": {"Ch1": {"mqtt": {"url": 5}}}})",
       "Link.json: channels.Ch1.mqtt.url: must be a text, not number"},
      {R"({"channels": {"Ch1": {"mqtt": {"url": "http://x/q"}}}})",
       "Link.json: channels.Ch1.mqtt.url: \"http://x/q\" is not an MQTT address"},
      {R"({"channels": {"Ch1": {"mqtt": {"url": "mqtt://x:99999/q"}}}})", "port \"99999\" is not a number"},
      {R"({"channels": {"Ch1": {"mqtt": {"url": "mqtt://x:1883"}}}})", "names no topic prefix"},
      {R"({"channels": {"Ch1": {"mqtt": {"topics": {"Ch2.a<.b>": "t/x"}}}}})",
       "Link.json: channels.Ch1.mqtt.topics.\"Ch2.a<.b>\": is not a variable of channel Ch1"},
      {R"({"channels": {"Ch1": {"mqtt": {"topics": {"Ch1.a<.b>": "q42/+/x"}}}}})",
       "Link.json: channels.Ch1.mqtt.topics.\"Ch1.a<.b>\": topic \"q42/+/x\" has the wildcard +"},
      {R"({"channels": {"Ch1": {"mqtt": {"topics": {"Ch1.a<.b>": "q42/#"}}}}})", "has the wildcard #"},
      {R"({"channels": {"Ch1": {"mqtt": {"topics": {"Ch1.a<.b>": "q42//x"}}}}})", "has an empty level"},
      {R"({"channels": {"Ch1": {"mqtt": {"topics": {"Ch1.a<.b>": "q42/x/"}}}}})", "has an empty level"},
      {R"({"channels": {"Ch1": {"mqtt": {"password_file": ""}}}})",
       "channels.Ch1.mqtt.password_file: is empty"},
      {R"({"channels": {"Ch1": {"mqtt": {"password": "x"}}}})", "channels.Ch1.mqtt.password: unknown entry"},
      {R"({"channels": {"Ch1": {"max_age_ms": 99, "mqtt": {}}}})",
       "Link.json: channels.Ch1.max_age_ms: must be a whole number of milliseconds from 100 to 3600000, not "
       "99"},
      {R"({"channels": {"Ch1": {"max_age_ms": 3600001, "mqtt": {}}}})", "from 100 to 3600000, not 3600001"},
      {R"({"channels": {"Ch1": {"max_age_ms": "3s", "mqtt": {}}}})", "from 100 to 3600000, not \"3s\""},
      {R"({"channels": {"Ch1": {"max_age_ms": 1500.5, "mqtt": {}}}})", "from 100 to 3600000, not 1500.5"},
      {R"({"channels": {"Ch1": {"max_age_ms": 3000, "modbus": {}}}})",
       "Link.json: channels.Ch1.max_age_ms: is for a channel fed over MQTT"},
      {R"({"channels": {"Ch1": {"mqtt": {"heartbeat_topic": "q42/+/alive"}}}})",
       "Link.json: channels.Ch1.mqtt.heartbeat_topic: topic \"q42/+/alive\" has the wildcard +"},
      {R"({"channels": {"Ch1": {"mqtt": {"heartbeat_topic": 1}}}})",
       "Link.json: channels.Ch1.mqtt.heartbeat_topic: must be a text, not number"},
  };
  for (const auto& c : cases) {
    // Only LinkError is caught. An exception of another type would leave the loop and end the
    // test, with the remaining cases not run.
    try {
      ParseLinkFile(c.text);
      // ADD_FAILURE notes the failure and goes on, so one wrongly accepted text does not hide the
      // results of the cases after it.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const LinkError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what() << "\nwanted: " << c.message;
    }
  }
  // What the parser read last is quoted cut short: here half a megabyte of one string never closed.
  try {
    ParseLinkFile("{\"stale_after_ms\": \"" + std::string(500000, 'a'));
    ADD_FAILURE() << "accepted a string never closed";
  } catch (const LinkError& e) {
    const std::string what = e.what();
    // The bound covers the fixed words and the quoted extract together, against an input of
    // 500,000 characters. If it fails, the output is itself cut to 300 characters so that the log
    // stays readable.
    EXPECT_LT(what.size(), 300u) << what.substr(0, 300);
    EXPECT_NE(what.find("Link.json: not valid JSON at line 1, column "), std::string::npos)
        << what.substr(0, 300);
  }
}

TEST(LinkFile, EveryErrorOfTheFileIsToldAtOnceAndTheSoundRestKept) {
  // Six entries are wrong here. The topic of `Ch1.c<.d>` and the channel Ch2 are sound, and they
  // are what the second half of the test expects to find again.
  const char* text = R"({"stale": 1, "stale_after_ms": -1,
    "channels": {"Ch.1": {}, "Ch1": {"mqtt": {"url": "http://x/q", "topics": {"Ch1.a<.b>": "q/+", "Ch1.c<.d>": "q/c"},
                                              "password_file": ""}},
                 "Ch2": {"modbus": {}}}})";
  try {
    ParseLinkFile(text);
    ADD_FAILURE() << "accepted";
  } catch (const LinkError& e) {
    const std::vector<std::string> wanted = {
        "Link.json: stale: unknown entry",
        "Link.json: stale_after_ms: must be a whole number of milliseconds from 0 to 3600000, not -1",
        "Link.json: channels.\"Ch.1\": a channel's name is letters, digits, - and _",
        "Link.json: channels.Ch1.mqtt.url: \"http://x/q\" is not an MQTT address: mqtt://HOST[:PORT]/PREFIX "
        "or "
        "mqtts://...",
        "Link.json: channels.Ch1.mqtt.topics.\"Ch1.a<.b>\": topic \"q/+\" has the wildcard +",
        "Link.json: channels.Ch1.mqtt.password_file: is empty",
    };
    // The whole list is compared, so the order counts too: the top-level entries first, then the
    // channels, and within Ch1 the url before the topics before the password file.
    EXPECT_EQ(e.messages(), wanted);
    // `what()` is the same messages joined by line breaks, with none after the last.
    EXPECT_EQ(std::string(e.what()), wanted[0] + "\n" + wanted[1] + "\n" + wanted[2] + "\n" + wanted[3] +
                                         "\n" + wanted[4] + "\n" + wanted[5]);
  }
  std::vector<std::string> errors;
  // Given a list for the errors, the parser returns what it could keep, where the call above threw
  // for the same text.
  const LinkFile kept = ParseLinkFile(text, "Link.json", errors);
  // An error inside a channel costs only the entry concerned, so Ch1 stays. `Ch.1` is dropped as a
  // whole because its name is refused, which makes Ch1 the first element.
  ASSERT_EQ(kept.channels.size(), 2u);
  ASSERT_TRUE(kept.channels[0].mqtt);
  EXPECT_EQ(kept.channels[0].mqtt->topics.at("Ch1.c<.d>"), "q/c");
  EXPECT_EQ(kept.channels[0].mqtt->url, "");  // refused, so not used
  EXPECT_EQ(kept.channels[1].name, "Ch2");
}

TEST(LinkFile, LoadsFromTheProjectAndAMissingFileMeansNoLink) {
  testing::TestProject project;
  // A missing file gives an empty result, neither an error nor a LinkFile of defaults. The text
  // `{}` differs from it: that is a link file with each setting at its default.
  EXPECT_FALSE(LoadLinkFile(project.dir()));
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is loaded.
  std::ofstream(project.dir() / "Link.json") << R"({"stale_after_ms": 100})";
  const auto f = LoadLinkFile(project.dir());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->staleAfterMs, 100);
  // Opening the file again truncates it, so nothing of the earlier JSON is left. The new content
  // is one byte over the limit.
  std::ofstream(project.dir() / "Link.json") << std::string(kMaxLinkFileBytes + 1, ' ');
  EXPECT_THROW(LoadLinkFile(project.dir()), LinkError);
}

TEST(LinkUrl, AddressesAndDefaultTopics) {
  // The slash at the end of the path is dropped from the prefix. Topics are built by adding `/`
  // and a name, so keeping it would give an empty level.
  const MqttUrl plain = ParseMqttUrl("mqtt://127.0.0.1:1884/plant/line1/q42/");
  EXPECT_FALSE(plain.tls);
  EXPECT_EQ(plain.host, "127.0.0.1");
  EXPECT_EQ(plain.port, 1884);
  EXPECT_EQ(plain.prefix, "plant/line1/q42");
  // With no port in the address, the mqtts scheme decides it.
  const MqttUrl tls = ParseMqttUrl("mqtts://broker.example/q42");
  EXPECT_TRUE(tls.tls);
  EXPECT_EQ(tls.port, 8883);
  // Credentials inside the address are refused; a link file has `username` and `password_file` for
  // them. The address after this one has no host between the slashes.
  EXPECT_THROW(ParseMqttUrl("mqtt://user:pw@host/q"), LinkError);
  EXPECT_THROW(ParseMqttUrl("mqtt:///q"), LinkError);

  // The channel's name and its dot are cut off, `<.` becomes a slash between two levels, `>` is
  // dropped, and the prefix goes in front. A plain variable such as `Ch1.flag` gives a single
  // level below the prefix.
  EXPECT_EQ(DefaultTopic("q42", "Ch1", "Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>"),
            "q42/Q42_T_zyk_allge/mQ42_drehzahl");
  EXPECT_EQ(DefaultTopic("q42", "Ch1", "Ch1.flag"), "q42/flag");
  // An empty topic means that there is none: this variable is not one of channel Ch1.
  EXPECT_EQ(DefaultTopic("q42", "Ch1", "Ch-1.intern<.x>"), "");
  EXPECT_EQ(DefaultTopic("q42", "Ch1", "Ch1.a+b<.c>"), "");  // no wildcard ever reaches a subscription
}

TEST(Payload, PlainTextAndJsonByTheDeclaredKind) {
  using K = Variant::Kind;
  const struct {
    const char* payload;
    // The declared kind decides how the text is read, not its look. `True` is -1 as an Integer,
    // `70000` is taken as a Long but refused as an Integer, and the quoted `"7"` in an object
    // still becomes the number 7.
    K kind;
    // No value means that the payload must be refused.
    std::optional<Variant> value;
  } cases[] = {
      {"123", K::Integer, Variant::Int(123)},
      {" -5 ", K::Integer, Variant::Int(-5)},
      {"2.5", K::Integer, Variant::Int(2)},  // round half to even
      {"12.5", K::Single, Variant::Single(12.5f)},
      {"true", K::Boolean, Variant::Bool(true)},
      {"True", K::Integer, Variant::Int(-1)},
      {"0", K::Boolean, Variant::Bool(false)},
      {"Film ends", K::String, Variant::Text("Film ends")},
      {"70000", K::Long, Variant::Long(70000)},
      {R"({"value": 42, "ts": 1700000000000})", K::Long, Variant::Long(42)},
      {R"({"value": "7"})", K::Integer, Variant::Int(7)},
      {R"({"value": false})", K::Boolean, Variant::Bool(false)},
      // Blanks around the object do not make it text.
      {R"( {"value": 5})", K::Integer, Variant::Int(5)},
      {"\r\n\t{\"value\": 5}\n", K::Integer, Variant::Int(5)},
      {R"( {"value": "Film ends"} )", K::String, Variant::Text("Film ends")},
      {R"(  {"value": 5})", K::String, Variant::Text("5")},
      {"junk", K::Integer, std::nullopt},
      {"70000", K::Integer, std::nullopt},  // out of range for Integer
      {"", K::Integer, std::nullopt},
      {"\xff\xfe", K::String, std::nullopt},
      {"\xc0\xaf", K::String, std::nullopt},  // overlong
      {R"({"value": [1]})", K::Integer, std::nullopt},
      {R"({"val": 1})", K::Integer, std::nullopt},
      {R"({"value": 1, "ts": "now"})", K::Integer, std::nullopt},
  };
  for (const auto& c : cases) {
    const Decoded d = DecodePayload(c.payload, c.kind);
    EXPECT_EQ(d.value.has_value(), c.value.has_value()) << c.payload << ": " << d.error;
    // Both sides are dereferenced below, so both must hold a value. If only one does, the check
    // above has already reported it with the decoder's reason.
    if (d.value && c.value) {
      EXPECT_TRUE(*d.value == *c.value) << c.payload << " -> " << CStr(*d.value);
    }
    if (!d.value) {
      // A refusal without a reason would leave the operator nothing to go by, so each refused
      // payload must come with a text.
      EXPECT_FALSE(d.error.empty()) << c.payload;
    }
  }
  // The `ts` does not fit into 32 bits, so it has to be carried in a wider integer to come out
  // unchanged.
  EXPECT_EQ(DecodePayload(R"({"value": 1, "ts": 1700000000123})", K::Integer).ts, 1700000000123);
  // A row of ones is sound text for a String, so only its length, one byte over the limit, can be
  // the reason for the refusal.
  EXPECT_FALSE(DecodePayload(std::string(kMaxPayloadBytes + 1, '1'), K::String).value);
  EXPECT_TRUE(DecodePayload("Größe ✓", K::String).value);
  // Written in lower case, a form that the decoder above reads back as the same Boolean.
  EXPECT_EQ(EncodePayload(Variant::Bool(true)), "true");
  EXPECT_EQ(EncodePayload(Variant::Long(-7)), "-7");
}

// The error of reading `text` as the JSON named by `kind` ("Link.json...",
// "Project.json...", else a payload of a Long); empty when it was taken.
std::string JsonReadError(const std::string& kind, const std::string& text) {
  std::string error;
  // `rfind` with position 0 can match only at the start, so this asks whether `kind` begins with
  // the name. Cases can therefore carry a remark after it, such as `Link.json, junk`.
  if (kind.rfind("Link.json", 0) == 0) {
    try {
      ParseLinkFile(text, "Link.json");
    } catch (const LinkError& e) {
      error = e.what();
    }
  } else if (kind.rfind("Project.json", 0) == 0) {
    // Project.json is read while a Host is constructed, so the text goes into a project folder of
    // its own and a Host is built on it. Neither Create nor Show is needed to get the error.
    testing::TestProject project;
    project.File("Project.json", text);
    host::HostOptions o;
    o.project = project.dir();
    try {
      host::Host h(o);
    } catch (const Fault& f) {
      error = f.description;
    }
  } else {
    // The decoder returns its error in the result and does not throw, so there is nothing to
    // catch.
    error = DecodePayload(text, Variant::Kind::Long).error;
  }
  return error;
}

// Arrays and objects nested past 64 levels are refused before they are
// parsed, in every JSON this program reads, naming the file and the place;
// 64 levels are fine, brackets in strings do not count.
TEST(JsonDepth, DeepNestingIsRefusedBeforeParsingWithFileAndPlace) {
  // `nested(3)` gives `[[[1]]]`.
  const auto nested = [](int depth, const std::string& inner = "1") {
    return std::string(static_cast<size_t>(depth), '[') + inner +
           std::string(static_cast<size_t>(depth), ']');
  };
  EXPECT_EQ(host::FirstTooDeep(nested(64)), std::string::npos);
  // The result is the zero-based position of the first bracket that is too deep: with 65 of them
  // that is the last one, at index 64.
  EXPECT_EQ(host::FirstTooDeep(nested(65)), 64u);
  // Outside the string there are exactly three levels: the array, the object and the inner array.
  // The escaped quote must not end the string, or the brackets after it would be counted.
  EXPECT_EQ(host::FirstTooDeep("[\"[[[[\\\"[[[\", {\"a\": [1]}]", 3), std::string::npos);
  // With a limit of 2 the third brace is too deep. It stands after `{"a": {"b": `, which is twelve
  // characters, hence index 12.
  EXPECT_EQ(host::FirstTooDeep("{\"a\": {\"b\": {}}}", 2), 12u);

  struct Case {
    // The name also picks the reader in JsonReadError, so it must begin with the name of the file
    // it stands for.
    const char* name;
    std::string text;
    // The enclosing object is level 1, so 63 arrays still fit and the 64th is refused. In the
    // payload case ten characters come before the first bracket, which puts that one at column 74.
    const char* said;
  } cases[] = {
      {"Link.json", "{\n  \"stale_after_ms\": " + nested(100) + "\n}",
       "Link.json: nested deeper than 64 levels at line 2, column 84"},
      {"Link.json, 100,000 deep", "{\"stale_after_ms\": " + nested(100000) + "}",
       "Link.json: nested deeper than 64 levels at line 1, column 83"},
      {"Project.json",
       "{\"variables\": [{\"name\": \"x\", \"type\": \"Long\", \"value\": " + nested(100) + "}]}",
       "Project.json: nested deeper than 64 levels at line 1, column "},
      {"payload", "{\"value\": " + nested(100) + "}",
       "payload is nested deeper than 64 levels at line 1, column 74"},
      // What the parser refuses other than by syntax is an error of the file too.
      {"Link.json, a number out of range", "{\"stale_after_ms\": 1e999}",
       "Link.json: not valid JSON: a number is out of range"},
      {"Project.json", "{\"variables\": [{\"name\": \"x\", \"type\": \"Double\", \"value\": -1e999}]}",
       "Project.json: a number is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = JsonReadError(c.name, c.text);
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }
}

// The parser takes a NUL byte for the end of the text: `{}\0junk` would be read
// as `{}`, an empty Link.json. A NUL anywhere, in a value or after it, is
// refused with the file and its place; trailing junk without one was refused
// already and stays so; a NUL written as \u0000 in a string is sound JSON.
TEST(JsonDepth, NulBytesAndTrailingJunkAreRefusedWithFileAndPlace) {
  // The NUL is added as a single character. Written inside a plain literal, it would end the text
  // when the string is built from it.
  const auto nul = [](std::string_view before, std::string_view after) {
    return std::string(before) + '\0' + std::string(after);
  };
  struct Case {
    const char* name;
    std::string text;
    const char* said;  // empty: read as sound
  } cases[] = {
      {"Link.json", nul("{}", "junk"), "Link.json: not valid JSON: a NUL byte at line 1, column 3"},
      {"Link.json, at the end", nul("{\"stale_after_ms\": 10}\n", ""),
       "Link.json: not valid JSON: a NUL byte at line 2, column 1"},
      {"Link.json, in a text", nul("{\"channels\": {\"Ch1\": {\"mqtt\": {\"username\": \"a", "b\"}}}}"),
       "Link.json: not valid JSON: a NUL byte at line 1, column 46"},
      {"Link.json, junk", "{} junk", "Link.json: not valid JSON at line 1, column 4"},
      {"Link.json, escaped", R"({"channels": {"Ch1": {"mqtt": {"username": "a\u0000b"}}}})", ""},
      {"Project.json", nul("{\"variables\": []}", "{\"variables\": 7}"),
       "Project.json: not valid JSON: a NUL byte at line 1, column 18"},
      {"payload", nul(R"({"value": 5})", R"({"value": 6})"),
       "payload is not valid JSON: a NUL byte at line 1, column 13"},
      {"payload, junk", R"({"value": 5} 6)", "payload is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = JsonReadError(c.name, c.text);
    // An empty expectation needs its own branch: searching for an empty text succeeds in any
    // message, so it would not show that the input was taken.
    if (*c.said == '\0') {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
  }
}

// A payload that cannot be taken is named in the message with what came from
// outside escaped: no line break to forge a line, no escape sequence for the
// terminal, no NUL; other text as it is.
TEST(Payload, RefusedPayloadsAreQuotedWithTheirControlsEscaped) {
  struct Case {
    std::string payload;
    // The quoted form as it must stand in the message, quotes included. A control becomes `\n` or
    // `\x` with two hex digits for each byte, so the two bytes of the C1 control give `\xc2\x9b`,
    // while those of a letter such as ö stay as they are.
    const char* shown;
  } cases[] = {
      {"12\nmainpicture: all is well", "\"12\\nmainpicture: all is well\""},
      {"\x1b[2J\x1b]0;owned\x07", "\"\\x1b[2J\\x1b]0;owned\\x07\""},
      {std::string("a\0b", 3), "\"a\\x00b\""},
      {"\xc2\x9b"
       "31m",
       "\"\\xc2\\x9b31m\""},  // a C1 control
      {"\xff\xfe", ""},       // no UTF-8: refused before it is quoted
      {"größer \"x\"", "\"größer \\\"x\\\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // None of these texts is a number, so asking for a Long makes each of them fail and yields a
    // message to look at.
    const Decoded d = DecodePayload(c.payload, Variant::Kind::Long);
    EXPECT_FALSE(d.value.has_value());
    // The length 5 is given because the last character searched for is a NUL, which would
    // otherwise end the set early.
    EXPECT_EQ(d.error.find_first_of(std::string("\n\r\x1b\x07\0", 5)), std::string::npos) << d.error;
    EXPECT_NE(d.error.find(c.shown), std::string::npos) << d.error;
  }
}

}  // namespace
}  // namespace q42::link
