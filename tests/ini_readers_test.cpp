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
      {"Value=42", 42, false},      {"Value=-1", -1, true},     {"Value=65535", -1, true},
      {"Value=70000", 4464, false}, {"Value=42abc", 42, false}, {"Value=abc", 0, false},
      {"Value=", -1, true},         {"Other=5", -1, true},      {"value = 7", 7, false},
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
  project.File("Parameter/Program.ini",
               "[Footer]\nF1=Footer\\Help.gif\nF2=\nF3=" + std::string(300, 'x') + "\n");
  auto host = project.MakeHost();
  Module& m = host->module();
  EXPECT_EQ(LoadIniString(m, "Footer", "F1", kFile, true, true), "Footer\\Help.gif");
  EXPECT_EQ(CountLog(*host, "message"), 0);
  EXPECT_EQ(LoadIniString(m, "Footer", "F2", kFile, true, true), "");
  EXPECT_EQ(LoadIniString(m, "Footer", "F9", kFile, true, true), "");
  EXPECT_EQ(CountLog(*host, "message"), 2);
  EXPECT_EQ(CountLog(*host, "message",
                     {{"text", "File 'Parameter\\Program.ini' or Section [Footer] or Entry 'F9' not found"}}),
            1);
  EXPECT_EQ(LoadIniString(m, "Footer", "F3", kFile, true, false), std::string(254, 'x'));
}

// The profile function counts characters, whatever the file's encoding: the value keeps that many
// characters, at most 254, and a cut never lands inside one.
TEST(IniReadersTest, TextIsCountedAndCutInCharacters) {
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string e = "\xC3\xA9";          // é in UTF-8
  const std::string g = "\xF0\x9F\x98\x80";  // a character outside the 16-bit plane
  struct Case {
    const char* what;
    std::string file;  // the bytes after "F3="
    std::string want;  // UTF-8
  } cases[] = {
      {"ASCII below", times("x", 253), times("x", 253)},
      {"ASCII at", times("x", 254), times("x", 254)},
      {"ASCII above", times("x", 255), times("x", 254)},
      {"UTF-8 name", "Footer\\Schl\xC3\xBCssel_\xC3\x84.gif", "Footer\\Schl\xC3\xBCssel_\xC3\x84.gif"},
      {"UTF-8 below", times(e, 253), times(e, 253)},
      {"UTF-8 at", times(e, 254), times(e, 254)},
      {"UTF-8 above", times(e, 300), times(e, 254)},
      {"UTF-8 cut after ASCII", times("x", 253) + e + e, times("x", 253) + e},
      {"UTF-8 four bytes above", times(g, 300), times(g, 254)},
      {"Windows-1252 name", "Gr\xFCn.gif", "Gr\xC3\xBCn.gif"},
      {"Windows-1252 at", times("\xE9", 254), times(e, 254)},
      {"Windows-1252 above", times("\xE9", 300), times(e, 254)},
      {"Windows-1252 euro sign", "\x80" + times("x", 254), "\xE2\x82\xAC" + times("x", 253)},
  };
  for (const Case& c : cases) {
    TestProject project;
    project.File("Parameter/Program.ini", "[Footer]\nF3=" + c.file + "\n");
    auto host = project.MakeHost();
    EXPECT_EQ(LoadIniString(host->module(), "Footer", "F3", kFile, true, true), c.want) << c.what;
    EXPECT_EQ(CountLog(*host, "message"), 0) << c.what;
  }
}

TEST(IniReadersTest, BooleanIsTrueOnlyForTrueInAnyCase) {
  struct Case {
    const char* value;
    bool want;
    bool message;
  } cases[] = {
      {"TRUE", true, false},   {"true", true, false}, {"True", true, false}, {"FALSE", false, false},
      {"false", false, false}, {"1", false, true},    {"yes", false, true},  {"", false, true},
  };
  for (const Case& c : cases) {
    TestProject project;
    project.File("Q42_MainPicture/Q42_MainPicture.ini", std::string("[Machine1]\nF1=") + c.value + "\n");
    auto host = project.MakeHost();
    EXPECT_EQ(
        LoadIniBoolean(host->module(), "Machine1", "F1", "Q42_MainPicture\\Q42_MainPicture.ini", true, true),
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
