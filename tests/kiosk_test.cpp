// The kiosk on Qt's offscreen platform: the panel window over the whole
// screen, the picture placed in it (1:1 centred, or scaled down to fit),
// clicks found where the picture is shown, the cursor hidden while it rests.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QScreen>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "host/Host.h"
#include "tests/BundledProject.h"
#include "tests/Files.h"
#include "tests/TestProject.h"
#include "view/Panel.h"
#include "view/Renderer.h"

namespace q42 {
namespace {

using view::PanelWindow;
using view::PictureArea;

bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(PictureArea, OneToOneCentredWhenItFitsElseScaledDownWholeAndCentred) {
  struct Case {
    QSize window, picture;
    QRectF area;
  };
  const Case cases[] = {
      {{1280, 1024}, {1280, 1024}, {0, 0, 1280, 1024}},     // the panel's own size
      {{1920, 1080}, {1280, 1024}, {320, 28, 1280, 1024}},  // a larger screen: 1:1, centred
      {{1921, 1081}, {1280, 1024}, {320, 28, 1280, 1024}},  // whole pixels: no half-pixel blur
      {{1920, 1200}, {800, 600}, {560, 300, 800, 600}},
      {{1024, 768}, {1280, 1024}, {32, 0, 960, 768}},           // smaller: 3/4, the height decides
      {{1024, 1024}, {1280, 1024}, {0, 102, 1024, 819.2}},      // the width decides
      {{800, 480}, {1280, 1024}, {100, 0, 600, 480}},           // a wide small panel
      {{1280, 1023}, {1280, 1024}, {0.0, 0.0, 1278.75, 1023}},  // one row short is scaled too
      {{0, 0}, {1280, 1024}, {0, 0, 1280, 1024}},               // no screen yet: as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.window.width()) + "x" + std::to_string(c.window.height()) + " for " +
                 std::to_string(c.picture.width()) + "x" + std::to_string(c.picture.height()));
    const QRectF got = PictureArea(c.window, c.picture);
    EXPECT_DOUBLE_EQ(got.x(), c.area.x());
    EXPECT_DOUBLE_EQ(got.y(), c.area.y());
    EXPECT_NEAR(got.width(), c.area.width(), 1e-9);
    EXPECT_NEAR(got.height(), c.area.height(), 1e-9);
    if (!c.window.isEmpty()) {
      EXPECT_LE(got.right(), c.window.width() + 1e-9);
      EXPECT_LE(got.bottom(), c.window.height() + 1e-9);
    }
  }
}

class KioskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { view::EnsureGuiApplication(); }
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }
};

// The offscreen platform's screen is smaller than the 1280 x 1024 picture.
TEST_F(KioskTest, OnASmallerScreenThePictureIsScaledDownWithANoteAndClicksLandWhereItIsShown) {
  testing::TestProject project;
  auto host = project.MakeHost();
  host->Create();
  host->Show();
  host->HeaderPresent();  // keys 1 and 2 become available
  view::Renderer renderer(*host);
  renderer.Render();
  PanelWindow window(*host, renderer);
  window.ShowKiosk();
  window.Refresh();
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  ASSERT_LT(screen.height(), 1024) << "this test needs a screen smaller than the picture";
  EXPECT_TRUE(window.flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window.size(), screen);
  const QRectF area = window.PictureRect();
  EXPECT_EQ(area, PictureArea(screen, QSize(1280, 1024)));

  const std::string note = window.KioskNote();
  const int percent = static_cast<int>(area.width() * 100 / 1280);
  for (const std::string& part :
       {std::to_string(screen.width()) + "x" + std::to_string(screen.height()), std::string("1280x1024"),
        "scaled down to " + std::to_string(percent) + " %", std::string("--resolution")}) {
    EXPECT_NE(note.find(part), std::string::npos) << part << " not in: " << note;
  }

  // What the window shows: black around the picture, the picture scaled inside.
  ASSERT_TRUE(WaitFor([&] { return window.isExposed(); }));
  const QImage expected =
      renderer.image().scaled(area.size().toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // The mean difference per sampled pixel between the screen and the picture scaled into its place.
  const auto difference = [&](const QImage& shown) {
    long sum = 0, samples = 0;
    for (int y = 4; y < expected.height() - 4; y += 7) {
      for (int x = 4; x < expected.width() - 4; x += 7) {
        const QColor a = expected.pixelColor(x, y);
        const QColor b =
            shown.pixelColor(static_cast<int>(area.left()) + x, static_cast<int>(area.top()) + y);
        sum += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        ++samples;
      }
    }
    return static_cast<double>(sum) / static_cast<double>(samples);
  };
  QImage shown;
  const bool painted = WaitFor([&] {
    shown = QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage();
    return shown.size() == screen && difference(shown) < 12;
  });
  ASSERT_EQ(shown.size(), screen);
  EXPECT_TRUE(painted) << "the shown picture is not the picture scaled into its place: " << difference(shown);
  // Black around it, on the side the picture leaves free.
  const QPoint margin = area.left() >= 2 ? QPoint(0, screen.height() / 2) : QPoint(screen.width() / 2, 0);
  ASSERT_TRUE(area.left() >= 2 || area.top() >= 2) << "no margin on this screen";
  EXPECT_EQ(shown.pixelColor(margin), QColor(Qt::black));

  // A press and a release where key 2 is shown lead to its screen; a point and back agree.
  const QPoint key = renderer.KeyRect(2).center();
  EXPECT_LE((window.ToPicture(window.ToWindow(key)) - key).manhattanLength(), 2);
  const QPointF at = window.ToWindow(key);
  QMouseEvent down(QEvent::MouseButtonPress, at, window.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QMouseEvent up(QEvent::MouseButtonRelease, at, window.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &down);
  QCoreApplication::sendEvent(&window, &up);
  EXPECT_EQ(window.screen(), 1102);
  // The key back sits on the scaled plain screen too.
  window.Click(window.BackKeyRect().center());
  EXPECT_EQ(window.screen(), 0);
}

TEST_F(KioskTest, TheCursorHidesAfterItRestsAndComesBackWhenMoved) {
  testing::TestProject project;
  auto host = project.MakeHost();
  host->Create();
  host->Show();
  view::Renderer renderer(*host);
  PanelWindow window(*host, renderer);
  EXPECT_FALSE(window.cursorHidden());
  window.ShowKiosk(150);
  EXPECT_FALSE(window.cursorHidden()) << "hidden before it rested";
  ASSERT_TRUE(WaitFor([&] { return window.cursorHidden(); })) << "the cursor stays";
  EXPECT_EQ(window.cursor().shape(), Qt::BlankCursor);

  const QPointF at(10, 10);
  QMouseEvent move(QEvent::MouseMove, at, window.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &move);
  EXPECT_FALSE(window.cursorHidden());
  EXPECT_NE(window.cursor().shape(), Qt::BlankCursor);
  ASSERT_TRUE(WaitFor([&] { return window.cursorHidden(); })) << "the cursor stays after the move";

  // A tap on the touch screen comes as a mouse press from its device: the cursor stays hidden.
  const QPointingDevice touch("touch screen", 4242, QInputDevice::DeviceType::TouchScreen,
                              QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10,
                              0);
  QMouseEvent tap(QEvent::MouseButtonPress, at, at, window.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier, &touch);
  QCoreApplication::sendEvent(&window, &tap);
  EXPECT_TRUE(window.cursorHidden()) << "a touch brought the cursor back";
  EXPECT_EQ(window.cursor().shape(), Qt::BlankCursor);
}

#ifdef Q42_MAINPICTURE
// A kiosk without its screen ends with status 2 (so its service tries again)
// instead of running headless where nobody sees it.
TEST(KioskCommand, WithoutAScreenTheKioskFailsAndSaysWhatToSet) {
  struct Case {
    const char* environment;  // for env(1)
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"-u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY", "--fullscreen",
       "--fullscreen: no display ($DISPLAY and $WAYLAND_DISPLAY are empty; on a panel without a desktop set "
       "QT_QPA_PLATFORM=eglfs or linuxfb)"},
      {"-u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DISPLAY=:4242", "--fullscreen",
       "--fullscreen: cannot open the window ("},
      {"QT_QPA_PLATFORM=offscreen", "--fullscreen --headless", "--headless excludes --fullscreen"},
  };
  char dir[] = "/tmp/q42-kiosk-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string err = std::string(dir) + "/stderr";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + std::string(" with ") + c.environment);
    const std::string command = std::string("env ") + c.environment + " '" + Q42_MAINPICTURE + "' run " +
                                c.args + " --duration 1s --project '" + testing::BundledProject().string() +
                                "' --out '" + dir + "/out' >/dev/null 2>'" + err + "' </dev/null";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    const std::string text = testing::ReadFile(err);
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_EQ(text.find("running headless"), std::string::npos) << text;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
#endif

}  // namespace
}  // namespace q42
