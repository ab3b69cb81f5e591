// The panel window on Qt's offscreen platform: footer clicks switch screens,
// the plain screen leads back, message boxes wait for their OK.
#include <gtest/gtest.h>

#include <QTimer>

#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/Panel.h"
#include "host/Renderer.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using host::PanelWindow;
using host::Renderer;

class PanelWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host::EnsureGuiApplication(); }
  static void TearDownTestSuite() { host::ReleaseGuiApplication(); }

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

TEST_F(PanelWindowTest, FooterKeySwitchesToItsScreenAndTheScreenLeadsBack) {
  Start();
  host_->HeaderPresent();  // keys 1 and 2 become available
  Renderer renderer(*host_);
  PanelWindow window(*host_, renderer);
  window.show();
  window.Refresh();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.size(), QSize(1280, 1024));

  window.Click(renderer.KeyRect(2).center());
  EXPECT_EQ(host_->LastScreen(), 1102);
  EXPECT_EQ(window.screen(), 1102);
  EXPECT_EQ(renderer.pressedKey(), 0);

  ASSERT_FALSE(window.BackKeyRect().isEmpty());
  window.Click(window.BackKeyRect().center());
  EXPECT_EQ(window.screen(), 0);
  EXPECT_TRUE(window.BackKeyRect().isEmpty());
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
