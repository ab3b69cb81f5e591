// The machine picture layouts chosen by the configuration word and background.
#include <gtest/gtest.h>

#include "control/MainPicture.h"
#include "host/Models.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using testing::CountLog;
using testing::Property;
using testing::TestProject;

// Puts the project into the wanted state before any host exists, then runs only Create, not Show;
// positions, visibility and colours are therefore settled by the control's start-up alone. The
// status must be in the INI file and the background choice in its variable before Create, because
// start-up is where they are read. Callers declare the project before the host, so the project is
// destroyed after it.
std::unique_ptr<host::Host> Started(TestProject& project, int status, bool detailed) {
  project.File("Parameter/Program.ini", "[Machine1]\nMainPictureStatus=" + std::to_string(status) + "\n");
  project.Bool("Ch-1.param_client<.hinter_detail>", detailed);
  auto host = project.MakeHost();
  host->Create();
  return host;
}

// Runs each configuration word against both backgrounds, since layout and optional elements must
// depend on the word only. In these rows the labels show for the odd words 1 and 3, the films are
// missing only at 6, and the tape is missing only at 24.
TEST(LayoutTest, ConfigurationWordChoosesLayoutAndOptionalElements) {
  struct Case {
    int s;
    int layout;
    bool labels, films, tape;
  } cases[] = {
      {0, 2, false, true, true},  {1, 2, true, true, true},   {3, 1, true, true, true},
      {6, 4, false, false, true}, {10, 1, false, true, true}, {24, 3, false, true, false},
      {32, 2, false, true, true},
  };
  // Where the reject stack tower stands tells the layout apart.
  const float towerLeft[] = {0, 6465, 240, 240, 3975};
  // Both arrays are indexed by the layout number, so slot 0 is a filler. Layouts 2 and 3 share the
  // tower position 240; only the speed, at 10920 against 4320, separates them.
  const float speedLeft[] = {0, 10620, 10920, 4320, 6810};
  for (const Case& c : cases) {
    for (bool detailed : {true, false}) {
      SCOPED_TRACE("S=" + std::to_string(c.s) + (detailed ? " detailed" : " plain"));
      TestProject project;
      auto host = Started(project, c.s, detailed);
      MainPicture& m = *host->Control();
      // Confirms that the word arrived from the INI file, so a wrong position further down can be
      // told from a wrong input.
      EXPECT_EQ(m.MainPictureStatus(1), c.s);
      EXPECT_EQ(m.AuswurfStapelturm->Left(), towerLeft[c.layout]);
      EXPECT_EQ(m.Drehzahl_Q42->Left(), speedLeft[c.layout]);
      EXPECT_EQ(m.Etikette(1)->Visible(), c.labels);
      EXPECT_EQ(m.Etikette(2)->Visible(), c.labels);
      EXPECT_EQ(m.FolieLi->Visible(), c.films);
      EXPECT_EQ(m.FolieRe->Visible(), c.films);
      EXPECT_EQ(m.Faden->Visible(), c.tape);
      EXPECT_TRUE(m.Zuschnitt(1)->Visible());
      // Layout 1 is the only one with another text mode for the unit. For example S=10 gives
      // layout 1 and expects "7", while S=32 gives layout 2 and expects "1".
      EXPECT_EQ(CStr(Property(*host, "EinheitUProMin", "TextMode")), c.layout == 1 ? "7" : "1");
      // Errors in the control end up as report entries in the host's log, so start-up could fail
      // halfway without stopping the test. Zero reports rules that out.
      EXPECT_EQ(CountLog(*host, "report"), 0);
    }
  }
}

// Covers what the word alone does not settle. With S=0 the background moves only the second label,
// 1860 against 1740. With S=8 it also changes the tape: detailed gives left 10620, height 2130 and
// shape 50/50, plain gives 11400, 1335 and 24/26.
TEST(LayoutTest, PositionsThatDependOnTheBackground) {
  struct Case {
    int s;
    bool detailed;
    float etikette2Left, fadenLeft, fadenHeight;
    int shapeA, shapeB;
  } cases[] = {
      {0, true, 1860, 14130, 1335, 24, 26}, {0, false, 1740, 14130, 1335, 24, 26},
      {8, true, 1890, 10620, 2130, 50, 50}, {8, false, 1740, 11400, 1335, 24, 26},
      {2, true, 7830, 17295, 1335, 24, 26}, {4, false, 5565, 14895, 1335, 24, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("S=" + std::to_string(c.s) + (c.detailed ? " detailed" : " plain"));
    TestProject project;
    auto host = Started(project, c.s, c.detailed);
    MainPicture& m = *host->Control();
    EXPECT_EQ(m.Etikette(2)->Left(), c.etikette2Left);
    EXPECT_EQ(m.Faden->Left(), c.fadenLeft);
    EXPECT_EQ(m.Faden->Height(), c.fadenHeight);
    EXPECT_EQ(CInt(Property(*host, "Faden", "ShapeSettingA")), c.shapeA);
    EXPECT_EQ(CInt(Property(*host, "Faden", "ShapeSettingB")), c.shapeB);
  }
}

// The panel width has to be set before Started, which creates the control and with it the scaled
// layout.
std::unique_ptr<host::Host> StartedAt(TestProject& project, int status, bool detailed, int width) {
  project.Int("parameter<.aufloesung>", width);
  return Started(project, status, detailed);
}

// The machine as the layout places it: elements, counters, countdown, speed and unit.
const char* const kMachine[] = {"AuswurfStapelturm", "Zuschnitt(1)",  "Zuschnitt(2)", "Faden",
                                "FolieLi",           "FolieRe",       "Etikette(1)",  "Etikette(2)",
                                "P_Gut_Q42",         "P_Sch_Q42",     "Countdown(1)", "CountdownSymbol(1)",
                                "Drehzahl_Q42",      "EinheitUProMin"};

// These positions are the unscaled base for the 1024 panel checked further down. Each is a
// multiple of 15 twips, for example 17295 = 1153 × 15, so cutting to whole pixels changes nothing
// at factor 1.
TEST(LayoutTest, At1280TheTableIsKeptToTheTwip) {
  TestProject project;
  auto host = StartedAt(project, 2, true, 1280);  // L1: its speed centred, its unit below
  MainPicture& m = *host->Control();
  EXPECT_EQ(m.Faden->Left(), 17295);
  EXPECT_EQ(m.Faden->Top(), 7110);
  EXPECT_EQ(m.Faden->Width(), 1335);
  EXPECT_EQ(m.FolieRe->Left(), 3060);
  EXPECT_EQ(m.FolieRe->Width(), 2400);
  EXPECT_EQ(m.P_Sch_Q42->Left(), 8745);
  EXPECT_EQ(m.P_Sch_Q42->Top(), 12765);
  EXPECT_EQ(m.Drehzahl_Q42->Width(), 3135);
  EXPECT_EQ(m.EinheitUProMin->Left(), 10560);
  EXPECT_EQ(m.EinheitUProMin->Top(), 5370);
  // The unit is centred below the speed: 10560 + 3255 / 2 = 12187.5, the same as 10620 + 3135 / 2,
  // where 10620 is the speed's left edge in layout 1. Changing one width or left edge means
  // adjusting the other.
  EXPECT_EQ(m.EinheitUProMin->Width(), 3255);
  EXPECT_EQ(m.CountdownSymbol(1)->Left(), 7455);
  EXPECT_FLOAT_EQ(m.Drehzahl_Q42->FontSize(), 60);
}

// Checks scaling in two ways: first that the machine stays between header and footer for 16
// combinations of width, word and background, then exact values for one of them, which a merely
// fitting but wrongly scaled picture would miss.
TEST(LayoutTest, SmallerPanelsScaleTheMachineOnceIntoTheFrame) {
  // 1024: FaktorX 0.8, FaktorY 0.75; 800: 0.625, 0.5859375; 15 twips per pixel.
  for (int width : {1024, 800}) {
    for (int status : {2, 0, 8, 4}) {
      for (bool detailed : {true, false}) {
        SCOPED_TRACE(std::to_string(width) + " S=" + std::to_string(status) +
                     (detailed ? " detailed" : " plain"));
        TestProject project;
        auto host = StartedAt(project, status, detailed, width);
        // The frame comes from the host's own elements at this panel width, so it shrinks with the
        // panel. The header's height counts as the upper bound, the footer's top as the lower one.
        const float bottom = host->Site()->Find("Fußzeile")->top(),
                    top = host->Site()->Find("Header")->height();
        for (const char* name : kMachine) {
          const host::Model* e = host->Site()->Find(name);
          ASSERT_NE(e, nullptr) << name;
          // Status 4 is the layout without films, so the place of the hidden films is not held to
          // the frame.
          if (status == 4 && (std::string(name) == "FolieLi" || std::string(name) == "FolieRe")) continue;
          EXPECT_GE(e->left(), 0) << name;
          EXPECT_LE(e->left() + e->width(), host->ControlWidth()) << name;
          EXPECT_GE(e->top(), top) << name;
          EXPECT_LE(e->top() + e->height(), bottom) << name;
        }
        EXPECT_EQ(CountLog(*host, "report"), 0);
      }
    }
  }
  // Scaled once, to whole pixels: ⌊twips × factor / 15⌋ × 15.
  TestProject project;
  // The values are cut down, not rounded: the tape's top is 5332.5 / 15 = 355.5 pixels, which
  // gives 355 × 15 = 5325, where rounding would give 5340. Its height of 66.75 pixels likewise
  // becomes 66, that is 990 twips.
  auto host = StartedAt(project, 2, false, 1024);
  MainPicture& m = *host->Control();
  EXPECT_EQ(m.Faden->Left(), 13830);                // 17295 × 0.8 = 13836
  EXPECT_EQ(m.Faden->Top(), 5325);                  // 7110 × 0.75 = 5332.5
  EXPECT_EQ(m.Faden->Height(), 990);                // 1335 × 0.75 = 1001.25
  EXPECT_EQ(m.EinheitUProMin->Left(), 8445);        // 10560 × 0.8 = 8448, not 8448 × 0.8
  EXPECT_EQ(m.EinheitUProMin->Top(), 4020);         // 5370 × 0.75 = 4027.5
  EXPECT_EQ(m.P_Gut_Q42->Left(), 6990);             // 8745 × 0.8 = 6996
  EXPECT_EQ(m.CountdownSymbol(1)->Top(), 8025);     // 10710 × 0.75 = 8032.5
  // Font sizes follow the vertical factor; the horizontal 0.8 would turn 60 pt into 48.
  EXPECT_FLOAT_EQ(m.Drehzahl_Q42->FontSize(), 45);  // 60 pt × 0.75
  EXPECT_FLOAT_EQ(m.P_Gut_Q42->FontSize(), 24);     // ⌊32.25 × 0.75⌋
}

// Pins the colour set for each word and background. In these rows the unit's back colour is
// 0xAAAAAA when detailed and 0 when plain, except for S=2 plain, where it is 0x6B6B6B like the
// reject tower.
TEST(LayoutTest, ColourSetsAndFillColoursInOrder) {
  struct Case {
    int s;
    bool detailed;
    int32_t auswurf, faden, folie, folieBlink, etikette1, unitBack;
  } cases[] = {
      {2, true, 0x6E6E6E, 0x2FA7C8, 0xDF86E3, 0x000000, 0x2FA7C8, 0xAAAAAA},
      {2, false, 0x6B6B6B, 0x6B6B6B, 0xA07AC2, 0xFFFFFF, 0x00FFFF, 0x6B6B6B},
      {0, true, 0x6B6B6B, 0x329CCF, 0xD884AE, 0xFFFFFF, 0x329CCF, 0xAAAAAA},
      {0, false, 0x7F7F7F, 0x199CA1, 0xBC8AEF, 0xFFFFFF, 0x00C1FF, 0},
      {8, true, 0x6B6B6B, 0x6A6A6A, 0xFFFFFF, 0x000000, 0x35A2D7, 0xAAAAAA},
      {8, false, 0x7F7F7F, 0x20A0A3, 0xBC8AEF, 0xFFFFFF, 0x00C1FF, 0},
      {4, true, 0x6B6B6B, 0x6B6B6B, 0, 0, 0x329CCF, 0xAAAAAA},          // no films in L4
      {4, false, 0x7F7F7F, 0x199CA1, 0xBC8AEF, 0xFFFFFF, 0x00C1FF, 0},  // borrows L2 plain
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("S=" + std::to_string(c.s) + (c.detailed ? " detailed" : " plain"));
    TestProject project;
    auto host = Started(project, c.s, c.detailed);
    MainPicture& m = *host->Control();
    EXPECT_EQ(m.AuswurfFarbe, c.auswurf);
    EXPECT_EQ(m.AuswurfBlinkFarbe, 0x00FFFF);
    EXPECT_EQ(m.FadenFarbe, c.faden);
    EXPECT_EQ(m.FolieFarbe, c.folie);
    EXPECT_EQ(m.FolieBlinkFarbe, c.folieBlink);
    EXPECT_EQ(m.Etikette1Farbe, c.etikette1);
    EXPECT_EQ(CLng(Property(*host, "EinheitUProMin", "TextBackColor")), c.unitBack);
    // Every element, hidden ones too, in its normal colour.
    EXPECT_EQ(m.AuswurfStapelturm->FillColor(), m.AuswurfFarbe);
    EXPECT_EQ(m.Faden->FillColor(), m.FadenFarbe);
    EXPECT_EQ(m.FolieLi->FillColor(), m.FolieFarbe);
    EXPECT_EQ(m.FolieRe->FillColor(), m.FolieFarbe);
    // The blanks and the second label have no column in the table. They are only compared with the
    // control's own colour fields, so their actual values are not fixed here.
    EXPECT_EQ(m.Zuschnitt(1)->FillColor(), m.Zuschnitt1Farbe);
    EXPECT_EQ(m.Zuschnitt(2)->FillColor(), m.Zuschnitt2Farbe);
    EXPECT_EQ(m.Etikette(1)->FillColor(), m.Etikette1Farbe);
    EXPECT_EQ(m.Etikette(2)->FillColor(), m.Etikette2Farbe);
  }
  // The fill colours are written in the order of the picture's elements.
  TestProject project;
  // The log is not cleared after Create, so it holds the fill colours written during the whole
  // start-up.
  auto host = Started(project, 0, false);
  std::vector<std::string> order;
  for (const auto& e : host->Log())
    if (e.kind == "set" && CStr(*e.Find("property")) == "FillColor")
      order.push_back(CStr(*e.Find("element")));
  // Comparing the whole list also fails on a repeated write, a missing one or a fill colour set on
  // some other element. S=0 hides both labels, yet they have to be in the list.
  EXPECT_EQ(order, (std::vector<std::string>{"AuswurfStapelturm", "Faden", "FolieLi", "FolieRe",
                                             "Zuschnitt(1)", "Zuschnitt(2)", "Etikette(1)", "Etikette(2)"}));
}

}  // namespace
}  // namespace q42
