// The status cycle keeps its variable names per machine designation: what it
// reads must follow the designation and the number of ejection words at once.
#include <gtest/gtest.h>

#include "control/MainPicture.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using testing::CountLog;
using testing::TestProject;

std::string Word(const std::string& M, int j) {
  return "Ch1." + M + "_T_auswurf<.m" + M + "_ausw_statt_" + std::to_string(j) + ">";
}

TEST(StatusCycleNamesTest, ReadsFollowDesignationAndWordCount) {
  TestProject project;
  project.Int("parameter<.maschinenanzahl>", 2);
  project.Long("parameter<.markenwechcountdown_2>", 100);
  for (const char* M : {"M2", "X9"}) {
    for (int j = 1; j <= 6; ++j) project.Int(Word(M, j), 0);
    project.Long(std::string("Ch1.") + M + "_T_zyk_mw_rd<.m" + M + "_plc_bm_pp>", 0);
    project.Long(std::string("Ch1.") + M + "_T_zyk_mw_wr<.m" + M + "_host_bm_sv>", 0);
  }
  auto host = project.MakeHost();
  host->Create();
  host->Show();
  MainPicture& c = *host->Control();
  ASSERT_EQ(c.MaschinenBez(2), "M2");
  ASSERT_EQ(c.AuswurfAnzahl, 48);
  host->Tick();

  struct Step {
    const char* bez;
    int16_t rejects;
    int words;
  } steps[] = {{"X9", 48, 3}, {"X9", 96, 6}, {"M2", 48, 3}, {"M2", 96, 6}};
  for (const Step& s : steps) {
    c.MaschinenBez(2) = s.bez;
    c.AuswurfAnzahl = s.rejects;
    const std::string other = std::string(s.bez) == "X9" ? "M2" : "X9";
    host->ClearLog();
    host->Tick();
    for (int j = 1; j <= 6; ++j) {
      EXPECT_EQ(CountLog(*host, "read", {{"name", Word(s.bez, j)}}), j <= s.words ? 1 : 0)
          << s.bez << " word " << j;
      EXPECT_EQ(CountLog(*host, "read", {{"name", Word(other, j)}}), 0) << other << " word " << j;
    }
    const std::string ist = std::string("Ch1.") + s.bez + "_T_zyk_mw_rd<.m" + s.bez + "_plc_bm_pp>";
    EXPECT_EQ(CountLog(*host, "read", {{"name", ist}}), 1) << s.bez;
  }
  // Only machine 2's missing countdown elements are reported, as always.
  EXPECT_EQ(CountLog(*host, "report"), 3);
  EXPECT_EQ(CountLog(*host, "report", {{"number", "9"}}), 3);
}

}  // namespace
}  // namespace q42
