// systemd's notifications as a service manager receives them: the test binds
// its own datagram socket, names it in $NOTIFY_SOCKET, and reads what the
// notifier and the mainpicture command send there.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ServiceNotify.h"
#include "tests/BundledProject.h"
#include "tests/ChildProcess.h"
#include "tests/Files.h"
#include "tests/TestProject.h"

namespace q42::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An environment variable set for the test's span, and put back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The manager's end: a datagram socket bound in a fresh folder (or, with
// `abstract`, in the abstract namespace), removed at the end.
class Manager {
 public:
  explicit Manager(bool abstract = false) {
    char dir[] = "/tmp/q42-notify-XXXXXX";
    if (::mkdtemp(dir) == nullptr) throw std::runtime_error("no temporary folder");
    dir_ = dir;
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    socklen_t length = 0;
    if (abstract) {
      name_ = "@q42-notify-test-" + std::to_string(::getpid()) + "-" + fs::path(dir_).filename().string();
      std::memcpy(a.sun_path + 1, name_.data() + 1, name_.size() - 1);
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    } else {
      name_ = (dir_ / "notify").string();
      std::strcpy(a.sun_path, name_.c_str());
      length = sizeof a;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), length) != 0) throw std::runtime_error("cannot bind");
  }
  ~Manager() {
    ::close(fd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  const std::string& name() const { return name_; }

  // The messages that arrive within `wait`, until one equals `last` when given.
  std::vector<std::string> Receive(std::chrono::milliseconds wait, const std::string& last = {}) {
    std::vector<std::string> got;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0) break;
      got.emplace_back(buffer, static_cast<size_t>(n));
      if (!last.empty() && got.back() == last) break;
    }
    return got;
  }

 private:
  fs::path dir_;
  std::string name_;
  int fd_ = -1;
};

TEST(ServiceNotifier, ReadsItsSocketAndWatchdogFromTheEnvironmentAndRefusesWhatIsNoAddress) {
  Manager manager;
  const std::string pid = std::to_string(::getpid());
  const std::string tooLong = "/" + std::string(120, 'x');
  struct Case {
    const char* what;
    const char* socket;
    const char* usec;
    const char* watchdogPid;
    bool active;
    long long watchdogUs;
    const char* problem;  // part of problem(), or null for none
  };
  const Case cases[] = {
      {"outside systemd", nullptr, "500000", nullptr, false, 0, nullptr},
      {"an empty socket name", "", "500000", nullptr, false, 0, nullptr},
      {"a socket, no watchdog", manager.name().c_str(), nullptr, nullptr, true, 0, nullptr},
      {"the watchdog", manager.name().c_str(), "500000", nullptr, true, 500000, nullptr},
      {"the watchdog, this process", manager.name().c_str(), "500000", pid.c_str(), true, 500000, nullptr},
      {"the watchdog of another process", manager.name().c_str(), "500000", "1", true, 0, nullptr},
      {"a watchdog of no number", manager.name().c_str(), "half a second", nullptr, true, 0, nullptr},
      {"a watchdog of zero", manager.name().c_str(), "0", nullptr, true, 0, nullptr},
      {"a watchdog of a week, held to a day", manager.name().c_str(), "604800000000", nullptr, true,
       86'400'000'000LL, nullptr},
      {"a relative socket name", "notify", "500000", nullptr, false, 0, "no absolute path"},
      {"a socket name beyond an address", tooLong.c_str(), "500000", nullptr, false, 0, "longer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv socket("NOTIFY_SOCKET", c.socket), usec("WATCHDOG_USEC", c.usec),
        who("WATCHDOG_PID", c.watchdogPid);
    ServiceNotifier notifier;
    EXPECT_EQ(notifier.active(), c.active);
    EXPECT_EQ(notifier.watchdog().count(), c.watchdogUs);
    if (c.problem) {
      EXPECT_NE(notifier.problem().find(c.problem), std::string::npos) << notifier.problem();
    } else {
      EXPECT_EQ(notifier.problem(), "");
    }
  }
}

TEST(ServiceNotifier, SaysReadyThenFeedsTheWatchdogAtHalfItsIntervalOnAPathAndAnAbstractSocket) {
  for (const bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "abstract" : "path");
    Manager manager(abstract);
    ScopedEnv socket("NOTIFY_SOCKET", manager.name().c_str()), usec("WATCHDOG_USEC", "400000"),
        who("WATCHDOG_PID", nullptr);
    ServiceNotifier notifier;
    notifier.Ready("the picture\nsecond line dropped");
    EXPECT_EQ(manager.Receive(1s, "READY=1\nSTATUS=the picture"),
              std::vector<std::string>{"READY=1\nSTATUS=the picture"});
    // A loop turning every 10 ms for 0.9 s: WATCHDOG=1 about every 0.2 s, not every turn.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 900ms) {
      notifier.Alive();
      std::this_thread::sleep_for(10ms);
    }
    notifier.Stopping();
    const std::vector<std::string> got = manager.Receive(1s, "STOPPING=1");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "STOPPING=1");
    const auto pings = static_cast<int>(got.size()) - 1;
    EXPECT_GE(pings, 3) << "the watchdog went hungry";
    EXPECT_LE(pings, 5) << "a ping each turn of the loop";
    for (int i = 0; i < pings; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], "WATCHDOG=1");
  }
}

#ifdef Q42_MAINPICTURE
// The panel's and the control room's command lines as their services start
// them: ready once the picture is up, the watchdog fed all along, stopping at the end.
TEST(ServiceNotifier, RunFullscreenRunHeadlessAndServeTellTheManagerTheyAreReadyAndAlive) {
  const std::string project = testing::BundledProject().string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* ready;
    long minPings;  // a 2 s run at 0.15 s a ping; headless takes as long as its simulated time does
  };
  const Case cases[] = {
      {"the kiosk",
       {"run", "--fullscreen", "--duration", "2s"},
       "READY=1\nSTATUS=the picture on offscreen",
       4},
      {"headless", {"run", "--headless", "--duration", "2h"}, "READY=1\nSTATUS=the picture headless", 0},
      {"serve",
       {"serve", "--http", "127.0.0.1:0", "--duration", "2s"},
       "READY=1\nSTATUS=1 machine on 127.0.0.1:0",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Manager manager;
    char out[] = "/tmp/q42-notify-out-XXXXXX";
    ASSERT_NE(::mkdtemp(out), nullptr);
    ScopedEnv socket("NOTIFY_SOCKET", manager.name().c_str()), usec("WATCHDOG_USEC", "300000"),
        who("WATCHDOG_PID", nullptr), platform("QT_QPA_PLATFORM", "offscreen"), display("DISPLAY", nullptr);
    std::vector<std::string> argv{Q42_MAINPICTURE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"--project", project, "--out", out});
    if (c.args[0] == "serve") {
      std::ofstream(std::string(out) + "/machines.txt") << "Line1\n";
      argv.insert(argv.end(), {"--machines", std::string(out) + "/machines.txt"});
    }
    testing::ChildProcess child(argv, std::string(out) + "/log");
    const std::vector<std::string> got = manager.Receive(60s, "STOPPING=1");
    EXPECT_EQ(child.Wait(30s), 0) << testing::ReadFile(std::string(out) + "/log");
    ASSERT_GE(got.size(), 2U) << testing::ReadFile(std::string(out) + "/log");
    EXPECT_EQ(got.front(), c.ready);
    EXPECT_EQ(got.back(), "STOPPING=1");
    const auto pings = std::count(got.begin(), got.end(), "WATCHDOG=1");
    EXPECT_EQ(pings + 2, static_cast<long>(got.size())) << "only the watchdog between ready and stopping";
    EXPECT_GE(pings, c.minPings) << "the watchdog went hungry";
    std::error_code ec;
    fs::remove_all(out, ec);
  }
}

// A project without its background bitmap opens a message box as the picture
// is shown, before the run's loop: the kiosk is ready once its window is up,
// and its event loop feeds the watchdog while the box waits for the operator.
TEST(ServiceNotifier, AMessageBoxWaitingForItsOkIsNoHang) {
  testing::TestProject project;
  Manager manager;
  char out[] = "/tmp/q42-notify-out-XXXXXX";
  ASSERT_NE(::mkdtemp(out), nullptr);
  ScopedEnv socket("NOTIFY_SOCKET", manager.name().c_str()), usec("WATCHDOG_USEC", "300000"),
      who("WATCHDOG_PID", nullptr), platform("QT_QPA_PLATFORM", "offscreen"), display("DISPLAY", nullptr);
  testing::ChildProcess child(
      {Q42_MAINPICTURE, "run", "--fullscreen", "--project", project.dir().string(), "--out", out},
      std::string(out) + "/log");
  // Ready however slowly the machine starts (under an emulator too), then fed all along.
  const std::string ready = "READY=1\nSTATUS=the picture on offscreen";
  const std::vector<std::string> start = manager.Receive(30s, ready);
  ASSERT_FALSE(start.empty()) << testing::ReadFile(std::string(out) + "/log");
  EXPECT_EQ(start.back(), ready);
  // A ping is due every 0.15 s; a loaded machine or an emulator turns the loop slower.
  const std::vector<std::string> got = manager.Receive(4s);
  EXPECT_GE(std::count(got.begin(), got.end(), "WATCHDOG=1"), 5) << "the watchdog went hungry";
  EXPECT_TRUE(child.Running()) << testing::ReadFile(std::string(out) + "/log");
  child.Stop();
  std::error_code ec;
  fs::remove_all(out, ec);
}
#endif

}  // namespace
}  // namespace q42::app
