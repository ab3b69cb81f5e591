// `mainpicture serve` as a user starts it: each machine's picture sits on the
// drawing made for its own panel width, as in `run`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "app/ScratchFolder.h"
#include "tests/BundledProject.h"
#include "tests/ChildProcess.h"
#include "tests/Files.h"
#include "tests/Http.h"
#include "view/Renderer.h"

namespace q42 {
namespace {

namespace fs = std::filesystem;

// The share of pixels of `frame` that equal `drawing` at the same place.
double SameShare(const QImage& frame, const QImage& drawing) {
  // Both images get the same format first, so pixel() gives comparable values and a differing
  // alpha channel or palette does not count as a difference.
  const QImage a = frame.convertToFormat(QImage::Format_RGB32),
               b = drawing.convertToFormat(QImage::Format_RGB32);
  qint64 same = 0;
  // Runs over the area both images share, from the top left corner. An 800 pixel frame is thus
  // compared with the left 800 columns of a wider drawing.
  for (int y = 0; y < a.height() && y < b.height(); ++y)
    for (int x = 0; x < a.width() && x < b.width(); ++x) same += a.pixel(x, y) == b.pixel(x, y);
  // Divides by the area of the whole frame, so any part of it that the drawing does not reach
  // counts as different.
  return static_cast<double>(same) / (static_cast<double>(a.width()) * a.height());
}

TEST(ServeTest, EachMachineSitsOnTheDrawingOfItsPanel) {
  const fs::path project = testing::BundledProject();
  const fs::path drawings = project / "Q42_MainPicture" / "Backgrounds";
  if (!fs::is_regular_file(drawings / "L2_plain_800.png")) GTEST_SKIP() << "pictures not generated";
  view::EnsureGuiApplication();
  const q42::app::ScratchFolder scratch("q42-serve-test");
  const fs::path& dir = scratch.root();
  // A wrong line between them: not started, and listed so on the overview.
  std::ofstream(dir / "machines.txt")
      << "Small resolution=800\n\"Bad one\" colour=red\nMiddle resolution=1024\n";
  const fs::path log = dir / "serve.log";
  {
    // Port 0 lets the system pick a free port, which the test must then read from the log. The
    // enclosing block destroys the child before the scratch folder that holds its log and output.
    testing::ChildProcess serve(
        {Q42_MAINPICTURE, "serve", "--machines", (dir / "machines.txt").string(), "--http", "127.0.0.1:0",
         "--duration", "60s", "--project", project.string(), "--out", (dir / "out").string()},
        log.string());
    int port = 0;
    const std::regex address("remote view \\(read only\\) at http://127\\.0\\.0\\.1:([0-9]+)/");
    // Waits up to 300 times 50 ms, 15 s in all, and gives up early when the process has ended, so
    // a failed start is reported at once with its log.
    for (int i = 0; i < 300 && port == 0 && serve.Running(); ++i) {
      std::smatch m;
      // Needs a name, because the match keeps iterators into this string.
      const std::string text = testing::ReadFile(log);
      if (std::regex_search(text, m, address))
        port = std::stoi(m[1]);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(port, 0) << testing::ReadFile(log);
    const std::string listed = testing::HttpGet(port, "/machines.json");
    EXPECT_NE(listed.find(R"({"error":")" + (dir / "machines.txt").string() + R"(:2: expected seed=N)"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find(R"("name":"Bad one")"), std::string::npos) << listed;
    // Middle is the third entry in the list yet has the path /m/1/: the rejected line takes no
    // machine number.
    EXPECT_NE(listed.find(R"("name":"Middle","path":"/m/1/")"), std::string::npos) << listed;
    const QImage wide(QString::fromStdString((drawings / "L2_plain_1280.png").string()));
    struct Case {
      int machine, width;
    };
    for (const Case c : {Case{0, 800}, Case{1, 1024}}) {
      SCOPED_TRACE(c.width);
      const std::string png = testing::HttpGet(port, "/m/" + std::to_string(c.machine) + "/snapshot.png");
      QImage frame;
      ASSERT_TRUE(frame.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()),
                                     "PNG"));
      // Must hold before the comparison, since SameShare accepts images of different sizes.
      ASSERT_EQ(frame.width(), c.width);
      const QImage own(
          QString::fromStdString((drawings / ("L2_plain_" + std::to_string(c.width) + ".png")).string()));
      // Most of the picture is the drawing itself; the wide panel's drawing, cut, is not.
      EXPECT_GT(SameShare(frame, own), 0.7);
      // A margin is asked for because the drawings may agree in places: with a share of 0.75 for
      // its own drawing, the frame must stay below 0.65 for the wide one.
      EXPECT_LT(SameShare(frame, wide), SameShare(frame, own) - 0.1);
    }
  }
}

}  // namespace
}  // namespace q42
