// The alarm list (1102) and the help screen (1101) as drawn: rows in their
// order, texts and state colours in de, en and ar, right to left in Arabic,
// the keys that page, select and acknowledge, and the help for the last Highalarm.
#include "view/AlarmScreens.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <memory>

#include "alarms/AlarmSystem.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/TextTables.h"
#include "view/Panel.h"
#include "view/Renderer.h"

namespace q42::view {
namespace {

const std::string kWord1 = "Ch1.Q42_T_warnung<.mQ42_warn_01>";
const std::string kWord2 = "Ch1.Q42_T_warnung<.mQ42_warn_02>";
const std::string kWord3 = "Ch1.Q42_T_warnung<.mQ42_warn_03>";
const std::string kWord6 = "Ch1.Q42_T_warnung<.mQ42_warn_06>";
const QSize kPanel(1280, 1024);

// The bundled project in one language, its alarms and the two screens on them.
struct Screens {
  explicit Screens(const std::string& language) {
    EnsureGuiApplication();
    host::HostOptions o;
    o.project = Q42_BUILD_PROJECT_DIR;
    o.language = language;
    host = std::make_unique<host::Host>(std::move(o));
    host->Create();
    host->Show();
    alarms::AlarmOptions ao = {};
    ao.config = alarms::LoadConfig(Q42_BUILD_PROJECT_DIR).config;
    alarms = std::make_unique<alarms::AlarmSystem>(*host, std::move(ao));
    screens = std::make_unique<AlarmScreens>(*host, *alarms);
  }
  void Set(const std::string& word, int value) {
    host->Advance(1000);
    host->SetVariable(word, Variant::Int(static_cast<int16_t>(value)));
  }
  QImage Paint(int32_t screen, const AlarmScreenState& state = {}) const {
    QImage image(kPanel, QImage::Format_RGB32);
    QPainter p(&image);
    screens->Paint(p, kPanel, screen, state);
    p.end();
    if (const char* dir = std::getenv("Q42_SCREENSHOTS")) {
      std::string error;
WritePng(image,
               std::string(dir) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                   std::to_string(screen) + "-" + host->Texts().code() + ".png",
               error);
    }
    return image;
  }
  // A typical moment: an emergency stop acknowledged, a jam, a text warning, one over.
  void Typical() {
    Set(kWord6, 1);        // 81, priority 3
    Set(kWord1, 1);        // 1, priority 1
    alarms->Acknowledge(1, 1, "panel");
    Set(kWord1, 1 | 1 << 15);  // 16, priority 2
    Set(kWord2, 1 << 1);   // 18
    Set(kWord2, 0);        // 18 went, unacknowledged
    Set(kWord6, 1 | 1 << 3);  // 84
    Set(kWord6, 1);
    alarms->Acknowledge(1, 84, "browser");  // over
  }

  std::unique_ptr<host::Host> host;
  std::unique_ptr<alarms::AlarmSystem> alarms;
  std::unique_ptr<AlarmScreens> screens;
};

class AlarmScreensTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { ReleaseGuiApplication(); }
};

// Where the rows begin: below the band of the column headers.
int RowsTop(const QImage& image) {
  int y = 0;
  while (y < image.height() && image.pixel(2, y) != qRgb(210, 214, 220)) ++y;
  while (y < image.height() && image.pixel(2, y) == qRgb(210, 214, 220)) ++y;
  return y < image.height() ? y : -1;
}

// The x of the leftmost and rightmost pixel in a band of rows that differs from the band's own colour.
std::pair<int, int> InkSpan(const QImage& image, int top, int height) {
  int left = image.width(), right = -1;
  for (int y = top + height / 4; y < top + height * 3 / 4; ++y) {
    const QRgb back = image.pixel(image.width() / 2 + 1, top + 4);
    for (int x = 8; x < image.width() - 8; ++x) {
      if (qGray(image.pixel(x, y)) < qGray(back) - 60 || qGray(image.pixel(x, y)) > qGray(back) + 60) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  return {left, right};
}

TEST_F(AlarmScreensTest, TheListShowsCurrentAlarmsMostUrgentFirstThenTheOnesThatAreOver) {
  struct Case {
    const char* language;
    std::vector<std::string> texts;
    const char* unacked;
  };
  const Case cases[] = {
      {"de", {"Not-Aus betätigt", "Stau in der Maschine, Bereich 1", "Etikett fehlt", "Folienrolle links fast leer",
              "Zuschnittmagazin fast leer"}, "aktiv, unquittiert"},
      {"en", {"Emergency stop pressed", "Jam in the machine, section 1", "Label missing", "Film reel left nearly empty",
              "Blank magazine nearly empty"}, "active, unacknowledged"},
      {"ar", {"تم الضغط على زر الإيقاف الطارئ", "انحشار في الآلة، القسم 1", "الملصق مفقود", "بكرة الفيلم اليسرى شبه فارغة",
              "مخزن الكرتون شبه فارغ"}, "نشط، غير مؤكد"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Screens s(c.language);
    s.Typical();
    const auto rows = s.screens->Rows();
    ASSERT_EQ(rows.size(), 5u);
    // 1 (priority 1), 16 (2), then 18 and 81 of priority 3, the newer first; then 84, over.
    const int numbers[] = {1, 16, 18, 81, 84};
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].number, numbers[i]);
      EXPECT_EQ(rows[i].machineName, "Q42");
      EXPECT_EQ(rows[i].current, i < 4);
      EXPECT_EQ(rows[i].text, c.texts[i]) << i;
    }
    EXPECT_EQ(rows[1].stateText, c.unacked);
    EXPECT_EQ(rows[4].went_ms, alarms::kSimulatedEpochMs + 7000);
  }
}

TEST_F(AlarmScreensTest, RowsAreDrawnInTheirStatesColoursAndArabicReadsFromTheRight) {
  Screens de("de"), ar("ar");
  de.Typical();
  ar.Typical();
  const AlarmScreenState last{0, 4, 0};  // the row that is over selected
  const QImage left = de.Paint(kAlarmScreen, last), right = ar.Paint(kAlarmScreen, last);
  const int top = RowsTop(left);
  ASSERT_GT(top, 0);
  EXPECT_EQ(RowsTop(right), top);
  const int h = kPanel.height() / 28;
  struct Band {
    int row;
    QRgb colour;
  };
  // Sampled above the text of each row, at both ends.
  const Band bands[] = {{0, qRgb(240, 200, 40)}, {1, qRgb(200, 30, 30)}, {2, qRgb(40, 100, 190)},
                        {3, qRgb(200, 30, 30)}, {5, qRgb(250, 250, 251)}};
  for (const Band& b : bands) {
    SCOPED_TRACE(b.row);
    const int y = top + b.row * h + 5;
    for (const QImage* image : {&left, &right}) {
      EXPECT_EQ(image->pixel(8, y), b.colour);
      EXPECT_EQ(image->pixel(kPanel.width() - 8, y), b.colour);
    }
  }
  // The selected row has a dark frame, the others none.
  EXPECT_LT(qGray(left.pixel(kPanel.width() / 2, top + 4 * h + 1)), 60);
  EXPECT_EQ(left.pixel(kPanel.width() / 2, top + 1), qRgb(240, 200, 40));
  // Left to right: the time the alarm came starts at the left edge, the state ends short of the right.
  // Right to left: the other way round.
  const auto [l0, l1] = InkSpan(left, top + h, h);
  const auto [r0, r1] = InkSpan(right, top + h, h);
  // (The state's text, at the far end, is shorter than its column and aligned to its start.)
  EXPECT_LT(l0, kPanel.width() / 50);
  EXPECT_LT(l1, kPanel.width() * 19 / 20);
  EXPECT_GT(r1, kPanel.width() * 49 / 50);
  EXPECT_GT(r0, kPanel.width() / 20);
}

TEST_F(AlarmScreensTest, KeysPageSelectAcknowledgeAndLeave) {
  Screens s("en");
  // Thirty-six alarms of one priority: more than a page.
  s.Set(kWord2, -1);
  s.Set(kWord3, -1);
  s.Set(kWord6, 0x000F);
  ASSERT_EQ(s.screens->Rows().size(), 36u);
  AlarmScreenState state;
  s.Paint(kAlarmScreen, state);  // the page size is the one drawn
  const int per = s.screens->RowsPerPage(kPanel);
  ASSERT_LT(per, 36);
  ASSERT_GE(per, 18);
  auto press = [&](int key) { return s.screens->Press(kAlarmScreen, key, state, "panel"); };
  EXPECT_EQ(press(kPreviousPage), kAlarmScreen);
  EXPECT_EQ(state.page, 0);
  press(kNextPage);
  EXPECT_EQ(state.page, 1);
  EXPECT_EQ(state.selected, per);
  press(kNextPage);  // there is no third page
  EXPECT_EQ(state.page, 1);
  press(kRowUp);     // back onto the first page
  EXPECT_EQ(state.selected, per - 1);
  EXPECT_EQ(state.page, 0);
  press(kRowDown);
  EXPECT_EQ(state.page, 1);
  // Acknowledge the selected one, by the panel.
  const AlarmScreens::Row chosen = s.screens->Rows()[static_cast<size_t>(state.selected)];
  press(kAcknowledge);
  EXPECT_EQ(s.alarms->Find(1, chosen.number)->state, alarms::State::ActiveAcked);
  EXPECT_EQ(s.alarms->Find(1, chosen.number)->acked_by, "panel");
  EXPECT_TRUE(s.alarms->AnyUnacknowledged());
  // A click on a row selects it; a click on a key acts.
  const QRect ack = AlarmScreens::KeyRect(kPanel, kAcknowledgeAll);
  EXPECT_EQ(s.screens->Click(kPanel, kAlarmScreen, ack.center(), state, "browser"), kAlarmScreen);
  EXPECT_FALSE(s.alarms->AnyUnacknowledged());
  EXPECT_EQ(s.alarms->Find(1, 17)->acked_by, "browser");
  // Keys the screen has not do nothing; 7 leads to the help, 11 back to the picture.
  EXPECT_EQ(press(9), kAlarmScreen);
  EXPECT_EQ(press(kHelpKey), kHelpScreen);
  EXPECT_EQ(s.screens->Press(kHelpScreen, kAcknowledgeAll, state, "panel"), kHelpScreen);
  EXPECT_EQ(s.screens->Press(kHelpScreen, kListKey, state, "panel"), kAlarmScreen);
  EXPECT_EQ(press(kBackKey), 0);
}

TEST_F(AlarmScreensTest, ClickingARowSelectsIt) {
  Screens s("de");
  s.Typical();
  AlarmScreenState state;
  const int top = RowsTop(s.Paint(kAlarmScreen, state));
  ASSERT_GT(top, 0);
  const int h = kPanel.height() / 28;
  s.screens->Click(kPanel, kAlarmScreen, QPoint(400, top + 2 * h + h / 2), state, "panel");
  EXPECT_EQ(state.selected, 2);
  s.screens->Click(kPanel, kAlarmScreen, QPoint(400, top + 30 * h), state, "panel");  // below the rows
  EXPECT_EQ(state.selected, 2);
}

TEST_F(AlarmScreensTest, TheHelpScreenShowsTheLastHighalarmsAlarmAndItsHelpText) {
  struct Case {
    const char* language;
    const char* help;
  };
  const Case cases[] = {{"de", "Not-Aus-Taster entriegeln"}, {"en", "Release the emergency stop"},
                        {"ar", "حرر زر الإيقاف الطارئ"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Screens s(c.language);
    const QImage empty = s.Paint(kHelpScreen);
    s.Set(kWord6, 1);
    s.Set(kWord1, 1);  // the emergency stop: most urgent
    ASSERT_NE(s.alarms->LastHighalarm(), nullptr);
    EXPECT_EQ(s.alarms->LastHighalarm()->number, 1);
    EXPECT_EQ(s.host->Control()->HilfeFehler, 1);
    const QImage help = s.Paint(kHelpScreen);
    // The alarm's band in its state's colour under the title, where there was none.
    const int y = kPanel.height() / 14 + 20;
    EXPECT_EQ(help.pixel(kPanel.width() / 2, y), qRgb(200, 30, 30));
    EXPECT_NE(empty.pixel(kPanel.width() / 2, y), qRgb(200, 30, 30));
    // The help text is the project's for help 1: drawn, it differs from one for a help without text.
    const std::string key = alarms::HelpTextKey(1);
    ASSERT_TRUE(s.host->Texts().Has(key));
    EXPECT_EQ(s.host->Texts().Text(key).rfind(c.help, 0), 0u);
    s.alarms->Acknowledge(1, 1, "panel");
    const QImage acked = s.Paint(kHelpScreen);
    EXPECT_EQ(acked.pixel(kPanel.width() / 2, y), qRgb(240, 200, 40));
  }
}

}  // namespace
}  // namespace q42::view

namespace q42::view {
namespace {

TEST_F(AlarmScreensTest, TheBellBlinksWhileAnAlarmIsUnacknowledged) {
  Screens s("de");
  Renderer renderer(*s.host);
  renderer.SetBellBlinks([&] { return s.alarms->AnyUnacknowledged(); });
  // The bell's bar sits at the header's leading end; its middle is the bell.
  auto bell = [&] {
    const QImage& image = renderer.Render();
    return image.copy(0, 0, image.width() / 5, 40);
  };
  const QImage none = bell();
  s.host->Advance(1000 - s.host->Now() % 1000);  // the start of a second: the bell is shown
  s.host->SetVariable(kWord1, Variant::Int(2));
  const QImage on = bell();
  EXPECT_NE(on, none) << "no bar";
  s.host->Advance(Renderer::kBellBlinkMs);
  const QImage off = bell();
  EXPECT_NE(off, on) << "the bell does not blink";
  s.host->Advance(Renderer::kBellBlinkMs);
  EXPECT_EQ(bell(), on);
  // Acknowledged: the bell stays, whatever the moment.
  s.alarms->AcknowledgeAll("panel");
  s.host->Advance(Renderer::kBellBlinkMs);
  EXPECT_EQ(bell(), on);
  // Gone too: no bar.
  s.host->SetVariable(kWord1, Variant::Int(0));
  EXPECT_EQ(bell(), none);
}

TEST_F(AlarmScreensTest, TheWindowShowsTheListOnKeyTwoAndItsKeysWork) {
  Screens s("en");
  Renderer renderer(*s.host);
  PanelWindow window(*s.host, renderer);
  window.SetAlarmScreens(s.screens.get());
  window.show();
  window.Refresh();
  s.Set(kWord2, 3);  // warnings 17 and 18
  window.PressKey(2);
  ASSERT_EQ(window.screen(), kAlarmScreen);
  EXPECT_EQ(window.BackKeyRect(), AlarmScreens::KeyRect(window.size(), kBackKey));
  window.PressKey(kRowDown);
  window.PressKey(kAcknowledge);  // the selected one: the second row (came together: by number)
  EXPECT_EQ(s.alarms->Find(1, 18)->state, alarms::State::ActiveAcked);
  EXPECT_EQ(s.alarms->Find(1, 17)->state, alarms::State::ActiveUnacked);
  window.Click(AlarmScreens::KeyRect(window.size(), kAcknowledgeAll).center());
  EXPECT_EQ(s.alarms->Find(1, 17)->acked_by, "panel");
  window.PressKey(kHelpKey);
  EXPECT_EQ(window.screen(), kHelpScreen);
  window.PressKey(kListKey);
  EXPECT_EQ(window.screen(), kAlarmScreen);
  window.Click(window.BackKeyRect().center());
  EXPECT_EQ(window.screen(), 0);
}

}  // namespace
}  // namespace q42::view
