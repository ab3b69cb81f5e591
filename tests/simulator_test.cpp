// The machine simulator on a host whose control is not created: only the
// variable store, the screen counts and the trace are looked at.
#include "link/Simulator.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/Host.h"
#include "platform/Fault.h"
#include "tests/TestProject.h"

namespace q42::link {

using namespace q42::host;
namespace {

const std::string kSpeed = "Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>";
const std::string kGood = "Ch1.Q42_T_zyk_allge<.mQ42_p_gut>";
const std::string kRejects = "Ch1.Q42_T_zyk_allge<.mQ42_p_sch>";
const std::string kCurrent = "Ch1.Q42_T_zyk_mw_rd<.mQ42_plc_bm_pp>";
const std::string kSetValue = "Ch1.Q42_T_zyk_mw_wr<.mQ42_host_bm_sv>";
const std::string kLineStatus = "Ch-1.int_linie<.li_status>";
const std::string kLineBits = "Ch-1.int_linie<.li_a_bits>";
constexpr int32_t kThreshold = 100;

std::string Word(int w) {
  return "Ch1.Q42_T_warnung<.mQ42_warn_0" + std::to_string(w) + ">";
}
std::string Ejection(int j) {
  return "Ch1.Q42_T_auswurf<.mQ42_ausw_statt_" + std::to_string(j) + ">";
}

using Trace = std::vector<std::pair<int64_t, std::string>>;
using Snapshot = std::vector<std::pair<std::string, Variant>>;

// A project, a host on it (never created) and a simulator recording its trace.
struct Bench {
  explicit Bench(SimulatorOptions options = {},
                 const std::function<void(testing::TestProject&)>& prepare = {}) {
    project.Int("parameter<.markenwechcountdown_1>", kThreshold);
    if (prepare) prepare(project);
    host = project.MakeHost();
    options.trace = [this](int64_t t, const std::string& command) { trace.emplace_back(t, command); };
    simulator = std::make_unique<Simulator>(*host, std::move(options));
  }

  // Advances in steps of `stepMs` up to `untilMs`, calling `each` after every step.
  template <typename F>
  void RunUntil(int64_t untilMs, int64_t stepMs, F each) {
    while (host->Now() < untilMs && !::testing::Test::HasFatalFailure()) {
      host->Advance(stepMs);
      simulator->Step(host->Now());
      each();
    }
  }

  int32_t Whole(const std::string& name) const {
    const Variant* v = host->PeekVariable(name);
    return v ? CLng(*v) : 0;
  }

  testing::TestProject project;
  std::unique_ptr<Host> host;
  Trace trace;
  std::unique_ptr<Simulator> simulator;
};

// Every variable, once a second, for ten simulated minutes.
std::vector<Snapshot> History(uint32_t seed, int64_t stepMs, Trace* trace = nullptr) {
  SimulatorOptions options;
  options.seed = seed;
  Bench b(options);
  std::vector<Snapshot> history;
  b.RunUntil(10 * 60 * 1000, stepMs, [&] {
    if (b.host->Now() % 1000 == 0) history.push_back(b.host->Variables());
  });
  if (trace) *trace = b.trace;
  return history;
}

TEST(SimulatorTest, SameSeedGivesTheSameHistoryHoweverItIsStepped) {
  Trace trace, again;
  const std::vector<Snapshot> fine = History(7, 100, &trace);
  ASSERT_EQ(fine.size(), 600u);
  EXPECT_TRUE(fine == History(7, 100, &again));
  EXPECT_TRUE(trace == again);
  // Stepping once a second instead of ten times gives the same machine.
  EXPECT_TRUE(fine == History(7, 1000));
  EXPECT_FALSE(fine == History(8, 100));
  EXPECT_FALSE(fine.front() == fine.back());  // the machine did something
}

// Seed 1's first two hours, reduced to a digest of everything the simulator
// did: the same on every machine and compiler (an x86-64 and an arm64 build
// must show an operator the same run). A deliberate change of the simulator's
// behaviour changes the digest; then write the new one here.
TEST(SimulatorTest, SeedOneRunsTheSameOnEveryMachine) {
  Bench b;
  b.RunUntil(2 * 3'600'000, 100, [] {});
  uint64_t digest = 14695981039346656037ULL;  // FNV-1a
  for (const auto& [time, command] : b.trace) {
    for (const char c : std::to_string(time) + " " + command + "\n") {
      digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
  }
  EXPECT_GT(b.trace.size(), 1000U);
  EXPECT_EQ(digest, 16950377707507605068ULL) << b.trace.size() << " steps";
}

// A panel that starts with the machine sees it running at once: the speed within
// a second and packs a few seconds later, whatever the seed; and as a real machine
// does, it stops now and then later on, again by the seed.
TEST(SimulatorTest, TheMachineRunsWithinASecondAndStopsLater) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SimulatorOptions options;
    options.seed = seed;
    Bench b(options);
    b.RunUntil(1000, 250, [] {});
    EXPECT_GT(b.Whole(kSpeed), 0) << "at 1 s";
    b.RunUntil(5000, 250, [] {});
    EXPECT_GT(b.Whole(kGood), 0) << "at 5 s";
    bool ran = false, stopped = false;
    b.RunUntil(15 * 60 * 1000, 1000, [&] {
      ran = ran || b.Whole(kSpeed) > 250;
      stopped = stopped || (ran && b.Whole(kSpeed) == 0);
    });
    EXPECT_TRUE(stopped) << "no stop in the first quarter of an hour";
  }
}

class SimulatorSeedTest : public ::testing::TestWithParam<uint32_t> {};

// The warning scenes come from a shuffled deck, so every seed shows them all.
TEST_P(SimulatorSeedTest, TwoHoursShowEveryFeature) {
  SimulatorOptions options;
  options.seed = GetParam();
  Bench b(options);
  int32_t maxSpeed = 0, good = 0, rejects = 0;
  int maxListed = 0;
  std::set<int> warnings;  // 1..96 by the word numbering
  bool flash = false, text = false, ejection = false, negativeWord = false;
  bool remainderInside = false, remainderOutside = false;
  std::set<int32_t> lineStatus, lineBits;
  std::map<int32_t, std::pair<int32_t, int32_t>> counts;  // screen -> first, second
  bool red = false, yellow = false, grey = false;
  size_t traced = 0;

  b.RunUntil(2 * 3600 * 1000, 250, [&] {
    const int32_t speed = b.Whole(kSpeed);
    ASSERT_EQ(b.host->PeekVariable(kSpeed)->kind(), Variant::Kind::Integer);
    ASSERT_GE(speed, 0);
    ASSERT_LE(speed, 400);
    maxSpeed = std::max(maxSpeed, speed);

    // Counters only rise; rejects stay a small share.
    ASSERT_GE(b.Whole(kGood), good);
    ASSERT_GE(b.Whole(kRejects), rejects);
    good = b.Whole(kGood);
    rejects = b.Whole(kRejects);

    int listed = 0;
    for (int w = 1; w <= 6; ++w) {
      const Variant& v = *b.host->PeekVariable(Word(w));
      ASSERT_EQ(v.kind(), Variant::Kind::Integer) << Word(w);
      const auto bits = static_cast<uint16_t>(v.whole());
      negativeWord = negativeWord || v.whole() < 0;
      for (int bit = 0; bit < 16; ++bit)
        if (bits & (1u << bit)) warnings.insert(w == 6 ? 81 + bit : (w - 1) * 16 + bit + 1);
      if (w <= 4) listed += std::popcount(static_cast<uint16_t>(w == 1 ? bits & ~0xDu : bits));
    }
    maxListed = std::max(maxListed, listed);
    ASSERT_EQ(b.Whole(Word(5)) & ~0x7F, 0) << "word 5 uses bits 0 to 6 only";
    flash = flash || b.Whole(Word(5)) != 0;
    text = text || b.Whole(Word(6)) != 0;
    for (int j = 1; j <= 3; ++j) ejection = ejection || b.Whole(Ejection(j)) != 0;
    ASSERT_EQ(b.Whole(Ejection(4)), 0) << "only the configured ejection words";

    const int32_t set = b.Whole(kSetValue), remainder = set - b.Whole(kCurrent);
    if (set != 0)
      (remainder > -kThreshold && remainder < kThreshold ? remainderInside : remainderOutside) = true;

    lineStatus.insert(b.Whole(kLineStatus));
    lineBits.insert(b.Whole(kLineBits));

    // Key 10's colour as the status cycle would find it now.
    for (; traced < b.trace.size(); ++traced) {
      std::istringstream in(b.trace[traced].second);
      std::string command, present;
      int32_t screen = 0, mode = 0, first = 0, second = 0;
      in >> command >> screen >> mode >> present >> first >> second;
      if (command == "counts") counts[screen] = {first, second};
    }
    const int32_t code = b.Whole(kLineBits);
    int32_t sumFirst = code == 1 ? 1 : 0, sumSecond = code == 2 || code == 4 ? 1 : 0;
    for (int32_t screen : {1102, 2101, 2102, 2103}) {
      sumFirst += counts[screen].first;
      sumSecond += counts[screen].second;
    }
    const auto [totalFirst, totalSecond] = counts[0];
    ASSERT_GE(totalFirst, sumFirst);  // the project holds at least what its screens hold
    ASSERT_GE(totalSecond, sumSecond);
    (totalFirst > sumFirst ? red : totalSecond > sumSecond ? yellow : grey) = true;
  });

  EXPECT_GT(maxSpeed, 250);
  EXPECT_GT(rejects, 0);
  EXPECT_LT(rejects * 20, good);
  for (int n : {1, 3, 4, 6, 13, 14, 18}) EXPECT_TRUE(warnings.count(n)) << "warning " << n;
  EXPECT_GT(maxListed, 6);
  EXPECT_TRUE(negativeWord);
  EXPECT_TRUE(flash);
  EXPECT_TRUE(text);
  EXPECT_TRUE(ejection);
  EXPECT_TRUE(remainderInside);
  EXPECT_TRUE(remainderOutside);
  EXPECT_EQ(lineStatus, (std::set<int32_t>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(lineBits, (std::set<int32_t>{0, 1, 2, 4}));
  EXPECT_TRUE(red);
  EXPECT_TRUE(yellow);
  EXPECT_TRUE(grey);

  // The header is the alarm system's: the machine raises no event of its own.
  for (const auto& [t, c] : b.trace) EXPECT_NE(c.rfind("header", 0), 0u) << c << " at " << t;

  // A variable is set only when its value changes, and changes() counts the sets.
  std::map<std::string, std::string> last;
  uint64_t sets = 0;
  for (const auto& [t, c] : b.trace) {
    std::istringstream in(c);
    std::string command, name, value;
    in >> command >> name >> value;
    if (command != "var") continue;
    ++sets;
    EXPECT_NE(last[name], value) << name << " set twice to " << value << " at " << t;
    last[name] = value;
  }
  EXPECT_EQ(sets, b.simulator->changes());
}

INSTANTIATE_TEST_SUITE_P(Seeds, SimulatorSeedTest, ::testing::Range(1u, 5u));

TEST(SimulatorTest, WritesOnlyWhatTheProjectDeclaresInItsKind) {
  const std::vector<std::string> undeclared = {kRejects, Word(3), Ejection(2), kLineBits, kSetValue};
  Bench b({}, [&](testing::TestProject& p) {
    for (const std::string& name : undeclared) p.Remove(name);
  });
  std::set<std::string> before;
  for (const auto& [name, value] : b.host->Variables()) before.insert(name);
  // Kinds the machine does not use itself are kept.
  b.host->SetVariable(kGood, Variant::Text("0"));
  b.host->SetVariable(Word(1), Variant::Long(0));
  b.host->SetVariable(kSpeed, Variant::Double(0));
  b.simulator = std::make_unique<Simulator>(*b.host, SimulatorOptions{});

  bool negative = false;
  b.RunUntil(30 * 60 * 1000, 1000, [&] { negative = negative || b.Whole(Word(1)) < 0; });

  std::set<std::string> after;
  for (const auto& [name, value] : b.host->Variables()) after.insert(name);
  EXPECT_EQ(after, before);
  for (const std::string& name : undeclared) EXPECT_FALSE(b.host->Variable(name)) << name;
  EXPECT_EQ(b.host->PeekVariable(kGood)->kind(), Variant::Kind::String);
  EXPECT_GT(b.Whole(kGood), 0);
  EXPECT_EQ(b.host->PeekVariable(Word(1))->kind(), Variant::Kind::Long);
  EXPECT_GE(b.Whole(Word(1)), -32768);  // still a 16-bit word, widened
  EXPECT_EQ(b.host->PeekVariable(kSpeed)->kind(), Variant::Kind::Double);
}

TEST(SimulatorTest, FurtherMachinesUseTheProjectsDesignations) {
  SimulatorOptions options;
  options.machines = 2;
  options.rejectWords = 1;
  // TestProject names machine 2 "M2".
  const std::string speed2 = "Ch1.M2_T_zyk_allge<.mM2_drehzahl>";
  Bench b(options, [&](testing::TestProject& p) {
    p.Int(speed2, 0);
    p.Int("Ch1.M2_T_auswurf<.mM2_ausw_statt_1>", 0);
  });

  int32_t max1 = 0, max2 = 0;
  bool differ = false, ejection2 = false;
  b.RunUntil(10 * 60 * 1000, 1000, [&] {
    max1 = std::max(max1, b.Whole(kSpeed));
    max2 = std::max(max2, b.Whole(speed2));
    differ = differ || b.Whole(kSpeed) != b.Whole(speed2);
    ejection2 = ejection2 || b.Whole("Ch1.M2_T_auswurf<.mM2_ausw_statt_1>") != 0;
  });
  EXPECT_GT(max1, 250);
  EXPECT_GT(max2, 250);
  EXPECT_TRUE(differ);  // each machine runs on its own
  EXPECT_TRUE(ejection2);
  EXPECT_EQ(b.Whole(Ejection(2)), 0);
}

TEST(SimulatorTest, BadOptionsAndStepsFailOrDoNothing) {
  struct Case {
    int machines;
    int rejectWords;
  };
  for (const Case& c : {Case{-1, 3}, Case{6, 3}, Case{1, -1}, Case{1, 32}}) {
    testing::TestProject project;
    std::unique_ptr<Host> host = project.MakeHost();
    SimulatorOptions options;
    options.machines = c.machines;
    options.rejectWords = c.rejectWords;
    try {
      Simulator simulator(*host, options);
      ADD_FAILURE() << "machines " << c.machines << ", words " << c.rejectWords << " accepted";
    } catch (const Fault& f) {
      EXPECT_EQ(f.number, kInvalidCall);
    }
  }

  Bench b;
  b.simulator->Step(60 * 1000);
  const uint64_t changes = b.simulator->changes();
  const Snapshot at = b.host->Variables();
  b.simulator->Step(30 * 1000);  // back in time: nothing
  EXPECT_EQ(b.simulator->changes(), changes);
  EXPECT_TRUE(b.host->Variables() == at);
  EXPECT_THROW(b.simulator->Step(INT64_MAX), Fault);  // no run of ages
  b.simulator->Step(61 * 1000);                       // and it goes on normally
}

}  // namespace
}  // namespace q42::link
