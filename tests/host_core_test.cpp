// The host runtime itself: variable store, fault plan, log, simulated time and
// the error reporter, against a real host on a temporary project.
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
#include "tests/TestProject.h"

namespace q42 {
namespace {

using host::EventLog;
using host::FaultPlan;
using host::Host;
using host::HostOptions;
using host::LogEntry;
using testing::TestProject;

// The variable behind Warn_Q42_Server(2) on the control: the change tests write it under this name
// and listen on that server.
const char* kWarn2 = "Ch1.Q42_T_warnung<.mQ42_warn_02>";

// Null, empty and Boolean get words of their own before CStr is reached, so an expected text can
// tell them from a String or a number. The kind of a number is not shown: Integer 5 and Long 5
// both give "5", so tests that care about the kind compare kind() as well.
std::string Show(const Variant& v) {
  if (v.IsNull()) return "null";
  if (v.IsEmpty()) return "empty";
  if (v.kind() == Variant::Kind::Boolean) return v.whole() ? "true" : "false";
  return CStr(v);
}

// "kind field=value ..." in the entry's own field order.
std::string Show(const LogEntry& e) {
  // An entry without fields is its kind alone, as in "closeme", with no trailing space.
  std::string s = e.kind;
  for (const auto& [name, value] : e.fields) s += " " + name + "=" + Show(value);
  return s;
}

// Builds a host on a Project.json of the test's own making. A file the host refuses surfaces as a
// Fault from the Host constructor, so callers that expect one wrap this call in Caught.
std::unique_ptr<Host> HostOn(const TestProject& project, const std::string& projectJson) {
  // The stream is a temporary, destroyed at the end of this statement; the file is therefore
  // flushed and closed before the host is constructed and reads it.
  std::ofstream(project.dir() / "Project.json") << projectJson;
  HostOptions o;
  o.project = project.dir();
  return std::make_unique<Host>(o);
}

// Runs f and hands back a copy of the Fault it threw. If f returns normally the test is marked
// failed but goes on, with a Fault of number 0 and empty text for the caller's checks. Exceptions
// of other types pass through to the test framework.
Fault Caught(const std::function<void()>& f) {
  try {
    f();
  } catch (const Fault& fault) {
    return fault;
  }
  ADD_FAILURE() << "no Fault";
  return Fault(0, "");
}

TEST(HostStoreTest, ProjectDeclaresVariablesWithTheirKinds) {
  TestProject project;
  // Three entries leave something out: "n" is Null and has no value, "z" has a type but no value
  // and starts at 0, and "u" has no type and takes Integer from its value 3.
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
  // The store holds the declared names and nothing else: eight cases, eight variables.
  EXPECT_EQ(host->Variables().size(), std::size(cases));
  EXPECT_EQ(host->Variables().front().first, "b");  // sorted by name

  int32_t first = 0, second = 0;
  EXPECT_TRUE(host->module().Screens().GetScreenCounts(1102, 0, first, second));
  // Packs both counts into one number: 2 * 10 + 3 = 23, so swapped counts would show as 32.
  EXPECT_EQ(first * 10 + second, 23);
  host->SetCounts(1102, 0, false, 0, 1);  // the script's word is the last
  EXPECT_FALSE(host->module().Screens().GetScreenCounts(1102, 0, first, second));
  // The counts are handed out even when the screen is marked as not present: 0 * 10 + 1 = 1.
  EXPECT_EQ(first * 10 + second, 1);
}

// Screen counts of very many screens, including numbers that fall on the same
// places of the table and the extremes: each kept apart as the table grows,
// a second write replaces the first, an unknown screen or mode has none.
TEST(HostStoreTest, ScreenCountsStayApartAsTheirTableGrows) {
  TestProject project;
  auto host = project.MakeHost();
  std::vector<std::pair<int32_t, int32_t>> keys;
  // A multiple of 4096 has its low 12 bits clear, so a table that picked places by those bits
  // alone would put all these screens on one. The largest, 2999 * 4096 = 12283904, still fits an
  // int32_t.
  for (int32_t i = 0; i < 3000; ++i) keys.emplace_back(i * 4096, i % 3);  // same low bits throughout
  keys.emplace_back(INT32_MIN, INT32_MAX);
  keys.emplace_back(-1, -1);
  // Entry k gets the counts k and -k and is present when k is even, so a mix-up between two
  // entries shows in the counts and, for neighbours, in the presence too.
  for (size_t k = 0; k < keys.size(); ++k)
    host->SetCounts(keys[k].first, keys[k].second, k % 2 == 0, static_cast<int32_t>(k), -static_cast<int32_t>(k));
  // Key 5 is odd and was stored as not present; the second write must change its presence as well
  // as both counts.
  host->SetCounts(keys[5].first, keys[5].second, true, 55, 56);
  ScreenService& screens = host->module().Screens();
  for (size_t k = 0; k < keys.size(); ++k) {
    // Both start at 1 on each pass, so that entry 0, whose counts are 0 and 0, also proves that
    // the call writes its outputs.
    int32_t first = 1, second = 1;
    const bool present = screens.GetScreenCounts(keys[k].first, keys[k].second, first, second);
    // Key 5 carries the values of its second write, 55 and 56; the others still follow the k and
    // -k pattern.
    const int32_t want = k == 5 ? 55 : static_cast<int32_t>(k);
    ASSERT_EQ(present, k == 5 || k % 2 == 0) << keys[k].first << " " << keys[k].second;
    ASSERT_EQ(first, want) << keys[k].first << " " << keys[k].second;
    ASSERT_EQ(second, k == 5 ? 56 : -want) << keys[k].first << " " << keys[k].second;
  }
  int32_t first = 1, second = 1;
  EXPECT_FALSE(screens.GetScreenCounts(4096, 0, first, second));  // screen kept with mode 1 only
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  // One step past the last screen stored, 2999 * 4096, with the mode 0 that the pattern would give
  // it: it shares the low bits of its neighbours but was never set.
  EXPECT_FALSE(screens.GetScreenCounts(3000 * 4096, 0, first, second));
}

// Five ways to be refused: a top level that is no object, a type the store does not know, 300 in a
// Byte that ends at 255, a variable without a name, and text that is not JSON. Only the throwing
// of a Fault is checked here; the next test looks at the messages.
TEST(HostStoreTest, BadProjectFileIsAFault) {
  for (const char* json : {"[1,2]", "{\"variables\":[{\"name\":\"x\",\"type\":\"Decimal\"}]}",
                           "{\"variables\":[{\"name\":\"x\",\"type\":\"Byte\",\"value\":300}]}",
                           "{\"variables\":[{\"type\":\"Byte\"}]}", "{not json"}) {
    // The failure for a missing Fault is raised inside Caught, at the same place for each text;
    // the trace tells which text it was.
    SCOPED_TRACE(json);
    TestProject project;
    Caught([&] { HostOn(project, json); });
  }
}

// Numbers beyond the declared type, or beyond what a count can hold, and syntax
// errors: refused with a message that names the variable or field, the value,
// or the line and column.
TEST(HostStoreTest, BadProjectFileNamesWhatIsWrong) {
  // Each part in said must occur somewhere in the fault's description; their order and the words
  // between them are left open.
  struct Case {
    const char* json;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    TestProject project;
    const Fault f = Caught([&] { HostOn(project, c.json); });
    EXPECT_NE(f.description.find("Project.json: "), std::string::npos) << f.description;
    for (const char* part : c.said) EXPECT_NE(f.description.find(part), std::string::npos) << f.description;
  }
  // At the edges of the types the values are taken as they are.
  TestProject project;
  // The number that was refused for a Long is accepted for a Double, and 1.0 passes as a count
  // because it is whole, where 2.5 was refused above.
  auto host = HostOn(project, R"({"variables":[{"name":"l","type":"Long","value":-2147483648},
      {"name":"d","type":"Double","value":18446744073709551615}],
      "counts":[{"screen":2147483647,"mode":-2147483648,"first":1.0}]})");
  EXPECT_EQ(Show(*host->Variable("l")), "-2147483648");
  EXPECT_EQ(host->Variable("d")->kind(), Variant::Kind::Double);
  int32_t first = 0, second = 0;
  // The counts entry names no "present", and the screen is then taken as present.
  EXPECT_TRUE(host->module().Screens().GetScreenCounts(2147483647, -2147483648, first, second));
  EXPECT_EQ(first, 1);
}

// Keeps two ways of writing apart: a write through the runtime needs a declared name and faults
// without one, while the host's SetVariable declares the name if needed.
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
  // Shared by the recorders of one test, so the order of events across servers can be read from a
  // single list.
  std::vector<std::string>* events;
  std::string who;
  VWSVarServer* server;
  // The handler keeps a pointer to this recorder, so the recorder must stay in place and alive for
  // as long as the server may raise Change.
  void Attach() {
    server->SetChangeHandler([this](Variant& value, Variant& second, int32_t flags, double time) {
      // Writes down both the value passed to the handler and the one the server holds at that
      // moment; the two differ when the host raises an event with a value of its own.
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
  // Comes after Create, so the main control is the older one and its server has to be served
  // first.
  MainPicture& second = host->CreateExtraControl();
  std::vector<std::string> events;
  ChangeRecorder a{&events, "main", host->Control()->Warn_Q42_Server(2)};
  ChangeRecorder b{&events, "extra", second.Warn_Q42_Server(2)};
  a.Attach();
  b.Attach();
  // to_string gives six decimals, the same form the recorder writes. The test never advances the
  // clock, so one text serves for all its events.
  const std::string t = std::to_string(45292.0);  // the host's start date, simulated

  // The main recorder overwrites its value with -1 after noting it; the second event still reading
  // 5 proves that each server gets a value of its own.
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
  // The same change made through the runtime's write instead of the host's: it must notify both
  // servers just as SetVariable does, and stay silent when the value is unchanged.
  host->module().Runtime().WriteVariable(kWarn2, Variant::Int(6), out);
  EXPECT_EQ(events, (std::vector<std::string>{"main:6 now 6 second empty flags 0 time " + t,
                                              "extra:6 now 6 second empty flags 0 time " + t}));
  events.clear();
  host->module().Runtime().WriteVariable(kWarn2, Variant::Int(6), out);
  EXPECT_TRUE(events.empty());

  // The host raises one server's event by name, with a value or the present one.
  Variant given = Variant::Int(9);
  // Raising an event by name does not store anything: the handler is passed 9 while the server
  // still holds 6. It also reaches the main control only; the extra control's recorder stays
  // silent.
  EXPECT_TRUE(host->Change("Warn_Q42_Server(2)", &given));
  EXPECT_TRUE(host->Change("Warn_Q42_Server(2)", nullptr));
  // For an index or a name that has no such event the answer is false, and the list below shows
  // that no handler ran.
  EXPECT_FALSE(host->Change("Warn_Q42_Server(9)", nullptr));
  EXPECT_FALSE(host->Change("NotAus", nullptr));
  EXPECT_EQ(events, (std::vector<std::string>{"main:9 now 6 second empty flags 0 time " + t,
                                              "main:6 now 6 second empty flags 0 time " + t}));
}

// An extra control exists and has its handlers, but Create is never called on the host. Until then
// changes, ticks and blinks are all held back, whether they come from the store, from advancing
// time or from a direct request.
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
  // Only the events are held back; the store itself already takes the value.
  EXPECT_EQ(host->Variable(kWarn2)->whole(), 3);
}

// One plan and a run of calls against it. Each case gets a fresh FaultPlan, so counts do not carry
// over from one case to the next.
struct PlanCase {
  const char* what;
  std::function<void(FaultPlan&)> plan;
  std::vector<std::vector<std::string>> calls;  // op, args...
  std::string fails;                            // per call: 'x' fails, '.' passes
};

TEST(FaultPlanTest, PlannedCallsFail) {
  // In the first case the plan has a count of 2 for "X". Calls 1 and 3 use it up, the read of "Y"
  // between them does not touch it, and calls 4 and 5 pass: "x.x..". FailNth works differently: it
  // counts calls of whatever operation, so FailNth(3) hits the "counts" call.
  const PlanCase cases[] = {
      {"count 2 then stops",
       [](FaultPlan& p) { p.Add("read", {"X"}, 2); },
       {{"read", "X"}, {"read", "Y"}, {"read", "X"}, {"read", "X"}, {"read", "X"}},
       "x.x.."},
      {"every call",
       [](FaultPlan& p) { p.Add("showscreen", {"1101"}); },
       {{"showscreen", "1101"}, {"showscreen", "1102"}, {"showscreen", "1101"}, {"showscreen", "1101"}},
       "x.xx"},
      {"letter case",
       [](FaultPlan& p) {
         // Neither the operation nor its arguments depend on letter case, but each argument given
         // must match: "Left" passes, and so does "set" on the same property.
         p.Add("GET", {"notaus", "BACKCOLOR"});
       },
       {{"get", "NotAus", "BackColor"}, {"get", "NotAus", "Left"}, {"set", "NotAus", "BackColor"}},
       "x.."},
      {"umlauts",
       [](FaultPlan& p) {
         // Ignoring case must cover letters outside ASCII too, so Ü matches ü; a plain U is
         // another letter and passes.
         p.Add("set", {"überschrift", "textkey"});
       },
       {{"set", "Überschrift", "TextKey"}, {"set", "Uberschrift", "TextKey"}},
       "x."},
      {"arguments as a prefix",
       [](FaultPlan& p) { p.Add("get", {"Faden"}); },
       {{"get", "Faden", "Left"}, {"get", "Faden", "FillColor"}, {"get", "FolieLi", "Left"}},
       "xx."},
      {"no arguments", [](FaultPlan& p) { p.Add("reporter", {}, 1); }, {{"reporter"}, {"reporter"}}, "x."},
      {"fail nth",
       [](FaultPlan& p) { p.FailNth(3); },
       {{"read", "a"}, {"write", "b"}, {"counts", "0", "1"}, {"read", "a"}},
       "..x."},
      {"cleared",
       [](FaultPlan& p) {
         // Without arguments this would fail each read, and FailNth(1) the very first call; Clear
         // has to drop both kinds of plan for the two reads to pass.
         p.Add("read", {});
         p.FailNth(1);
         p.Clear();
       },
       {{"read", "a"}, {"read", "b"}},
       ".."},
  };
  for (const PlanCase& c : cases) {
    FaultPlan plan;
    c.plan(plan);
    std::string got;
    for (const auto& call : c.calls) {
      // Operations have up to two arguments; those a call does not have are passed as empty views.
      const std::string_view a = call.size() > 1 ? std::string_view(call[1]) : std::string_view();
      const std::string_view b = call.size() > 2 ? std::string_view(call[2]) : std::string_view();
      try {
        plan.Check(call[0], a, b);
        got += '.';
      } catch (const Fault&) {
        got += 'x';
      }
    }
    EXPECT_EQ(got, c.fails) << c.what;
    // Failed calls count as well as passed ones. The FailNth sweep depends on this to number the
    // operations.
    EXPECT_EQ(plan.Checks(), c.calls.size()) << c.what;
  }
}

TEST(FaultPlanTest, InjectedFaultsNameOperationAndComponent) {
  // The description is made of the operation and its arguments joined by blanks. The source is a
  // fixed component for most operations, but for "get" and "set" it is the element named by the
  // first argument, as in "NotAus".
  struct Case {
    std::vector<std::string> call;
    int32_t number;
    const char* description;
    const char* source;
  } cases[] = {
      {{"read", "Ch1.x"}, 1001, "Injected failure: read Ch1.x", "HmiRuntime"},
      {{"picture", "standard\\a.gif"}, 1003, "Injected failure: picture standard\\a.gif", "PictureLoader"},
      {{"counts", "1102", "0"}, 1006, "Injected failure: counts 1102 0", "ScreenService"},
      {{"get", "NotAus", "Left"}, 1007, "Injected failure: get NotAus Left", "NotAus"},
      {{"set", "Faden", "FillColor"}, 1008, "Injected failure: set Faden FillColor", "Faden"},
      {{"footer", "KeyColor", "3"}, 1009, "Injected failure: footer KeyColor 3", "Footer"},
      {{"reporter"}, 1010, "Injected failure: reporter", "ErrorReporter"},
      {{"screenservice"}, 1012, "Injected failure: screenservice", "ScreenService"},
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    // A plan with no arguments matches the operation whatever it is called with, so one line
    // serves all the cases.
    plan.Add(c.call[0], {});
    Fault f = Caught([&] {
      plan.Check(c.call[0], c.call.size() > 1 ? c.call[1] : "", c.call.size() > 2 ? c.call[2] : "");
    });
    EXPECT_EQ(f.number, c.number) << c.description;
    EXPECT_EQ(f.description, c.description);
    EXPECT_EQ(f.source, c.source);
  }
}

TEST(FaultPlanTest, FailNthSweepsTheHostOperations) {
  // Every check of one start-up, failed in turn: the control goes on each time.
  TestProject project;
  // The count comes from a start-up with nothing planned, and the host that made it is gone before
  // the failing runs begin.
  uint64_t checks = 0;
  {
    auto host = project.MakeHost();
    host->Create();
    checks = host->Faults().Checks();
  }
  // Also guards the loop below: with fewer than 10 checks the step checks / 10 would be 0 and the
  // loop would not end.
  ASSERT_GT(checks, 10u);
  // Takes samples spread over the whole start-up: with 37 checks the step is 3 and n runs 1, 4, 7
  // and so on up to 37.
  for (uint64_t n = 1; n <= checks; n += checks / 10) {
    auto host = project.MakeHost();
    host->Faults().FailNth(n);
    host->Create();
    // At least n checks were made, so the planned failure was really reached in this run.
    EXPECT_GE(host->Faults().Checks(), n);
    EXPECT_NE(host->Control(), nullptr);
  }
}

// The sweep fails the n-th operation of a run counted with nothing planned: the
// quick paths taken then (log off, no plan) must count every operation the
// checked and logged paths count, or the sweep would miss the last ones.
TEST(FaultPlanTest, EveryOperationCountsWithNothingPlannedAsWithAPlanOrTheLog) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  host->Show();
  host->SetCounts(1102, 0, true, 1, 0);
  // One tick goes ahead of the measurements. The equalities below only hold if the measured cycles
  // do the same work.
  host->Tick();
  // Calls the timer procedure directly, so no simulated time passes and no blink adds operations
  // of its own; the result is the growth of the running total.
  auto operationsOfACycle = [&] {
    const uint64_t before = host->Faults().Checks();
    host->Control()->Timer_Timer();
    return host->Faults().Checks() - before;
  };
  host->SetLogging(false);
  const uint64_t quiet = operationsOfACycle();
  host->SetLogging(true);
  const uint64_t logged = operationsOfACycle();
  host->SetLogging(false);
  // Matches no real operation: the plan is no longer empty, which rules out the quick path, yet
  // nothing fails and the cycle runs to its end.
  host->Faults().Add("nosuchoperation", {});
  const uint64_t planned = operationsOfACycle();
  // Without a lower bound the two equalities would also hold for a cycle that did nothing at all.
  EXPECT_GT(quiet, 5u);
  EXPECT_EQ(quiet, logged);
  EXPECT_EQ(quiet, planned);
}

TEST(HostLogTest, EntriesCarryTheirFields) {
  TestProject project;
  // QImage's save creates no directories, so Standard has to exist by then; the save below
  // replaces this empty file with a real bitmap 4 pixels wide.
  project.File("Standard/Pic.bmp", "");
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString((project.dir() / "Standard" / "Pic.bmp").string()), "BMP"));
  // Starts with the two letters of a bitmap file but has no valid content, so the file is found
  // and opened and the load still fails.
  project.File("Standard/Broken.bmp", "BMnot a bitmap");
  auto host = project.MakeHost();
  host->SetCounts(1102, 0, true, 4, 5);
  Module& m = host->module();
  // A picture's entry carries both the name as asked for and the resolved path. The lower-case
  // spelling used here has to come back unchanged in the entry, although the file is called
  // Pic.bmp.
  const std::string pic = m.Screens().ResolveProjectPath("standard\\pic.bmp");
  const std::string broken = m.Screens().ResolveProjectPath("Standard\\Broken.bmp");
  auto reporter = m.toolkit.CreateErrorReporter();
  std::vector<std::string> shown;  // what a panel would put on screen, after the log
  // Notes the size of the log at the moment of the call: "after 1 entry" proves that the message
  // was logged before it was shown.
  host->options().messageBox = [&](const std::string& text) {
    shown.push_back(text + " after " + std::to_string(host->Log().size()) + " entry");
  };
  host->options().screenShown = [&](int32_t screen) { shown.push_back(std::to_string(screen)); };
  host->ClearLog();

  struct Case {
    // The entry text holds the whole log of one operation, several entries being joined by a bar
    // as in the "counts" case.
    std::function<void()> op;
    std::string entry;
  } cases[] = {
      {[&] {
         Variant v;
         m.Runtime().ReadVariable("parameter<.drehfak_1>", v);
       },
       "read name=parameter<.drehfak_1>"},
      {[&] {
         int32_t out;
         m.Runtime().WriteVariable("Ch-1.intern<.ocxname>", Variant::Text("Q"), out);
       },
       "write name=Ch-1.intern<.ocxname> value=Q"},
      {[&] { m.Screens().ShowScreen(1101); }, "screen number=1101"},
      {[&] {
         int32_t a = 0, b = 0;
         EXPECT_TRUE(m.Screens().GetScreenCounts(1102, 0, a, b));
         EXPECT_EQ(a * 10 + b, 45);
         // The variables still hold 4 and 5 from the call before, so a sum of 0 shows that an
         // unknown screen resets them.
         EXPECT_FALSE(m.Screens().GetScreenCounts(0, 1, a, b));  // unset: False, 0, 0
         EXPECT_EQ(a + b, 0);
       },
       "counts screen=1102 mode=0|counts screen=0 mode=1"},
      {[&] { m.toolkit.MessageBox("Picture 'x' can not be loaded !"); },
       "message text=Picture 'x' can not be loaded !"},
      {[&] {
         // The number is a Double, yet it reads as 13 in the entry, without decimals.
         double n = 13;
         std::string d = "Type mismatch", s = "Q42_MainPicture", p = "Timer_Timer";
         reporter->ErrMessage(n, d, s, p, true);
       },
       "report number=13 description=Type mismatch source=Q42_MainPicture procedure=Timer_Timer first=true"},
      {[&] { reporter->CloseMe(); }, "closeme"},
      {[&] { EXPECT_EQ(m.toolkit.LoadPicture(pic)->Width(), 4); },
       "picture name=standard\\pic.bmp path=" + pic + " loaded=true"},
      {[&] { EXPECT_EQ(Caught([&] { m.toolkit.LoadPicture(broken); }).number, kInvalidPicture); },
       "picture name=Standard\\Broken.bmp path=" + broken + " loaded=false"},
  };
  for (const Case& c : cases) {
    host->ClearLog();
    c.op();
    std::string got;
    for (const LogEntry& e : host->Log()) got += (got.empty() ? "" : "|") + Show(e);
    EXPECT_EQ(got, c.entry);
  }
  EXPECT_EQ(host->LastScreen(), 1101);
  EXPECT_EQ(shown, (std::vector<std::string>{"1101", "Picture 'x' can not be loaded ! after 1 entry"}));

  // Off: the same operations leave nothing, and the tallies a long run's summary reads still count:
  // two picture loads (one of them failing) and one message box.
  host->ClearLog();
  host->SetLogging(false);
  // Both tallies run on from the logged pass above, so only their growth over the second pass is
  // compared.
  const uint64_t pictures = host->PictureLoads(), boxes = host->MessageBoxes();
  for (const Case& c : cases) c.op();
  EXPECT_TRUE(host->Log().empty());
  EXPECT_EQ(host->PictureLoads() - pictures, 2u);
  EXPECT_EQ(host->MessageBoxes() - boxes, 1u);
}

// Repeats share one record, but the log reads as every entry in order, each with its own values.
TEST(HostLogTest, RepeatedEntriesReadBackInOrder) {
  EventLog log;
  // Entries made from owned values and from views of them are the same entries.
  bool views = false;
  // Adds a "read" entry in one of two forms, chosen by the views flag at the time of the call.
  // Which form was used must not be visible in the log.
  auto read = [&](const std::string& name) {
    if (views)
      log.Add(std::string_view("read"), {{"name", std::string_view(name)}});
    else
      log.Add("read", {{"name", Variant::Text(name)}});
  };
  auto write = [&](const Variant& v) {
    if (views)
      log.Add(std::string_view("write"), {{"name", std::string_view("a")}, {"value", v}});
    else
      log.Add("write", {{"name", Variant::Text("a")}, {"value", v}});
  };
  // Three rounds of seven entries, the middle one made from views and the others from owned
  // values: were the forms told apart, the middle round would read back differently.
  for (int i = 0; i < 3; ++i) {
    views = i == 1;
    read("a");
    read("b");
    write(Variant::Int(5));
    write(Variant::Long(5));  // the same number of another kind is another entry
    // 0.1 + 0.2 is not exactly 0.3 in binary. Both values print as 0.3, so a log that compared
    // entries by their text would merge this one with the next.
    write(Variant::Double(0.1 + 0.2));
    write(Variant::Double(0.3));
    log.Add("closeme", {});
  }
  log.Add("write", {{"value", Variant::Int(5)}, {"name", Variant::Text("a")}});  // fields in another order
  std::vector<std::string> got;
  // Adds the kind of the second field, because the text alone cannot tell Integer 5 from Long 5.
  // Entries with fewer than two fields end in a blank; in the last entry the second field is the
  // name, hence "String".
  for (const LogEntry& e : log.entries()) got.push_back(Show(e) + " " + (e.fields.size() > 1 ? Variant::KindName(e.fields[1].second.kind()) : ""));
  std::vector<std::string> once = {"read name=a ", "read name=b ", "write name=a value=5 Integer",
                                   "write name=a value=5 Long", "write name=a value=0.3 Double",
                                   "write name=a value=0.3 Double", "closeme "};
  std::vector<std::string> want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), once.begin(), once.end());
  want.push_back("write value=5 name=a String");
  EXPECT_EQ(got, want);
  EXPECT_EQ(log.entries().size(), want.size());
  // Entries 4 and 5 are the two Doubles of the first round. Their text is the same, so the exact
  // numbers are compared.
  EXPECT_EQ(log.entries()[4].fields[1].second.real(), 0.1 + 0.2);
  EXPECT_EQ(log.entries()[5].fields[1].second.real(), 0.3);
  EXPECT_EQ(Show(log.entries().back()), "write value=5 name=a");
  EXPECT_EQ(log.entries().end() - log.entries().begin(), static_cast<std::ptrdiff_t>(want.size()));

  // After Clear the log starts afresh, and an entry already seen before must be recorded again and
  // come first.
  log.Clear();
  EXPECT_TRUE(log.entries().empty());
  read("b");
  EXPECT_EQ(Show(log.entries().front()), "read name=b");
  // Switching the log off stops new entries but keeps those already there.
  log.SetOn(false);
  read("b");
  EXPECT_EQ(log.entries().size(), 1u);
}

TEST(HostLogTest, PicturePlansMatchTheProjectNameOrTheBareFileName) {
  TestProject project;
  QImage image(2, 2, QImage::Format_RGB32);
  image.fill(Qt::blue);
  std::filesystem::create_directories(project.dir() / "Standard");
  ASSERT_TRUE(image.save(QString::fromStdString((project.dir() / "Standard" / "a.bmp").string()), "BMP"));
  auto host = project.MakeHost();
  Module& m = host->module();
  const std::string path = m.Screens().ResolveProjectPath("Standard\\a.bmp");
  // The first name is the project path in another letter case, the second the file name alone;
  // both must catch the load of the same resolved path.
  for (const char* planned : {"standard\\A.BMP", "a.bmp"}) {
    // Drops what the previous pass planned, so each name is tried by itself.
    host->Faults().Clear();
    host->Faults().Add("picture", {planned}, 1);
    Fault f = Caught([&] { m.toolkit.LoadPicture(path); });
    EXPECT_EQ(f.number, 1003) << planned;
    EXPECT_NE(m.toolkit.LoadPicture(path), nullptr) << planned;  // count 1: passes again
  }
}

TEST(HostToolkitTest, LibraryFileName) {
  TestProject project;
  auto host = project.MakeHost();
  EXPECT_EQ(host->module().toolkit.LibraryFileName(), "/opt/q42/Q42_MainPicture.so");
  // As long as the option is set its text is returned as it stands. Without it the name is that of
  // the library actually loaded, so only its stem, its being absolute and its existence can be
  // checked.
  host->options().libraryFileName.reset();
  const std::filesystem::path real = host->module().toolkit.LibraryFileName();
  EXPECT_EQ(real.stem(), "Q42_MainPicture");
  EXPECT_TRUE(real.is_absolute());
  EXPECT_TRUE(std::filesystem::exists(real));
}

TEST(HostToolkitTest, LanguageFromOptionsThenProjectThenGerman) {
  struct Case {
    const char* option;
    const char* projectLanguage;  // null: none in Project.json
    const char* used;
  } cases[] = {{"fr", "en", "fr"}, {"", "en", "en"}, {"", nullptr, "de"}};
  // The option wins over the project's language, an empty option counts as none, and with neither
  // the language is "de".
  for (const Case& c : cases) {
    TestProject project;
    // Brings its own leading comma, since it goes in behind the variables array: for "en" the file
    // reads {"variables":[],"language":"en"}.
    const std::string language =
        c.projectLanguage ? std::string(",\"language\":\"") + c.projectLanguage + "\"" : "";
    std::ofstream(project.dir() / "Project.json") << "{\"variables\":[]" + language + "}";
    HostOptions o;
    o.project = project.dir();
    o.language = c.option;
    Host host(o);
    host.SetLogging(false);
    host.Create();
    EXPECT_EQ(host.Texts().code(), c.used);
  }
}

// Ticks and blinks as the control's elements receive them, with their time.
struct Clock {
  // Needs a host on which Create has run, as it takes the main control from it. The handlers keep
  // a pointer to this object, so it must stay in place while time is advanced.
  explicit Clock(Host& h) : host(h) {
    MainPicture& c = *h.Control();
    c.Timer->SetTickHandler([this] { events.push_back(std::to_string(host.Now()) + " tick"); });
    c.ImmerAn->SetBlinkHandler(
        [this](int16_t s) { events.push_back(std::to_string(host.Now()) + " blink " + std::to_string(s)); });
  }
  Host& host;
  // Ticks and blinks share the list, so their order relative to each other can be checked.
  std::vector<std::string> events;
};

TEST(HostClockTest, AdvanceDeliversTicksAndBlinksInTimeOrder) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  Clock clock(*host);
  // Two unequal steps in a row: the second has to pick up the schedule where the first ended,
  // without losing or repeating an event at 3000.
  host->Advance(3000);
  host->Advance(7000);
  std::vector<std::string> expected;
  int state = 1;
  // Blinks come every 500 ms with the state alternating from 1, ticks every 1000 ms. The list
  // starts "500 blink 1", "1000 tick", "1000 blink 0"; in all there are 10 ticks and 20 blinks.
  for (int t = 500; t <= 10000; t += 500) {
    if (t % 1000 == 0) expected.push_back(std::to_string(t) + " tick");  // a tick first on a tie
    expected.push_back(std::to_string(t) + " blink " + std::to_string(state));
    state = 1 - state;
  }
  EXPECT_EQ(clock.events, expected);
  EXPECT_EQ(host->Now(), 10000);

  // Right away, and off the schedule.
  clock.events.clear();
  // Delivers both ticks at once without moving the clock; the blinks after it carry the state
  // asked for, 0, twice instead of alternating.
  host->Tick(2);
  host->Blink(0, 2);
  EXPECT_EQ(clock.events,
            (std::vector<std::string>{"10000 tick", "10000 tick", "10000 blink 0", "10000 blink 0"}));
}

TEST(HostClockTest, StoppedTimerDoesNotTick) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  Clock clock(*host);
  host->Control()->Timer->SetEnabled(false);
  host->Advance(4200);
  // A disabled timer ignores ticks asked for directly, as well as those that fall due while time
  // advances.
  host->Tick(3);
  for (const std::string& e : clock.events) EXPECT_EQ(e.find("tick"), std::string::npos) << e;

  // Started again, the first tick comes one interval later.
  clock.events.clear();
  // The clock stands at 4200, so the interval of 1000 ms now counts from there: the tick is due at
  // 5200, not on the old schedule at 5000. Advancing by 1300 ends at 5500, before a second one.
  host->Control()->Timer->SetEnabled(true);
  host->Advance(1300);
  std::vector<std::string> ticks;
  for (const std::string& e : clock.events) {
    if (e.find("tick") != std::string::npos) ticks.push_back(e);
  }
  EXPECT_EQ(ticks, std::vector<std::string>{"5200 tick"});
}

TEST(HostClockTest, HandlerThatStopsTheTimerEndsTheTicks) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  int ticks = 0;
  Timer* timer = host->Control()->Timer;
  timer->SetTickHandler([&] {
    // Stops the timer from inside its own tick, while Advance is still at work. It would deliver
    // ten ticks in 10000 ms; the timer's state has to be looked at again after each.
    if (++ticks == 3) timer->SetEnabled(false);
  });
  host->Advance(10000);
  EXPECT_EQ(ticks, 3);
}

TEST(HostReporterTest, LogFileIsWrittenAndClosed) {
  TestProject project;
  auto host = project.MakeHost();
  const std::filesystem::path file = project.dir() / "reports.log";
  host->options().reporterLog = file;
  // Reads the file anew on each call, one JSON object to a line. A half-written line would make
  // the parser throw.
  auto lines = [&] {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  };
  auto reporter = host->module().toolkit.CreateErrorReporter();
  auto report = [&](double n, std::string d, std::string proc, bool first) {
    std::string s = "Q42_MainPicture";
    reporter->ErrMessage(n, d, s, proc, first);
  };
  EXPECT_FALSE(std::filesystem::exists(file));  // opened on the first report
  // Moves the clock off zero, so the time kept with the first report can be checked at the end.
  host->Advance(1500);
  report(13, "Type mismatch\tand a tab", "Timer_Timer", true);
  report(9, "Subscript out of range", "ImmerAn_Blink", false);
  // The reporter is still open here, so both lines have to be in the file already, without waiting
  // for it to be closed.
  auto before = lines();  // flushed line by line
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0]["number"], 13);
  // The tab has to survive the way through the file and back, without breaking the rule of one
  // report to a line.
  EXPECT_EQ(before[0]["description"], "Type mismatch\tand a tab");
  EXPECT_EQ(before[0]["procedure"], "Timer_Timer");
  EXPECT_EQ(before[0]["first"], true);
  EXPECT_EQ(before[1]["source"], "Q42_MainPicture");

  // Closing and then destroying the reporter adds no line to the file.
  reporter->CloseMe();
  reporter.reset();
  EXPECT_EQ(lines().size(), 2u);
  // A reporter made again after teardown appends to the run's file.
  reporter = host->module().toolkit.CreateErrorReporter();
  report(6, "Overflow", "Timer_Timer", true);
  EXPECT_EQ(lines().size(), 3u);

  // The host keeps its own list of reports, which runs on across both reporters.
  ASSERT_EQ(host->Reports().size(), 3u);
  EXPECT_EQ(host->Reports().back().description, "Overflow");
  // Reports are stamped with the host's simulated time.
  EXPECT_EQ(host->Reports().front().timeMs, 1500);
}

}  // namespace
}  // namespace q42
