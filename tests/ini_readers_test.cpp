// The INI readers: defaults, 16-bit results, the buffer, the "not found" message.
#include <gtest/gtest.h>

#include "services/MService.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using testing::CountLog;
using testing::TestProject;

const std::string kFile = "Parameter\\Program.ini";

TEST(IniReadersTest, IntegerKeepsTheLow16BitsAndMinusOneMeansMissing) {
  struct Case {
    const char* line;
    int16_t want;
    bool message;
  } cases[] = {
      {"Value=42", 42, false},   {"Value=-1", -1, true},   {"Value=65535", -1, true},
      {"Value=70000", 4464, false}, {"Value=42abc", 42, false}, {"Value=abc", 0, false},
      {"Value=", -1, true},      {"Other=5", -1, true},    {"value = 7", 7, false},
  };
  for (const Case& c : cases) {
    TestProject project;
    project.File("Parameter/Program.ini", std::string("[Project]\n") + c.line + "\n");
    auto host = project.MakeHost();
    EXPECT_EQ(LoadIniInteger(host->module(), "Project", "Value", kFile, true, true), c.want) << c.line;
    EXPECT_EQ(CountLog(*host, "message"), c.message ? 1 : 0) << c.line;
    // With show message False no box opens, whatever the value.
    host->ClearLog();
    EXPECT_EQ(LoadIniInteger(host->module(), "project", "VALUE", kFile, true, false), c.want);
    EXPECT_EQ(CountLog(*host, "message"), 0);
  }
}

TEST(IniReadersTest, TextIsCutToTheBufferAndEmptyIsMissing) {
  TestProject project;
  project.File("Parameter/Program.ini", "[Footer]\nF1=Footer\\Help.gif\nF2=\nF3=" + std::string(300, 'x') + "\n");
  auto host = project.MakeHost();
  Module& m = host->module();
  EXPECT_EQ(LoadIniString(m, "Footer", "F1", kFile, true, true), "Footer\\Help.gif");
  EXPECT_EQ(CountLog(*host, "message"), 0);
  EXPECT_EQ(LoadIniString(m, "Footer", "F2", kFile, true, true), "");
  EXPECT_EQ(LoadIniString(m, "Footer", "F9", kFile, true, true), "");
  EXPECT_EQ(CountLog(*host, "message"), 2);
  EXPECT_EQ(CountLog(*host, "message", {{"text", "File 'Parameter\\Program.ini' or Section [Footer] or Entry 'F9' not found"}}), 1);
  EXPECT_EQ(LoadIniString(m, "Footer", "F3", kFile, true, false), std::string(254, 'x'));
}

TEST(IniReadersTest, BooleanIsTrueOnlyForTrueInAnyCase) {
  struct Case {
    const char* value;
    bool want;
    bool message;
  } cases[] = {
      {"TRUE", true, false}, {"true", true, false}, {"True", true, false}, {"FALSE", false, false},
      {"false", false, false}, {"1", false, true}, {"yes", false, true}, {"", false, true},
  };
  for (const Case& c : cases) {
    TestProject project;
    project.File("Q42_MainPicture/Q42_MainPicture.ini", std::string("[Machine1]\nF1=") + c.value + "\n");
    auto host = project.MakeHost();
    EXPECT_EQ(LoadIniBoolean(host->module(), "Machine1", "F1", "Q42_MainPicture\\Q42_MainPicture.ini", true, true),
              c.want)
        << c.value;
    EXPECT_EQ(CountLog(*host, "message"), c.message ? 1 : 0) << c.value;
  }
}

TEST(IniReadersTest, AFailingResolutionIsReportedAndReadsNothing) {
  TestProject project;
  project.File("Parameter/Program.ini", "[Project]\nNumberOfRejects=100\n");
  auto host = project.MakeHost();
  Module& m = host->module();
  host->Faults().Add("resolve", {kFile});
  EXPECT_EQ(LoadIniInteger(m, "Project", "NumberOfRejects", kFile, true, true), 0);
  EXPECT_EQ(CountLog(*host, "message"), 0);  // 0 is not the missing marker
  EXPECT_EQ(LoadIniString(m, "Project", "NumberOfRejects", kFile, true, true), "");
  EXPECT_EQ(LoadIniBoolean(m, "Project", "NumberOfRejects", kFile, true, false), false);
  EXPECT_EQ(CountLog(*host, "message"), 1);
  EXPECT_EQ(CountLog(*host, "report", {{"procedure", "LoadIniInteger"}}), 1);
  EXPECT_EQ(CountLog(*host, "report", {{"procedure", "LoadIniString"}}), 1);
  EXPECT_EQ(CountLog(*host, "report", {{"procedure", "LoadIniBoolean"}}), 1);
  // A name that would leave the project is refused like a failing resolution.
  host->Faults().Clear();
  host->ClearLog();
  EXPECT_EQ(LoadIniInteger(m, "Project", "NumberOfRejects", "..\\Parameter\\Program.ini", true, false), 0);
  EXPECT_EQ(CountLog(*host, "report", {{"procedure", "LoadIniInteger"}}), 1);
}

}  // namespace
}  // namespace q42
