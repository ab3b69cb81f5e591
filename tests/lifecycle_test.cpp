// The control's life on the host: the settings start-up takes, what show gives
// the footer and the operator, and teardown with the module's error reporter.
#include <gtest/gtest.h>

#include <optional>

#include "control/MainPicture.h"
#include "services/MGlobal.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using testing::CountLog;
using testing::TestProject;

// A property of an element as the host shows it; Empty when there is none.
Variant Property(host::Host& h, const std::string& element, const std::string& property) {
  // Walks the host's element list and returns the first property whose element and name both
  // match. The value is returned as a copy, so it does not depend on the list staying alive.
  for (const host::ElementState& e : h.Elements()) {
    if (e.name != element) continue;
    for (const auto& [name, value] : e.properties)
      if (name == property) return value;
  }
  return Variant();
}

// The INI reader's missing-entry message boxes (the project holds no pictures,
// so picture messages come as well and are not counted).
int IniMessages(const host::Host& h) {
  // Counts only message boxes whose text begins with "File '", which keeps out the picture
  // messages that begin with "Picture '".
  int n = 0;
  for (const host::LogEntry& e : h.Log()) {
    const Variant* text = e.Find("text");
    // The null check has to come before the text is read, since not each log entry needs to carry
    // one. rfind with position 0 can match only at the very start, so this is a prefix test, and
    // its bool result adds 0 or 1.
    n += e.kind == "message" && text && CStr(*text).rfind("File '", 0) == 0;
  }
  return n;
}

// The reject count is accepted from 48 to 500. Outside that range it falls back to 48 rather than
// to the nearest limit, so 501 gives 48 and not 500; a missing entry gives 48 too. For the status
// word, a negative value and a missing entry both give 0.
TEST(StartupSettingsTest, IniValuesTakeTheirLimitsAndDefaults) {
  // nullopt: the entry is missing.
  struct Case {
    std::optional<std::string> rejects, status;
    int16_t auswurfAnzahl, mainPictureStatus;
  } cases[] = {
      {"47", "0", 48, 0},  {"48", "-5", 48, 0},          {"500", std::nullopt, 500, 0},
      {"501", "3", 48, 3}, {std::nullopt, "24", 48, 24},
  };
  for (const Case& c : cases) {
    TestProject project;
    // Both section headers are written in each case, so a nullopt tests a missing entry and not a
    // missing section.
    std::string ini = "[Project]\n";
    if (c.rejects) ini += "NumberOfRejects=" + *c.rejects + "\n";
    ini += "[Machine1]\n";
    if (c.status) ini += "MainPictureStatus=" + *c.status + "\n";
    project.File("Parameter/Program.ini", ini);
    auto host = project.MakeHost();
    host->Create();
    const MainPicture& m = *host->Control();
    EXPECT_EQ(m.AuswurfAnzahl, c.auswurfAnzahl) << ini;
    EXPECT_EQ(m.MainPictureStatus(1), c.mainPictureStatus) << ini;
    EXPECT_EQ(IniMessages(*host), 0) << "a missing entry opens no message box";
    EXPECT_EQ(CountLog(*host, "report"), 0) << ini;
  }
}

// With seven machines, numbers 6 and 7 are still read but do not fit, which gives 7 - 5 = 2
// reports. Two reports instead of one also show that start-up carries on after the first failure.
TEST(StartupSettingsTest, MachineCountDecidesWhichDesignationsAreRead) {
  // Designations beyond the fifth are read, but storing them fails (bound 5).
  struct Case {
    int count;
    int reports;
  } cases[] = {{0, 0}, {5, 0}, {7, 2}};
  for (const Case& c : cases) {
    TestProject project;
    project.Int("parameter<.maschinenanzahl>", c.count);
    auto host = project.MakeHost();
    host->Create();
    const MainPicture& m = *host->Control();
    EXPECT_EQ(m.MaschinenAnzahl, c.count);
    // Runs to 7, the largest count in the table, so it sees both sides of the limit: each
    // designation up to the count is read exactly once and those above it not at all.
    for (int n = 1; n <= 7; ++n) {
      const std::string name = "parameter<.maschinenbez_" + std::to_string(n) + ">";
      EXPECT_EQ(CountLog(*host, "read", {{"name", name}}), n <= c.count ? 1 : 0)
          << c.count << " machines, " << n;
    }
    // Stops at 5, the bound of the stored designations, even when the count is 7. With a count of
    // 5 the names are Q42, M2, M3, M4 and M5; with 0 all five stay empty.
    for (int n = 1; n <= 5; ++n) {
      const std::string want = n > c.count ? "" : n == 1 ? "Q42" : "M" + std::to_string(n);
      EXPECT_EQ(m.MaschinenBez(n), want) << c.count << " machines, " << n;
    }
    // The unfiltered and the filtered count must agree, so a report from another procedure or with
    // another number fails the test even if the total happens to fit.
    EXPECT_EQ(CountLog(*host, "report"), c.reports) << c.count << " machines";
    EXPECT_EQ(CountLog(*host, "report", {{"procedure", "UserControl_Initialize"}, {"number", "9"}}),
              c.reports);
  }
}

// One flag has to reach the control's own fields, the control's back colour and the single
// elements. Each is checked, because a correct field does not prove that the elements were
// coloured from it.
TEST(StartupSettingsTest, BackgroundChoiceColoursThePicture) {
  struct Case {
    bool detailed;
    int32_t background, good, bad;
  } cases[] = {
      {true, 0xAAAAAA, 0x008000, 0x000080},
      {false, 0x000000, 0x00FF00, 0x0000FF},
  };
  for (const Case& c : cases) {
    TestProject project;
    project.Bool("Ch-1.param_client<.hinter_detail>", c.detailed);
    auto host = project.MakeHost();
    host->Create();
    const MainPicture& m = *host->Control();
    SCOPED_TRACE(c.detailed ? "detailed" : "plain");
    EXPECT_EQ(m.HinterDetail, c.detailed);
    EXPECT_EQ(m.HintergrundFarbe, c.background);
    EXPECT_EQ(m.GutFarbe, c.good);
    EXPECT_EQ(m.SchlechtFarbe, c.bad);
    EXPECT_EQ(host->ControlBackColor(), c.background);
    for (const char* text : {"Überschrift", "WarnungTextQ42(1)", "WarnungTextQ42(2)"})
      EXPECT_EQ(CLng(Property(*host, text, "TextBackColor")), c.background) << text;
    EXPECT_EQ(CLng(Property(*host, "P_Gut_Q42", "ForeColor")), c.good);
    EXPECT_EQ(CLng(Property(*host, "P_Sch_Q42", "ForeColor")), c.bad);
    for (const char* box : {"Vorlaufende", "Nachlaufende", "NotAus", "WarnungQ42(1)", "WarnungQ42(2)",
                            "WarnungQ42(3)", "WarnungQ42(4)", "WarnungQ42(5)", "WarnungQ42(6)"})
      EXPECT_EQ(CLng(Property(*host, box, "BackColor")), c.background) << box;
  }
}

TEST(StartupSettingsTest, RejectKeyPictureCarriesTheResolution) {
  struct Case {
    int panel;
    const char* picture;
  } cases[] = {
      {1280, "Standard\\F_Reject_1280.gif"},
      {1024, "Standard\\F_Reject_1024.gif"},
      {800, "Standard\\F_Reject_800.gif"},
  };
  for (const Case& c : cases) {
    TestProject project;
    project.Int("parameter<.aufloesung>", c.panel);
    auto host = project.MakeHost();
    host->Create();
    // The footer keys are indexed by key number, so index 4 is the same key as "4" in the log
    // filter below.
    EXPECT_EQ(host->FooterKeys()[4].picture, c.picture);
    // Exactly one write means the right picture was set at once, not put over an earlier one for
    // another resolution.
    EXPECT_EQ(CountLog(*host, "footer", {{"member", "KeyPicture"}, {"key", "4"}}), 1);
  }
}

// Goes through all four combinations of the two flags; a line display suppresses the navigator
// even when one is fitted.
TEST(ShowTest, Key11BecomesTheNavigatorOnlyWithANavigatorAndNoLineDisplay) {
  // The project has no control INI file, so only the navigator rule can touch key 11.
  struct Case {
    bool mitNavi, linienDisplay, navigator;
  } cases[] = {
      {true, false, true},
      {false, false, false},
      {true, true, false},
      {false, true, false},
  };
  for (const Case& c : cases) {
    TestProject project;
    project.Bool("parameter<.mit_navi>", c.mitNavi);
    project.Bool("parameter<.liniendisplay>", c.linienDisplay);
    auto host = project.MakeHost();
    host->Create();
    // Drops what Create logged, so the footer entries counted below come from Show alone.
    host->ClearLog();
    host->Show();
    SCOPED_TRACE(std::string("MitNavi ") + (c.mitNavi ? "on" : "off") + ", LinienDisplay " +
                 (c.linienDisplay ? "on" : "off"));
    const host::FooterKeyState key = host->FooterKeys()[11];
    // Without the navigator the key must not be written at all. The state checks below could not
    // tell an untouched key from one that was written with empty values.
    EXPECT_EQ(CountLog(*host, "footer", {{"key", "11"}}), c.navigator ? 3 : 0);
    EXPECT_EQ(key.active, c.navigator);
    EXPECT_EQ(key.picture, c.navigator ? "Navigator\\Navigator_1280.gif" : "");
    EXPECT_EQ(key.screen, c.navigator ? 1131 : 0);
  }
}

// A picture that cannot be loaded must not stop Show: the operator gets one message, no error is
// reported and BildGezeigt is still set, although the control has no picture.
TEST(ShowTest, MissingBackgroundNamesItsFullPathToTheOperator) {
  TestProject project;  // holds no pictures at all
  auto host = project.MakeHost();
  host->Create();
  host->ClearLog();
  host->Show();
  const std::string path = (project.dir() / "Q42_MainPicture" / "Q42_MainPicture.bmp").string();
  // The total comes first and the exact text second; together they say that this message is the
  // only one. Clearing the log before Show keeps messages from Create out of the total.
  EXPECT_EQ(CountLog(*host, "message"), 1);
  EXPECT_EQ(CountLog(*host, "message", {{"text", "Picture '" + path + "' can not be loaded !"}}), 1);
  EXPECT_EQ(host->ControlPicture(), std::nullopt);
  EXPECT_TRUE(host->Control()->BildGezeigt);
  EXPECT_EQ(CountLog(*host, "report"), 0);
}

// The reporter and its counter belong to the module, which both controls share. The control that
// is torn down first therefore has to close a reporter opened by the other one.
TEST(TeardownTest, AReportByAnotherControlClosesTheReporterOnce) {
  TestProject project;
  auto host = project.MakeHost();
  host->Create();
  MainPicture& second = host->CreateExtraControl();
  // The second control of the module reports; the first never did.
  host->Faults().Add("read", {"parameter<.drehfak_1>"}, 1);
  // The fault is added only after both controls exist, so the failing read hits this call and the
  // report comes from the second control.
  second.UserControl_Initialize();
  // The setup is asserted, not just expected: without a report and an open reporter the teardown
  // checks below would prove nothing.
  ASSERT_EQ(CountLog(*host, "report", {{"procedure", "UserControl_Initialize"}}), 1);
  ASSERT_EQ(host->module().MeldungsZaehler, 1);
  ASSERT_NE(host->module().reporter, nullptr);

  host->Terminate();
  EXPECT_EQ(CountLog(*host, "closeme"), 1);
  EXPECT_EQ(host->module().reporter, nullptr) << "the reporter is released";
  // Since the counter stays at 1, it cannot tell a later teardown whether a reporter is still
  // open; the empty reporter pointer has to.
  EXPECT_EQ(host->module().MeldungsZaehler, 1) << "the count is not reset";

  // The reporter is gone: the second control's teardown has nothing to close.
  second.UserControl_Terminate();
  // The count is still the one from Terminate, so the second teardown closed nothing. It also has
  // to get through without a new report and still stop its own timer.
  EXPECT_EQ(CountLog(*host, "closeme"), 1);
  EXPECT_EQ(CountLog(*host, "report"), 1);
  EXPECT_FALSE(second.Timer->Enabled());
}

}  // namespace
}  // namespace q42
