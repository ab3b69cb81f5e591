// `mainpicture serve` as a user starts it: each machine's picture sits on the
// drawing made for its own panel width, as in `run`.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <sys/socket.h>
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

#include "host/Renderer.h"
#include "tests/BundledProject.h"
#include "tests/ChildProcess.h"
#include "tests/Files.h"

namespace q42 {
namespace {

namespace fs = std::filesystem;

// The body of GET `path` from 127.0.0.1:`port`, read up to its Content-Length; empty on failure.
std::string Get(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  const timeval patience{10, 0};  // a server that stops answering fails the test, not hangs it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply, body;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      size_t want = std::string::npos;
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        reply.append(buffer, static_cast<size_t>(n));
        const size_t end = reply.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        if (want == std::string::npos) {
          std::smatch m;
          const std::string head = reply.substr(0, end);
          if (!std::regex_search(head, m, std::regex("Content-Length: *([0-9]+)", std::regex::icase))) break;
          want = std::stoul(m[1]);
        }
        if (reply.size() - end - 4 >= want) {
          if (reply.rfind("HTTP/1.1 200", 0) == 0) body = reply.substr(end + 4, want);
          break;
        }
      }
    }
  }
  ::close(fd);
  return body;
}

// The share of pixels of `frame` that equal `drawing` at the same place.
double SameShare(const QImage& frame, const QImage& drawing) {
  const QImage a = frame.convertToFormat(QImage::Format_RGB32), b = drawing.convertToFormat(QImage::Format_RGB32);
  qint64 same = 0;
  for (int y = 0; y < a.height() && y < b.height(); ++y)
    for (int x = 0; x < a.width() && x < b.width(); ++x) same += a.pixel(x, y) == b.pixel(x, y);
  return static_cast<double>(same) / (static_cast<double>(a.width()) * a.height());
}

TEST(ServeTest, EachMachineSitsOnTheDrawingOfItsPanel) {
  const fs::path project = testing::BundledProject();
  const fs::path drawings = project / "Q42_MainPicture" / "Backgrounds";
  if (!fs::is_regular_file(drawings / "L2_plain_800.png")) GTEST_SKIP() << "pictures not generated";
  host::EnsureGuiApplication();
  const fs::path dir = fs::temp_directory_path() / ("q42-serve-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "machines.txt") << "Small resolution=800\nMiddle resolution=1024\n";
  const fs::path log = dir / "serve.log";
  {
    testing::ChildProcess serve({Q42_MAINPICTURE, "serve", "--machines", (dir / "machines.txt").string(), "--http",
                                 "127.0.0.1:0", "--duration", "60s", "--project", project.string(), "--out",
                                 (dir / "out").string()},
                                log.string());
    int port = 0;
    const std::regex address("remote view \\(read only\\) at http://127\\.0\\.0\\.1:([0-9]+)/");
    for (int i = 0; i < 300 && port == 0 && serve.Running(); ++i) {
      std::smatch m;
      const std::string text = testing::ReadFile(log);
      if (std::regex_search(text, m, address)) port = std::stoi(m[1]);
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(port, 0) << testing::ReadFile(log);
    const QImage wide(QString::fromStdString((drawings / "L2_plain_1280.png").string()));
    struct Case {
      int machine, width;
    };
    for (const Case c : {Case{0, 800}, Case{1, 1024}}) {
      SCOPED_TRACE(c.width);
      const std::string png = Get(port, "/m/" + std::to_string(c.machine) + "/snapshot.png");
      QImage frame;
      ASSERT_TRUE(frame.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
      ASSERT_EQ(frame.width(), c.width);
      const QImage own(QString::fromStdString((drawings / ("L2_plain_" + std::to_string(c.width) + ".png")).string()));
      // Most of the picture is the drawing itself; the wide panel's drawing, cut, is not.
      EXPECT_GT(SameShare(frame, own), 0.7);
      EXPECT_LT(SameShare(frame, wide), SameShare(frame, own) - 0.1);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace q42
