// The alarm system on the real host and control: warning bits become alarms
// with their states, transitions, acknowledgements and the header's events;
// and the project's Alarms.json, checked entry by entry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alarms/AlarmSystem.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "link/Simulator.h"
#include "tests/TestProject.h"

namespace q42::alarms {
namespace {

// The digit is appended to a fixed "_warn_0", so the name is right only for single-digit words;
// the tests use 1 to 6. Word("M2", 2) gives "Ch1.M2_T_warnung<.mM2_warn_02>".
std::string Word(const std::string& machine, int w) {
  return "Ch1." + machine + "_T_warnung<.m" + machine + "_warn_0" + std::to_string(w) + ">";
}

// Stores copies of the transitions in the order they arrive, so a test can look at them after the
// call that caused them has returned.
struct Recorder final : TransitionSink {
  std::vector<Transition> seen;
  void OnTransition(const Transition& t) override { seen.push_back(t); }
};

// Two machines (Q42 and M2) on a created and shown control, an alarm system on them.
struct Rig {
  // The order of the steps matters: the machine count and M2's words go into the project before
  // the host is made from it, and the log is cleared after Show so that HeaderEvents() reads only
  // what the alarm system and the test cause.
  explicit Rig(AlarmOptions options = {}, int machines = 2) {
    project.Int("parameter<.maschinenanzahl>", machines);
    for (int w = 1; w <= 6; ++w) project.Int(Word("M2", w), 0);
    host = project.MakeHost();
    host->Create();
    host->Show();
    host->ClearLog();
    alarms = std::make_unique<AlarmSystem>(*host, std::move(options));
    alarms->AddSink(&recorder);
  }
  void Set(const std::string& machine, int w, int value) {
    // The cast keeps the bit pattern of a 16-bit word: 0x8001 (32769) becomes -32767, with bits 0
    // and 15 still set.
    host->SetVariable(Word(machine, w), Variant::Int(static_cast<int16_t>(value)));
  }
  // Only for machines the picture counts: Find() gives null for any other, and the result is
  // dereferenced unchecked.
  State StateOf(int machine, int number) const { return alarms->Find(machine, number)->state; }
  // Keys 1 and 2 are switched together. A difference between them is recorded as a failure here,
  // and key 1's state is returned all the same.
  bool KeysActive() const {
    const auto keys = host->FooterKeys();
    EXPECT_EQ(keys[1].active, keys[2].active);
    return keys[1].active;
  }
  // The header events the control received, in order: "present", "absent", "high H M".
  std::vector<std::string> HeaderEvents() const {
    std::vector<std::string> out;
    for (const host::LogEntry& e : host->Log()) {
      if (e.kind != "footer") continue;
      const Variant* member = e.Find("member");
      const Variant* key = e.Find("key");
      const Variant* value = e.Find("value");
      // Only key 1 is looked at, so switching both keys yields one event, not two.
      if (member && CStr(*member) == "KeyActive" && key && CStr(*key) == "1")
        out.push_back(CBool(*value) ? "present" : "absent");
    }
    return out;
  }

  // Members are destroyed in reverse order of declaration, so the alarm system goes before the
  // host it refers to, and the host before the project.
  testing::TestProject project;
  std::unique_ptr<host::Host> host;
  std::unique_ptr<AlarmSystem> alarms;
  Recorder recorder;
};

TEST(AlarmSystemTest, OneAlarmGoesThroughEveryStateWithItsTimesAndCauses) {
  Rig rig;
  const int64_t t0 = kSimulatedEpochMs;
  struct Step {
    const char* what;  // "come", "go", "ack"
    State expected;
    const char* by;  // of the transition it makes; nullptr: it makes none
  };
  // Step i runs at t0 + (i + 1) * 1000, which gives the times checked at the end. Three
  // occurrences result: 1000 to 4000, acknowledged while active; 6000 to 7000, never acknowledged
  // because the alarm comes again at 8000; and 8000 to 9000, acknowledged at 10000.
  const Step steps[] = {
      {"come", State::ActiveUnacked, ""},   {"ack", State::ActiveAcked, "panel"},
      {"ack", State::ActiveAcked, nullptr}, {"go", State::Normal, ""},
      {"go", State::Normal, nullptr},       {"come", State::ActiveUnacked, ""},
      {"go", State::ReturnedUnacked, ""},   {"come", State::ActiveUnacked, ""},
      {"go", State::ReturnedUnacked, ""},   {"ack", State::Normal, "browser"},
  };
  State before = State::Normal;
  size_t transitions = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(std::to_string(i) + ": " + s.what);
    // Time moves before each step, so no two transitions share a time stamp and a stale one would
    // show.
    rig.host->Advance(1000);
    const std::string what = s.what;
    if (what == "come") rig.Set("M2", 2, 1 << 4);  // word 2, bit 4: warning 21
    if (what == "go") rig.Set("M2", 2, 0);
    if (what == "ack") rig.alarms->Acknowledge(2, 21, i == 9 ? "browser" : "");
    EXPECT_EQ(rig.StateOf(2, 21), s.expected);
    if (s.by) {
      // The count goes up only for steps that make a transition, and gtest evaluates the argument
      // once. As an ASSERT it also keeps back() from being called on an empty list.
      ASSERT_EQ(rig.recorder.seen.size(), ++transitions);
      const Transition& t = rig.recorder.seen.back();
      EXPECT_EQ(t.time_ms, t0 + rig.host->Now());
      EXPECT_EQ(t.machine, 2);
      EXPECT_EQ(t.number, 21);
      EXPECT_EQ(t.from, before);
      EXPECT_EQ(t.to, s.expected);
      EXPECT_EQ(t.by, s.by);
      EXPECT_EQ(t.priority, kDefaultPriority);
      EXPECT_EQ(t.help, 21);
      // Find() still returns the alarm when it is back to Normal, and its time is then that of the
      // return to Normal.
      EXPECT_EQ(rig.alarms->Find(2, 21)->since_ms, t.time_ms);
    } else {
      EXPECT_EQ(rig.recorder.seen.size(), transitions);
    }
    // Right for steps without a transition too, since their expected state is the one already
    // held.
    before = s.expected;
  }
  // The same bit of machine 1 is another alarm, untouched.
  EXPECT_EQ(rig.StateOf(1, 21), State::Normal);
  // Occurrences that are over, newest first: the unacknowledged one that came again, then the first.
  const std::vector<Occurrence> recent = rig.alarms->Recent(10);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].acked_by, "browser");
  EXPECT_EQ(recent[0].acked_ms, t0 + 10000);
  EXPECT_EQ(recent[0].came_ms, t0 + 8000);
  EXPECT_EQ(recent[0].went_ms, t0 + 9000);
  EXPECT_EQ(recent[1].acked_ms, 0);
  EXPECT_EQ(recent[1].came_ms, t0 + 6000);
  EXPECT_EQ(recent[2].acked_by, "panel");
  EXPECT_EQ(recent[2].came_ms, t0 + 1000);
  EXPECT_EQ(recent[2].went_ms, t0 + 4000);
}

// Bit b (from 0) of word w is warning 16 * (w - 1) + b + 1. For 13 in word 1, bits 0, 2 and 3 give
// 1, 3 and 4; for 0x41 in word 5, bits 0 and 6 give 65 and 71.
TEST(AlarmSystemTest, WordValuesBecomeTheWarningsThePictureCounts) {
  struct Case {
    int word;
    int value;
    std::vector<int> active;
  };
  const Case cases[] = {
      {1, 13, {1, 3, 4}},  // the dedicated warnings are alarms too
      {1, -32768, {16}},   // bit 15 of a negative 16-bit word
      {2, 1, {17}},          {4, -1, {49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64}},
      {5, 0x41, {65, 71}},  // the word that makes elements flash
      {6, 0x8001, {81, 96}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("word " + std::to_string(c.word) + " = " + std::to_string(c.value));
    // A new rig for each case, so that alarms of an earlier word cannot linger in Current().
    Rig rig;
    rig.Set("Q42", c.word, c.value);
    std::vector<int> active;
    for (const Alarm& a : rig.alarms->Current()) {
      EXPECT_EQ(a.machine, 1);
      active.push_back(a.number);
    }
    // Current() puts the most urgent alarm first, not the lowest number, so the numbers are sorted
    // before the comparison.
    std::sort(active.begin(), active.end());
    EXPECT_EQ(active, c.active);
  }
}

// The rig declares M2's words whatever the machine count, so the bit really is set here; only the
// count of 1 keeps warning 2 from becoming an alarm.
TEST(AlarmSystemTest, MachinesThePictureDoesNotCountRaiseNoAlarms) {
  Rig rig({}, 1);
  EXPECT_EQ(rig.alarms->machines(), 1);
  rig.Set("M2", 1, 2);
  EXPECT_TRUE(rig.alarms->Current().empty());
  EXPECT_EQ(rig.alarms->Find(2, 2), nullptr);
}

TEST(AlarmSystemTest, WarningsAlreadySetAtTheStartAreAlarmsAtOnce) {
  testing::TestProject project;
  // Bit 2 of word 3: 32 + 2 + 1 = 35. It is set before the alarm system exists and does not change
  // afterwards, so the constructor has to read the words itself and drive the header at once.
  project.Int(Word("Q42", 3), 4);  // warning 35
  auto host = project.MakeHost();
  host->Create();
  host->Show();
  AlarmSystem alarms(*host, {});
  ASSERT_EQ(alarms.Current().size(), 1u);
  EXPECT_EQ(alarms.Current()[0].number, 35);
  EXPECT_TRUE(host->FooterKeys()[1].active);
  EXPECT_EQ(host->Control()->HilfeFehler, 35);
}

TEST(AlarmSystemTest, TheHeaderFollowsWhatNeedsAttentionAndTheMostUrgentAlarm) {
  AlarmOptions options;
  // A lower number is more urgent, so 1 outranks the default priority of the other alarms. The
  // help number is set apart from 40 to show that the header gets the help number, not the
  // warning's.
  options.config.Spec(40).priority = 1;
  options.config.Spec(40).help = 4000;
  Rig rig(std::move(options));
  MainPicture& c = *rig.host->Control();
  EXPECT_FALSE(rig.KeysActive());

  // Among alarms of equal priority the newer one wins, so time has to pass between them for the
  // order to be defined.
  rig.host->Advance(1000);
  rig.Set("Q42", 1, 2);  // warning 2 of machine 1
  EXPECT_TRUE(rig.KeysActive());
  EXPECT_EQ(c.HilfeFehler, 2);
  EXPECT_EQ(c.AktuelleMaschine, 1);

  rig.host->Advance(1000);
  rig.Set("M2", 1, 32);  // warning 6 of machine 2: same priority, newer
  EXPECT_EQ(c.HilfeFehler, 6);
  EXPECT_EQ(c.AktuelleMaschine, 2);

  rig.host->Advance(1000);
  rig.Set("Q42", 3, 128);  // warning 40: more urgent, whatever came later
  EXPECT_EQ(c.HilfeFehler, 4000);
  EXPECT_EQ(c.AktuelleMaschine, 1);
  rig.host->Advance(1000);
  // The whole word is written, so bit 5 has to be repeated; writing 64 alone would make warning 6
  // go.
  rig.Set("M2", 1, 32 | 64);  // warning 7 of machine 2 is newer but less urgent
  EXPECT_EQ(c.HilfeFehler, 4000);

  // Acknowledged and active: still needs attention.
  EXPECT_EQ(rig.alarms->AcknowledgeAll("panel"), 4);
  // The four acknowledged are warnings 2 and 40 of machine 1 and 6 and 7 of machine 2. All their
  // bits are still set, which keeps the keys on.
  EXPECT_TRUE(rig.KeysActive());
  EXPECT_FALSE(rig.alarms->AnyUnacknowledged());
  // Gone: the most urgent one left is the newest of the rest.
  rig.Set("Q42", 3, 0);
  // Already acknowledged, warning 40 is over as soon as its bit clears. Of 2, 6 and 7, all of one
  // priority, 7 came last.
  EXPECT_EQ(c.HilfeFehler, 7);
  EXPECT_EQ(c.AktuelleMaschine, 2);
  rig.Set("Q42", 1, 0);
  rig.Set("M2", 1, 0);
  EXPECT_FALSE(rig.KeysActive());
  EXPECT_FALSE(rig.alarms->NeedsAttention());
  // The numbers stay for key 1 after "no event present".
  EXPECT_EQ(c.HilfeFehler, 7);
  ASSERT_NE(rig.alarms->LastHighalarm(), nullptr);
  EXPECT_EQ(rig.alarms->LastHighalarm()->number, 7);

  // A gone alarm unacknowledged needs attention: the keys come back on.
  rig.Set("Q42", 1, 2);
  // Cleared without an acknowledgement, so it stays as returned and unacknowledged.
  rig.Set("Q42", 1, 0);
  EXPECT_TRUE(rig.KeysActive());
  EXPECT_EQ(c.HilfeFehler, 2);
  EXPECT_TRUE(rig.alarms->Acknowledge(1, 2, "panel"));
  EXPECT_FALSE(rig.KeysActive());
  // The result tells whether anything was acknowledged; the second call finds the alarm already
  // back to Normal.
  EXPECT_FALSE(rig.alarms->Acknowledge(1, 2, "panel"));
  // "present" and "absent" once each time attention starts and ends.
  EXPECT_EQ(rig.HeaderEvents(), (std::vector<std::string>{"present", "absent", "present", "absent"}));
}

TEST(AlarmSystemTest, HighalarmComesBeforeEventPresentSoKeyOneHasItsNumbers) {
  Rig rig;
  rig.Set("M2", 2, 1);  // warning 17 of machine 2
  // Key 1 works only with the header numbers already in place; the writes it makes are read from
  // the log below.
  ASSERT_TRUE(rig.host->Press(1));
  std::vector<std::string> writes;
  for (const host::LogEntry& e : rig.host->Log()) {
    if (e.kind == "write") writes.push_back(CStr(*e.Find("name")) + "=" + CStr(*e.Find("value")));
  }
  // An exact match: the help number first, then the machine, and no other write. Setting the
  // warning word does not count as one.
  EXPECT_EQ(writes,
            (std::vector<std::string>{"Ch-1.intern<.hilfe_fehler>=17", "Ch-1.intern<.aktuelle_maschine>=2"}));
  EXPECT_EQ(rig.host->LastScreen(), 1101);
}

TEST(AlarmSystemTest, AlarmsTheProjectLeavesOutAndAHeaderLeftToOthers) {
  AlarmOptions options;
  options.config.Spec(65).alarm = false;
  options.driveHeader = false;
  Rig rig(std::move(options));
  // Bits 0 and 1 of word 5. Only 66 becomes an alarm, and although it needs attention the keys
  // stay off because driveHeader is false.
  rig.Set("Q42", 5, 3);  // warnings 65 and 66
  ASSERT_EQ(rig.alarms->Current().size(), 1u);
  EXPECT_EQ(rig.alarms->Current()[0].number, 66);
  EXPECT_FALSE(rig.KeysActive());
  EXPECT_TRUE(rig.HeaderEvents().empty());
}

TEST(AlarmSystemTest, TheRecentListKeepsTheNewestWithinItsBound) {
  AlarmOptions options;
  options.recentCapacity = 3;
  Rig rig(std::move(options));
  for (int b = 0; b < 6; ++b) {
    rig.host->Advance(100);
    // Each pass writes a single bit, so the previous warning goes as the next one comes. Having
    // been acknowledged, it is over at once and enters the recent list; unacknowledged it would
    // stay current.
    rig.Set("Q42", 2, 1 << b);
    rig.alarms->AcknowledgeAll("panel");
  }
  // Ends the last alarm as well: warnings 17 to 22 are then all over, and a capacity of 3 keeps
  // 22, 21 and 20.
  rig.Set("Q42", 2, 0);
  const std::vector<Occurrence> recent = rig.alarms->Recent(100);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].number, 22);
  EXPECT_EQ(recent[1].number, 21);
  EXPECT_EQ(recent[2].number, 20);
  EXPECT_EQ(rig.alarms->Recent(1).size(), 1u);
}

TEST(AlarmSystemTest, ASinkThatThrowsStopsNeitherTheOthersNorTheAlarms) {
  // Declared before the rig and so destroyed after it: the alarm system holds a pointer to this
  // sink.
  struct Throwing final : TransitionSink {
    void OnTransition(const Transition&) override { throw std::runtime_error("disk full"); }
  } throwing;
  Rig rig;
  // The recorder is taken out and added again behind the throwing sink; ahead of it, it could be
  // served before the exception and prove nothing.
  rig.alarms->RemoveSink(&rig.recorder);
  rig.alarms->AddSink(&throwing);
  rig.alarms->AddSink(&rig.recorder);
  rig.Set("Q42", 1, 2);
  EXPECT_EQ(rig.recorder.seen.size(), 1u);
  EXPECT_TRUE(rig.KeysActive());
}

// --- Alarms.json ---

TEST(AlarmConfigTest, DefaultsAndGoodEntries) {
  // A project without the file is no error: present is false and every warning keeps its defaults,
  // with its own number as help.
  const LoadedConfig none = LoadConfig("/nonexistent-q42-project");
  EXPECT_FALSE(none.present);
  EXPECT_TRUE(none.errors.empty());
  EXPECT_EQ(none.config.Spec(17).priority, kDefaultPriority);
  EXPECT_EQ(none.config.Spec(17).help, 17);
  EXPECT_EQ(none.config.Spec(96).textKey, "@Warnings.Q42.96");
  EXPECT_TRUE(none.config.Spec(1).alarm);

  // Warning 2 has no entry and so takes default_priority. 96.0 is accepted because its value is
  // whole, whereas a priority of 1.5 is refused in the next test.
  const LoadedConfig c = ParseConfig(R"({"default_priority": 2, "alarms": [
      {"number": 1, "priority": 1, "help": 9001, "text": "@Alarms.EmergencyStop"},
      {"number": 70, "alarm": false}, {"number": 96.0, "priority": 4}]})");
  EXPECT_TRUE(c.errors.empty()) << c.errors[0].Text();
  EXPECT_EQ(c.config.Spec(1).priority, 1);
  EXPECT_EQ(c.config.Spec(1).help, 9001);
  EXPECT_EQ(c.config.Spec(1).textKey, "@Alarms.EmergencyStop");
  EXPECT_EQ(c.config.Spec(2).priority, 2);
  EXPECT_FALSE(c.config.Spec(70).alarm);
  EXPECT_EQ(c.config.Spec(96).priority, 4);
}

TEST(AlarmConfigTest, EveryErrorNamesTheFileAndTheEntryAndTheRestStillApplies) {
  struct Case {
    // A std::string rather than a C string, because the last case holds a NUL byte in its middle.
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"alarms": [{"number": 97}]})",
       "Alarms.json: alarms[0]: \"number\" 97 is no warning number (1 to 96)"},
      {R"({"alarms": [{"number": 0}]})",
       "Alarms.json: alarms[0]: \"number\" 0 is no warning number (1 to 96)"},
      {R"({"alarms": [{"number": "5"}]})",
       "Alarms.json: alarms[0]: \"number\" \"5\" is no warning number (1 to 96)"},
      {R"({"alarms": [{"priority": 2}]})", "Alarms.json: alarms[0]: an entry without \"number\""},
      {R"({"alarms": [{"number": 5, "priority": 5}]})",
       "Alarms.json: alarms[0] (warning 5): priority 5 is out of 1 to 4"},
      {R"({"alarms": [{"number": 5, "priority": 0}]})",
       "Alarms.json: alarms[0] (warning 5): priority 0 is out of 1 to 4"},
      {R"({"alarms": [{"number": 5, "priority": 1.5}]})",
       "Alarms.json: alarms[0] (warning 5): priority 1.5 is out of 1 to 4"},
      {R"({"alarms": [{"number": 5, "help": 32768}]})",
       "Alarms.json: alarms[0] (warning 5): help 32768 is out of 1 to 32767"},
      {R"({"alarms": [{"number": 5, "help": 18446744073709551615}]})",
       "Alarms.json: alarms[0] (warning 5): help 18446744073709551615 is out of 1 to 32767"},
      {R"({"alarms": [{"number": 5, "text": ""}]})",
       "Alarms.json: alarms[0] (warning 5): text \"\" is no text key (1 to 200 characters)"},
      {R"({"alarms": [{"number": 5, "alarm": 1}]})",
       "Alarms.json: alarms[0] (warning 5): alarm 1 is neither true nor false"},
      {R"({"alarms": [{"number": 5, "colour": 1}]})",
       "Alarms.json: alarms[0] (warning 5): unknown member \"colour\""},
      {R"({"alarms": [{"number": 5}, {"number": 6}, {"number": 5, "priority": 1}]})",
       "Alarms.json: alarms[2] (warning 5): warning 5 is given twice, first in alarms[0]"},
      {R"({"alarms": [7]})", "Alarms.json: alarms[0]: an entry is an object, not 7"},
      {R"({"alarms": {"5": {}}})", "Alarms.json: alarms: a list of entries, not {\"5\":{}}"},
      {R"({"default_priority": 9})", "Alarms.json: default_priority: 9 is out of 1 to 4; 3 is taken"},
      {R"({"alarm": []})", "Alarms.json: unknown member \"alarm\""},
      {R"([1])", "Alarms.json: not a JSON object but array"},
      {"{\n\"alarms\": [\n{\"number\": 5,}]}",
       "Alarms.json:3: parse error at line 3, column 14: syntax error while "
       "parsing object key - unexpected '}'; expected string literal"},
      {R"({"alarms": [[[[[[[[[1]]]]]]]]]})", "Alarms.json: nested deeper than 8 levels"},
      // The parser would take the NUL for the end and read {"alarms": []}.
      {std::string("{\"alarms\": []}\n") + '\0' + "{\"alarms\": 7}",
       "Alarms.json:2: not valid JSON: a NUL byte at line 2, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LoadedConfig loaded = ParseConfig(c.text);
    // Exactly one error for each text, so a fault must not set off follow-up errors; the ASSERT
    // also guards errors[0].
    ASSERT_EQ(loaded.errors.size(), 1u);
    EXPECT_EQ(loaded.errors[0].Text(), c.error);
  }
  // A bad entry is left out; the good ones around it apply.
  const LoadedConfig mixed = ParseConfig(
      R"({"alarms": [{"number": 5, "priority": 1}, {"number": 6, "priority": 9}, {"number": 7, "help": 70}]})");
  // The refused priority 9 does not leak into warning 6, which keeps the default.
  ASSERT_EQ(mixed.errors.size(), 1u);
  EXPECT_EQ(mixed.config.Spec(5).priority, 1);
  EXPECT_EQ(mixed.config.Spec(6).priority, kDefaultPriority);
  EXPECT_EQ(mixed.config.Spec(7).help, 70);
  // Too large a file is refused whole.
  const LoadedConfig large = ParseConfig(std::string(kMaxConfigBytes + 1, ' '));
  // One byte over the limit of 1048576. The blanks are not valid JSON either, yet the size is the
  // only error reported.
  ASSERT_EQ(large.errors.size(), 1u);
  EXPECT_EQ(large.errors[0].Text(), "Alarms.json: 1048577 bytes, more than 1 MiB");
}

TEST(AlarmConfigTest, TheProjectsFileIsFoundWhateverItsCase) {
  testing::TestProject project;
  // The spelling differs from Alarms.json on purpose; on a case-sensitive file system an exact
  // lookup would miss it.
  project.File("alarms.JSON", R"({"alarms": [{"number": 2, "priority": 1}]})");
  const LoadedConfig c = LoadConfig(project.dir());
  EXPECT_TRUE(c.present);
  EXPECT_TRUE(c.errors.empty());
  EXPECT_EQ(c.config.Spec(2).priority, 1);
}

}  // namespace
}  // namespace q42::alarms

namespace q42::alarms {
namespace {

TEST(AlarmSystemTest, MayOutliveItsHost) {
  Rig rig;
  rig.Set("Q42", 1, 2);
  // Reverses the usual order of destruction, in which the alarm system goes first.
  rig.host.reset();
  rig.alarms.reset();  // no watch to take back: the host is gone
}

// The simulator only sets warnings; over two hours of them the header follows
// the alarms at every step: keys 1 and 2 while an alarm needs attention, and
// key 1's numbers are the most urgent alarm's.
TEST(AlarmSystemTest, TheSimulatorsWarningsDriveTheHeaderThroughTheAlarms) {
  host::HostOptions o;
  o.project = Q42_BUILD_PROJECT_DIR;
  host::Host host(std::move(o));
  // Nothing here reads the log, and the loop below makes 28,800 passes (7,200,000 ms in steps of
  // 250).
  host.SetLogging(false);
  host.Create();
  host.Show();
  link::Simulator simulator(host, link::SimulatorOptionsFor(host.Control(), 3));
  AlarmOptions ao;
  // Uses the project's own priorities and help numbers, which is why the header is compared with
  // the alarm's help and not with its number.
  ao.config = LoadConfig(Q42_BUILD_PROJECT_DIR).config;
  AlarmSystem alarms(host, std::move(ao));
  int attention = 0, calm = 0, acknowledged = 0;
  while (host.Now() < 2 * 3600 * 1000 && !::testing::Test::HasFailure()) {
    host.Advance(250);
    simulator.Pump(host, host.Now());
    // If just one of the two keys were on, this would be false and disagree with NeedsAttention(),
    // so a split pair fails as well.
    const bool keys = host.FooterKeys()[1].active && host.FooterKeys()[2].active;
    ASSERT_EQ(keys, alarms.NeedsAttention()) << "at " << host.Now();
    (keys ? attention : calm)++;
    const std::vector<Alarm> current = alarms.Current();
    // With no current alarm the header keeps the numbers of the last one, so there is nothing to
    // compare.
    if (!current.empty()) {
      ASSERT_EQ(host.Control()->HilfeFehler, current[0].help) << "at " << host.Now();
      ASSERT_EQ(host.Control()->AktuelleMaschine, current[0].machine);
    }
    // An operator who acknowledges now and then: gone alarms are then over.
    if (host.Now() % 60000 == 0) acknowledged += alarms.AcknowledgeAll("panel");
  }
  // These counts keep the loop from passing emptily: both key states, an acknowledgement and a
  // finished occurrence must all have happened.
  EXPECT_GT(attention, 0);
  EXPECT_GT(calm, 0);
  EXPECT_GT(acknowledged, 0);
  EXPECT_FALSE(alarms.Recent(1).empty());
}

}  // namespace
}  // namespace q42::alarms
