// The panel window on a real X server: the test starts its own Xvfb on a
// display number Xvfb finds free, and drives the window with xdotool's real
// keyboard and mouse events, as an operator would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/Host.h"
#include "tests/TestProject.h"
#include "view/Panel.h"
#include "view/Renderer.h"

extern char** environ;

namespace q42 {
namespace {

constexpr int kWaitMs = 10'000;

// Runs the window's events until `done` holds or the time is up.
bool WaitFor(const std::function<bool()>& done, int ms = kWaitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The X server of this test run, stopped by its process id at the end, and by
// the kernel should this process die first.
class XServer final : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string fd = std::to_string(fds[1]);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(fds[0]);
      // -displayfd: Xvfb takes the first free display number and writes it there.
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string display;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, kWaitMs) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start (is Debian's xvfb installed?)";
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    view::EnsureGuiApplication(false);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  }

  void TearDown() override {
    view::ReleaseGuiApplication();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

// xdotool with `args`, while the window goes on taking events; stopped by its
// process id when it takes too long.
void Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> all{"xdotool"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ), 0)
      << "xdotool did not start (is Debian's xdotool installed?)";
  int status = 0;
  const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "xdotool hung";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed";
}

void ClickAt(const view::PanelWindow& window, QPoint inWindow) {
  const QPoint at = window.mapToGlobal(inWindow);
  Xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
}

TEST(PanelWindowOnX, F2AndAClickOnAKeyWithItsOwnScreenSwitchThereAndTheKeyBackReturns) {
  testing::TestProject project;
  project.File("Q42_MainPicture/Q42_MainPicture.ini", "[Machine1]\nF3=TRUE\n");
  auto host = project.MakeHost();
  host->Create();
  host->Show();
  host->HeaderPresent();  // keys 1 and 2 become available
  view::Renderer renderer(*host);
  view::PanelWindow window(*host, renderer);
  // What the audit trail is told: every key that acted, by whom.
  std::vector<std::string> actions;
  window.SetActionSink([&](const std::string& by, const std::string& action, const std::string& detail) {
    actions.push_back(by + " " + action + " " + detail);
  });
  window.show();
  window.Refresh();
  ASSERT_TRUE(WaitFor([&] { return window.isExposed(); })) << "the window never showed";
  window.requestActivate();
  ASSERT_TRUE(WaitFor([&] { return window.isActive(); })) << "the window never took the keyboard";

  Xdotool({"key", "F2"});
  EXPECT_TRUE(WaitFor([&] { return window.screen() == 1102; })) << "F2 shows screen " << window.screen();
  EXPECT_EQ(host->LastScreen(), 1102);
  EXPECT_EQ(testing::CountLog(*host, "write", {{"name", "Ch-1.intern<.bildname>"}}), 1);

  ASSERT_FALSE(window.BackKeyRect().isEmpty());
  ClickAt(window, window.BackKeyRect().center());
  EXPECT_TRUE(WaitFor([&] { return window.screen() == 0; }))
      << "the key back left screen " << window.screen();

  // Key 3: the control leaves it alone, the footer leads to the key's own screen.
  ClickAt(window, renderer.KeyRect(3).center());
  EXPECT_TRUE(WaitFor([&] { return window.screen() == 1103; }))
      << "the click shows screen " << window.screen();
  ClickAt(window, window.BackKeyRect().center());
  EXPECT_TRUE(WaitFor([&] { return window.screen() == 0; }));

  // Key 5 is not available: neither its F key nor a click does anything.
  Xdotool({"key", "F5"});
  ClickAt(window, renderer.KeyRect(5).center());
  WaitFor([] { return false; }, 300);
  EXPECT_EQ(window.screen(), 0);
  EXPECT_EQ(host->LastScreen(), 1103);
  EXPECT_EQ(actions, (std::vector<std::string>{"panel key F2", "panel key F3"}));
}

// The kiosk on a screen larger than the panel: the whole screen without a
// frame, the picture at 1:1 in its middle pixel for pixel, clicks found there,
// the cursor hidden while it rests and back when the mouse moves.
TEST(PanelWindowOnX, KioskShowsThePictureOneToOneCentredAndHidesTheRestingCursor) {
  testing::TestProject project;
  auto host = project.MakeHost();
  host->Create();
  host->Show();
  host->HeaderPresent();
  view::Renderer renderer(*host);
  view::PanelWindow window(*host, renderer);
  window.ShowKiosk(400);
  window.Refresh();
  ASSERT_TRUE(WaitFor([&] { return window.isExposed(); })) << "the window never showed";
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_EQ(screen->geometry().size(), QSize(1920, 1200));
  EXPECT_TRUE(WaitFor([&] { return window.geometry() == screen->geometry(); }))
      << "the kiosk covers " << window.geometry().width() << "x" << window.geometry().height();
  EXPECT_EQ(window.PictureRect(), QRectF(320, 88, 1280, 1024));
  EXPECT_EQ(window.KioskNote(), "") << "a note though the picture fits";

  const QImage picture = renderer.image().convertToFormat(QImage::Format_RGB32);
  QImage shown;
  const bool same = WaitFor([&] {
    shown = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    return shown.copy(320, 88, 1280, 1024) == picture;
  });
  EXPECT_TRUE(same) << "the screen's middle is not the picture pixel for pixel";
  ASSERT_EQ(shown.size(), QSize(1920, 1200));
  for (const QPoint p : {QPoint(0, 0), QPoint(319, 600), QPoint(1600, 600), QPoint(960, 1199)}) {
    EXPECT_EQ(shown.pixelColor(p), QColor(Qt::black)) << p.x() << "," << p.y();
  }

  // Resting: hidden. An operator's click where key 2 is shown: its screen, and the cursor back.
  EXPECT_TRUE(WaitFor([&] { return window.cursorHidden(); })) << "the resting cursor stays";
  const QPoint key = window.mapToGlobal(window.ToWindow(renderer.KeyRect(2).center()));
  Xdotool({"mousemove", "--sync", std::to_string(key.x()), std::to_string(key.y()), "click", "1"});
  EXPECT_TRUE(WaitFor([&] { return window.screen() == 1102; }))
      << "the click shows screen " << window.screen();
  EXPECT_TRUE(WaitFor([&] { return !window.cursorHidden(); })) << "the moved cursor stays hidden";
  EXPECT_TRUE(WaitFor([&] { return window.cursorHidden(); })) << "the cursor never hides again";
}

}  // namespace
}  // namespace q42

// Under the leak checker: Qt's X platform talks to the session bus, and libdbus
// keeps a buffer of its own until the process ends. That one is not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new q42::XServer);
  return RUN_ALL_TESTS();
}
