// The host's variable store: the variables a project declares, the screen
// counts, and the Change events bound servers receive.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/MainPicture.h"
#include "host/EventLog.h"
#include "host/Host.h"
#include "host/TextTables.h"
#include "services/MGlobal.h"
#include "tests/HostCore.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using namespace host_test;
using testing::TestProject;

TEST(HostStoreTest, ProjectDeclaresVariablesWithTheirKinds) {
  TestProject project;
  auto host = HostOn(project, R"({"variables":[
      {"name":"i","type":"Integer","value":7}, {"name":"l","type":"Long","value":70000},
      {"name":"b","type":"Boolean","value":true}, {"name":"s","type":"String","value":"abc"},
      {"name":"d","type":"Double","value":2.5}, {"name":"n","type":"Null"},
      {"name":"z","type":"Byte"}, {"name":"u","value":3}],
      "counts":[{"screen":1102,"mode":0,"present":true,"first":2,"second":3}]})");
  struct Case {
    const char* name;
    Variant::Kind kind;
    const char* value;
  } cases[] = {
      {"i", Variant::Kind::Integer, "7"},    {"l", Variant::Kind::Long, "70000"},
      {"b", Variant::Kind::Boolean, "true"}, {"s", Variant::Kind::String, "abc"},
      {"d", Variant::Kind::Double, "2.5"},   {"n", Variant::Kind::Null, "null"},
      {"z", Variant::Kind::Byte, "0"},       {"u", Variant::Kind::Integer, "3"},
  };
  for (const Case& c : cases) {
    std::optional<Variant> v = host->Variable(c.name);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->kind(), c.kind) << c.name;
    EXPECT_EQ(Show(*v), c.value) << c.name;
  }
  EXPECT_EQ(host->Variables().size(), std::size(cases));
  EXPECT_EQ(host->Variables().front().first, "b");  // sorted by name

  int32_t first = 0, second = 0;
  EXPECT_TRUE(host->module().Screens().GetScreenCounts(1102, 0, first, second));
  EXPECT_EQ(first * 10 + second, 23);
  host->SetCounts(1102, 0, false, 0, 1);  // the script's word is the last
  EXPECT_FALSE(host->module().Screens().GetScreenCounts(1102, 0, first, second));
  EXPECT_EQ(first * 10 + second, 1);
}

// Screen counts of very many screens, including numbers that fall on the same
// places of the table and the extremes: each kept apart as the table grows,
// a second write replaces the first, an unknown screen or mode has none.
TEST(HostStoreTest, ScreenCountsStayApartAsTheirTableGrows) {
  TestProject project;
  auto host = project.MakeHost();
  std::vector<std::pair<int32_t, int32_t>> keys;
  for (int32_t i = 0; i < 3000; ++i) keys.emplace_back(i * 4096, i % 3);  // same low bits throughout
  keys.emplace_back(INT32_MIN, INT32_MAX);
  keys.emplace_back(-1, -1);
  for (size_t k = 0; k < keys.size(); ++k)
    host->SetCounts(keys[k].first, keys[k].second, k % 2 == 0, static_cast<int32_t>(k),
                    -static_cast<int32_t>(k));
  host->SetCounts(keys[5].first, keys[5].second, true, 55, 56);
  ScreenService& screens = host->module().Screens();
  for (size_t k = 0; k < keys.size(); ++k) {
    int32_t first = 1, second = 1;
    const bool present = screens.GetScreenCounts(keys[k].first, keys[k].second, first, second);
    const int32_t want = k == 5 ? 55 : static_cast<int32_t>(k);
    ASSERT_EQ(present, k == 5 || k % 2 == 0) << keys[k].first << " " << keys[k].second;
    ASSERT_EQ(first, want) << keys[k].first << " " << keys[k].second;
    ASSERT_EQ(second, k == 5 ? 56 : -want) << keys[k].first << " " << keys[k].second;
  }
  int32_t first = 1, second = 1;
  EXPECT_FALSE(screens.GetScreenCounts(4096, 0, first, second));  // screen kept with mode 1 only
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_FALSE(screens.GetScreenCounts(3000 * 4096, 0, first, second));
}

TEST(HostStoreTest, BadProjectFileIsAFault) {
  for (const char* json : {"[1,2]", "{\"variables\":[{\"name\":\"x\",\"type\":\"Decimal\"}]}",
                           "{\"variables\":[{\"name\":\"x\",\"type\":\"Byte\",\"value\":300}]}",
                           "{\"variables\":[{\"type\":\"Byte\"}]}", "{not json"}) {
    SCOPED_TRACE(json);
    TestProject project;
    Caught([&] { HostOn(project, json); });
  }
}

// Numbers beyond the declared type, or beyond what a count can hold, and syntax
// errors: refused with a message that names the variable or field, the value,
// or the line and column.
TEST(HostStoreTest, BadProjectFileNamesWhatIsWrong) {
  struct Case {
    std::string json;
    std::vector<const char*> said;
  } cases[] = {
      {R"({"variables":[{"name":"big","type":"Long","value":18446744073709551615}]})",
       {"'big'", "Long", "18446744073709551615"}},
      {R"({"variables":[{"name":"above","type":"Long","value":9223372036854775808}]})",
       {"'above'", "9223372036854775808"}},
      {R"({"variables":[{"name":"i","type":"Integer","value":40000}]})", {"'i'", "Integer", "40000"}},
      {R"({"variables":[{"name":"u","value":18446744073709551615}]})", {"'u'", "18446744073709551615"}},
      {R"({"counts":[{"screen":1e300}]})", {"\"screen\"", "1e+300"}},
      {R"({"counts":[{"screen":1102,"mode":2.5}]})", {"\"mode\"", "2.5"}},
      {R"({"counts":[{"screen":1102,"first":4294967296}]})", {"\"first\"", "4294967296"}},
      {R"({"counts":[{"mode":1}]})", {"without \"screen\""}},
      {"{\n  \"variables\": [\n    {\"name\": \"x\",, }\n]}", {"line 3, column 18", "unexpected ','"}},
      {"[1,2]", {"not a JSON object but array"}},
      // The parser quotes what it read: here a megabyte of one string.
      {"{\"x\": \"" + std::string(1 << 20, 'a') + "\x1b[2J", {"line 1, column ", "aaa..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json.substr(0, 100));
    TestProject project;
    const Fault f = Caught([&] { HostOn(project, c.json); });
    EXPECT_NE(f.description.find("Project.json: "), std::string::npos) << f.description;
    EXPECT_LT(f.description.size(), 300u) << f.description.substr(0, 300);
    for (const char* part : c.said) EXPECT_NE(f.description.find(part), std::string::npos) << f.description;
  }
  // At the edges of the types the values are taken as they are.
  TestProject project;
  auto host = HostOn(project, R"({"variables":[{"name":"l","type":"Long","value":-2147483648},
      {"name":"d","type":"Double","value":18446744073709551615}],
      "counts":[{"screen":2147483647,"mode":-2147483648,"first":1.0}]})");
  EXPECT_EQ(Show(*host->Variable("l")), "-2147483648");
  EXPECT_EQ(host->Variable("d")->kind(), Variant::Kind::Double);
  int32_t first = 0, second = 0;
  EXPECT_TRUE(host->module().Screens().GetScreenCounts(2147483647, -2147483648, first, second));
  EXPECT_EQ(first, 1);
}

TEST(HostStoreTest, UndeclaredNamesFailToReadAndWrite) {
  TestProject project;
  auto host = HostOn(project, R"({"variables":[{"name":"known","type":"Integer","value":1}]})");
  HmiRuntime& rt = host->module().Runtime();
  Variant v = Variant::Int(42);
  Fault read = Caught([&] { rt.ReadVariable("unknown", v); });
  EXPECT_NE(read.description.find("unknown"), std::string::npos);
  EXPECT_EQ(Show(v), "42");  // the target keeps its value
  int32_t out = 0;
  Fault write = Caught([&] { rt.WriteVariable("unknown", Variant::Int(1), out); });
  EXPECT_NE(write.description.find("unknown"), std::string::npos);
  EXPECT_FALSE(host->Variable("unknown"));  // writing does not declare

  rt.WriteVariable("known", Variant::Int(5), out);
  rt.ReadVariable("known", v);
  EXPECT_EQ(Show(v), "5");
  host->SetVariable("fresh", Variant::Text("x"));  // the host declares
  rt.ReadVariable("fresh", v);
  EXPECT_EQ(Show(v), "x");
}

// Records the Change events of one variable server, replacing the control's handler.
struct ChangeRecorder {
  std::vector<std::string>* events;
  std::string who;
  VWSVarServer* server;
  void Attach() {
    server->SetChangeHandler([this](Variant& value, Variant& second, int32_t flags, double time) {
      events->push_back(who + ":" + Show(value) + " now " + Show(server->Value()) + " second " +
                        Show(second) + " flags " + std::to_string(flags) + " time " + std::to_string(time));
      value = Variant::Int(-1);  // by reference: must not reach the next server
    });
  }
};

TEST(HostStoreTest, ChangeReachesEveryBoundServerInCreationOrder) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  MainPicture& second = host->CreateExtraControl();
  std::vector<std::string> events;
  ChangeRecorder a{&events, "main", host->Control()->Warn_Q42_Server(2)};
  ChangeRecorder b{&events, "extra", second.Warn_Q42_Server(2)};
  a.Attach();
  b.Attach();
  const std::string t = std::to_string(45292.0);  // the host's start date, simulated

  host->SetVariable(kWarn2, Variant::Int(5));
  EXPECT_EQ(events, (std::vector<std::string>{"main:5 now 5 second empty flags 0 time " + t,
                                              "extra:5 now 5 second empty flags 0 time " + t}));
  events.clear();
  host->SetVariable(kWarn2, Variant::Int(5));  // unchanged: nothing
  EXPECT_TRUE(events.empty());
  host->SetVariable(kWarn2, Variant::Long(5));  // another kind is another value
  EXPECT_EQ(events.size(), 2u);

  events.clear();
  int32_t out = 0;
  host->module().Runtime().WriteVariable(kWarn2, Variant::Int(6), out);
  EXPECT_EQ(events, (std::vector<std::string>{"main:6 now 6 second empty flags 0 time " + t,
                                              "extra:6 now 6 second empty flags 0 time " + t}));
  events.clear();
  host->module().Runtime().WriteVariable(kWarn2, Variant::Int(6), out);
  EXPECT_TRUE(events.empty());

  // The host raises one server's event by name, with a value or the present one.
  Variant given = Variant::Int(9);
  EXPECT_TRUE(host->Change("Warn_Q42_Server(2)", &given));
  EXPECT_TRUE(host->Change("Warn_Q42_Server(2)", nullptr));
  EXPECT_FALSE(host->Change("Warn_Q42_Server(9)", nullptr));
  EXPECT_FALSE(host->Change("NotAus", nullptr));
  EXPECT_EQ(events, (std::vector<std::string>{"main:9 now 6 second empty flags 0 time " + t,
                                              "main:6 now 6 second empty flags 0 time " + t}));
}

TEST(HostStoreTest, NoEventsBeforeCreate) {
  TestProject project;
  auto host = project.MakeHost();
  MainPicture& early = host->CreateExtraControl();
  std::vector<std::string> events;
  ChangeRecorder r{&events, "early", early.Warn_Q42_Server(2)};
  r.Attach();
  int ticks = 0;
  early.Timer->SetTickHandler([&] { ++ticks; });
  host->SetVariable(kWarn2, Variant::Int(3));
  host->Advance(5000);
  host->Tick(2);
  host->Blink(1);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(host->Variable(kWarn2)->whole(), 3);
}

}  // namespace
}  // namespace q42
