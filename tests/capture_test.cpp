// Warning capture: the four warning words as one ordered list.
#include <gtest/gtest.h>

#include "control/MainPicture.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using testing::CountLog;
using testing::TestProject;

// Checks how the control turns the set bits of four warning words into one ascending list. Each
// test declares the words as project variables under the names built here, creates a host and
// reads the result from its control. WarnungListe(q) gives the warning at position q, counted from
// 1, and WarnungEnde is the first free position. Later tests change words after Create() or make a
// read fail, and expect the list to be rebuilt.
std::string Word(int w) {
  return "Ch1.Q42_T_warnung<.mQ42_warn_0" + std::to_string(w) + ">";
}

TEST(CaptureTest, BitsBecomeAnOrderedListWithoutTheDedicatedWarnings) {
  // Bit b of word w stands for warning 16 * (w - 1) + b + 1. So {32, 0, 5, 0} has bit 5 of word 1
  // and bits 0 and 2 of word 3, giving 6, 33 and 35.
  struct Case {
    int16_t words[4];
    std::vector<int> list;
  } cases[] = {
      {{0, 0, 0, 0}, {}},        {{13, 0, 0, 0}, {}},  // warnings 1, 3, 4 have images of their own
      {{2, 0, 0, 0}, {2}},       {{0, 1, 0, 0}, {17}},         {{0, 0, 0, -32768}, {64}},
      {{-32768, 0, 0, 0}, {16}}, {{32, 0, 5, 0}, {6, 33, 35}},
  };
  for (const Case& c : cases) {
    TestProject project;
    for (int w = 1; w <= 4; ++w) project.Int(Word(w), c.words[w - 1]);
    auto host = project.MakeHost();
    host->Create();
    MainPicture& m = *host->Control();
    EXPECT_EQ(m.WarnungEnde, c.list.size() + 1);
    for (int q = 1; q <= 64; ++q) {
      // Positions past the last warning must read 0, so all 64 are checked and not just the filled
      // ones.
      int want = q <= static_cast<int>(c.list.size()) ? c.list[q - 1] : 0;
      EXPECT_EQ(m.WarnungListe(q), want) << "position " << q;
    }
  }
}

// Links deliver words wider than 16 bits (an unsigned PLC word of 40000, say):
// the word is a signed 32-bit value, bits 0 to 15 are tested and no more.
TEST(CaptureTest, WordsAreTestedAsSigned32BitValues) {
  // 40000 is 0x9C40, bits 6, 10, 11, 12 and 15; in word 3 these are warnings 39, 43, 44, 45 and
  // 48. 65536 has only bit 16 set and lists nothing.
  struct Case {
    int word;  // 1 to 4
    long value;
    std::vector<int> list;
  } cases[] = {
      {3, 32768, {48}},
      {3, 40000, {39, 43, 44, 45, 48}},
      {3, 65535, {33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48}},
      {2, 65536, {}},
      {2, 65536 + 2, {18}},
      {4, 0x12345678, {52, 53, 54, 55, 58, 59, 61, 63}},
      {4, -65536, {}},
      {4, -2147483647L - 1, {}},
      {4, 2147483647L, {49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("word " + std::to_string(c.word) + " = " + std::to_string(c.value));
    TestProject project;
    project.Long(Word(c.word), c.value);
    auto host = project.MakeHost();
    host->Create();
    MainPicture& m = *host->Control();
    EXPECT_EQ(m.WarnungEnde, c.list.size() + 1);
    for (int q = 1; q <= 64; ++q) {
      const int want = q <= static_cast<int>(c.list.size()) ? c.list[q - 1] : 0;
      EXPECT_EQ(m.WarnungListe(q), want) << "position " << q;
    }
    // A value beyond 16 bits must not raise a runtime error either.
    EXPECT_EQ(CountLog(*host, "report"), 0);
  }
  // The dedicated images test word 1 the same way.
  for (const auto& [value, notAus] :
       {std::pair{65536L + 1, "warn_01_1280.bmp"}, std::pair{65536L, "empty.gif"}}) {
    TestProject project;
    project.Long(Word(1), value);
    auto host = project.MakeHost();
    host->Create();
    EXPECT_EQ(host->Control()->SymbolDatei(1), notAus) << value;
  }
}

TEST(CaptureTest, AllBitsGiveSixtyOneWarnings) {
  TestProject project;
  for (int w = 1; w <= 4; ++w) project.Int(Word(w), -1);
  auto host = project.MakeHost();
  host->Create();
  MainPicture& m = *host->Control();
  // 64 bits less warnings 1, 3 and 4 leave 61 entries, so the end is 62 and position 2 already
  // holds warning 5.
  EXPECT_EQ(m.WarnungEnde, 62);
  EXPECT_EQ(m.WarnungListe(1), 2);
  EXPECT_EQ(m.WarnungListe(2), 5);
  EXPECT_EQ(m.WarnungListe(61), 64);
  EXPECT_EQ(m.WarnungListe(62), 0);
  EXPECT_EQ(m.WarnungListe(64), 0);
  // Shrinking to few: positions beyond the new end are empty at once.
  host->SetVariable(Word(1), Variant::Int(0));
  host->SetVariable(Word(3), Variant::Int(0));
  host->SetVariable(Word(4), Variant::Int(0));
  host->SetVariable(Word(2), Variant::Int(3));
  EXPECT_EQ(m.WarnungEnde, 3);
  EXPECT_EQ(m.WarnungListe(1), 17);
  EXPECT_EQ(m.WarnungListe(2), 18);
  for (int q = 3; q <= 64; ++q) EXPECT_EQ(m.WarnungListe(q), 0);
}

TEST(CaptureTest, AWordThatCannotBeReadListsEveryTestedBit) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  // Added after Create(), so that the first capture still reads all words normally.
  host->Faults().Add("get", {"Warn_Q42_Server(2)", "Value"}, 16);
  host->ClearLog();
  host->Control()->WarnungSymbolErfassen();
  MainPicture& m = *host->Control();
  EXPECT_EQ(m.WarnungEnde, 17);
  EXPECT_EQ(m.WarnungListe(1), 17);
  EXPECT_EQ(m.WarnungListe(16), 32);
  // One report for each of the 16 bits tested in word 2, whose warnings 17 to 32 are all listed.
  EXPECT_EQ(CountLog(*host, "report", {{"procedure", "WarnungSymbolErfassen"}}), 16);
  // Through the change handler the capture keeps its own name.
  host->ClearLog();
  host->SetVariable(Word(3), Variant::Int(1));
  EXPECT_EQ(m.WarnungEnde, 2);
  EXPECT_EQ(m.WarnungListe(1), 33);
  EXPECT_EQ(CountLog(*host, "report"), 0);
}

}  // namespace
}  // namespace q42
