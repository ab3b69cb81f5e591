// The footer as the operator presses it, and the panel window on Qt's
// offscreen platform: footer clicks and F1 to F11 switch screens, the plain
// screen leads back, message boxes wait for their OK.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <optional>
#include <vector>

#include "control/MainPicture.h"
#include "host/Host.h"
#include "tests/TestProject.h"
#include "view/Panel.h"
#include "view/Renderer.h"

namespace q42 {
namespace {

using view::PanelWindow;
using view::Renderer;

class PanelWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { view::EnsureGuiApplication(); }
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }

  // Created and shown; the test project has no background bitmap, so Show
  // opens a message box: with no window yet it is acknowledged at once.
  void Start() {
    host_ = project_.MakeHost();
    host_->Create();
    host_->Show();
  }

  testing::TestProject project_;
  std::unique_ptr<host::Host> host_;
};

// Keys 3, 4 and 6 enabled by the control's INI file; keys 1 and 2 by the header.
TEST_F(PanelWindowTest, PressedKeyLeadsToItsOwnScreenUnlessTheControlSwitchedOrItHasNone) {
  project_.File("Q42_MainPicture/Q42_MainPicture.ini", "[Machine1]\nF3=TRUE\nF4=TRUE\nF6=TRUE\n");
  struct Case {
    int key;
    bool headerPresent;
    const char* fault;  // a failing screen switch of the control, or null
    bool available;
    std::optional<int32_t> screen;
    int controlSwitches;  // screens the control showed
  };
  const Case cases[] = {
      {3, false, nullptr, true, 1103, 0},  // the control ignores it: the footer leads there
      {4, false, nullptr, true, 1104, 0},
      {2, true, nullptr, true, 1102, 1},  // the control switches: once, not twice
      {6, true, nullptr, true, 1106, 1},  // its own screen is 10000: the control's switch stands
      {1, true, nullptr, true, 1101, 1},
      {2, true, "1102", true, std::nullopt, 0},     // the control's switch failed: no other screen
      {2, false, nullptr, false, std::nullopt, 0},  // not available: no event at all
      {5, false, nullptr, false, std::nullopt, 0},
      {0, true, nullptr, false, std::nullopt, 0},
      {12, true, nullptr, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key) + (c.fault ? " with a failing switch" : ""));
    Start();
    if (c.headerPresent) host_->HeaderPresent();
    if (c.fault) host_->Faults().Add("showscreen", {c.fault}, -1);
    std::vector<int32_t> shown;
    host_->options().screenShown = [&](int32_t s) { shown.push_back(s); };
    host_->ClearLog();
    EXPECT_EQ(host_->Press(static_cast<int16_t>(c.key)), c.available);
    EXPECT_EQ(host_->LastScreen(), c.screen);
    EXPECT_EQ(shown.size(), c.screen ? 1U : 0U);
    EXPECT_EQ(testing::CountLog(*host_, "screen"), c.controlSwitches);
    if (!c.available) {
      EXPECT_EQ(testing::CountLog(*host_, "write"), 0) << "TasteClick was raised";
    }
    host_->options().screenShown = nullptr;
  }
}

// Back on the main picture, the clicked key is drawn up, as on a picture drawn afresh.
TEST_F(PanelWindowTest, FooterKeySwitchesToItsScreenAndTheScreenLeadsBack) {
  project_.File("Q42_MainPicture/Q42_MainPicture.ini", "[Machine1]\nF3=TRUE\nF6=TRUE\n");
  const struct {
    int key;
    int32_t screen;
  } cases[] = {
      {2, 1102},
      {6, 1106},  // the control switches
      {3, 1103},  // the footer leads there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key));
    Start();
    host_->HeaderPresent();  // keys 1 and 2 become available
    Renderer renderer(*host_);
    PanelWindow window(*host_, renderer);
    window.show();
    window.Refresh();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(1280, 1024));

    const QRect key = renderer.KeyRect(c.key);
    window.Click(key.center());
    EXPECT_EQ(host_->LastScreen(), c.screen);
    EXPECT_EQ(window.screen(), c.screen);
    EXPECT_EQ(renderer.pressedKey(), 0);
    window.Refresh();

    ASSERT_FALSE(window.BackKeyRect().isEmpty());
    window.Click(window.BackKeyRect().center());
    EXPECT_EQ(window.screen(), 0);
    EXPECT_TRUE(window.BackKeyRect().isEmpty());
    window.Refresh();
    Renderer fresh(*host_);
    EXPECT_EQ(renderer.image().copy(key), fresh.RenderFull().copy(key)) << "the key is still drawn pressed";
  }
}

TEST_F(PanelWindowTest, FunctionKeysPressTheFooterKeysOfTheirNumber) {
  project_.File("Q42_MainPicture/Q42_MainPicture.ini", "[Machine1]\nF3=TRUE\n");
  Start();
  host_->HeaderPresent();
  Renderer renderer(*host_);
  PanelWindow window(*host_, renderer);
  window.show();
  window.Refresh();
  const auto press = [&](Qt::Key key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &down);
  };

  press(Qt::Key_F5);  // not available: nothing
  EXPECT_EQ(window.screen(), 0);
  press(Qt::Key_F3);
  EXPECT_EQ(window.screen(), 1103);
  press(Qt::Key_F2);  // the plain screen covers the footer
  EXPECT_EQ(window.screen(), 1103);
  window.Click(window.BackKeyRect().center());
  press(Qt::Key_F2);
  EXPECT_EQ(window.screen(), 1102);
  press(Qt::Key_Escape);  // the keyboard's way back from a plain screen
  EXPECT_EQ(window.screen(), 0);
  EXPECT_TRUE(window.BackKeyRect().isEmpty());
  press(Qt::Key_Escape);  // on the main picture it does nothing
  EXPECT_EQ(window.screen(), 0);
  press(Qt::Key_F3);
  EXPECT_EQ(window.screen(), 1103);
  EXPECT_EQ(testing::CountLog(*host_, "write", {{"name", "Ch-1.intern<.bildname>"}}), 1);
}

// An unavailable key is drawn greyed: its face is not its KeyColor but darker.
TEST_F(PanelWindowTest, UnavailableKeyLooksGreyed) {
  project_.File("Q42_MainPicture/Q42_MainPicture.ini", "[Machine1]\nF3=TRUE\n");
  Start();
  Renderer renderer(*host_);
  renderer.Render();
  const auto keys = host_->FooterKeys();
  ASSERT_TRUE(keys[3].active);
  ASSERT_FALSE(keys[5].active);
  const auto face = [&](int key) { return renderer.image().pixelColor(renderer.KeyRect(key).center()); };
  const auto colour = [&](int key) {
    const int32_t c = keys[static_cast<size_t>(key)].color;
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  };
  EXPECT_EQ(face(3), colour(3));
  EXPECT_NE(face(5), colour(5));
  EXPECT_LT(face(5).lightness(), colour(5).lightness() - 20);
}

TEST_F(PanelWindowTest, UnavailableKeyAndClicksBesideTheKeysDoNothing) {
  Start();
  host_->HeaderAbsent();  // keys 1 and 2 unavailable
  Renderer renderer(*host_);
  PanelWindow window(*host_, renderer);
  window.show();
  window.Refresh();
  window.Click(renderer.KeyRect(2).center());
  window.Click(QPoint(640, 500));  // the machine picture, no key
  EXPECT_FALSE(host_->LastScreen().has_value());
  EXPECT_EQ(window.screen(), 0);
}

TEST_F(PanelWindowTest, MessageBoxesKeepTheControlWaitingUntilOk) {
  host_ = project_.MakeHost();
  Renderer renderer(*host_);
  PanelWindow window(*host_, renderer);
  window.show();

  // The operator: answers each box that opens by clicking its OK.
  int answered = 0;
  QTimer operatorHand;
  QObject::connect(&operatorHand, &QTimer::timeout, [&] {
    if (!window.modal()) return;
    ++answered;
    window.Click(window.OkRect().center());
  });
  operatorHand.start(1);
  // A safety net so a broken OK cannot hang the suite: closing answers the boxes too.
  bool closed = false;
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [&] {
    closed = true;
    window.close();
  });
  safety.start(20000);

  // The test project has no pictures: the symbols at start-up and the
  // background at Show each open "Picture '...' can not be loaded !".
  host_->Create();
  host_->Show();
  EXPECT_FALSE(closed) << "OK did not close a message box";
  EXPECT_FALSE(window.modal());
  EXPECT_GT(answered, 0);
  EXPECT_EQ(answered, testing::CountLog(*host_, "message"));
  EXPECT_TRUE(host_->Control()->BildGezeigt) << "Show went on after its box";
}

}  // namespace
}  // namespace q42
