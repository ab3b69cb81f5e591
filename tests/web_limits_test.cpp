// The remote view under a hostile client: what one connection may send and
// hold is bounded, the client past a bound is closed, and every other viewer
// and request goes on. Raw sockets from chosen loopback addresses play the
// attacker while the view's event loop turns on the test's thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "host/Host.h"
#include "host/WallClock.h"
#include "tests/Http.h"
#include "tests/TestProject.h"
#include "tests/WebClient.h"
#include "view/Renderer.h"
#include "web/WebView.h"

namespace q42 {
namespace {

using namespace std::chrono_literals;
using testing::ClientFrame;
using testing::ConnectFrom;
using testing::ReadFrame;
using testing::ReadUntil;
using testing::SendAll;
using testing::UpgradeRequest;

size_t ResidentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// One picture served by a view with `options`; Turn() runs its event loop and
// changes the picture now and then, so viewers get updates.
class WebLimitsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { view::EnsureGuiApplication(); }
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }

  void Serve(web::WebOptions options) {
    host_ = project_.MakeHost();
    host_->Create();
    host_->Show();
    renderer_ = std::make_unique<view::Renderer>(*host_);
    view_ = std::make_unique<web::WebView>(options);
    view_->Add({"Q42", host_.get(), renderer_.get(), nullptr, nullptr, nullptr, nullptr, {}});
    std::string error;
    ASSERT_TRUE(view_->Listen(error)) << error;
    view_->Publish(0);
  }
  void TearDown() override {
    view_.reset();
    renderer_.reset();
    host_.reset();
  }
  int port() const { return view_->port(); }
  std::string HostHeader() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string Origin() const { return "http://" + HostHeader(); }

  // Turns the loop until `done` is ready (or `limit` passes); the good count goes up meanwhile.
  template <typename T>
  T Turn(std::future<T>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto nextChange = std::chrono::steady_clock::now();
    while (done.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents();
      if (std::chrono::steady_clock::now() >= nextChange) {
        host_->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", Variant::Long(++good_));
        view_->Publish(host::SystemMs());
        nextChange += 50ms;
      }
    }
    return done.get();
  }

  testing::TestProject project_;
  std::unique_ptr<host::Host> host_;
  std::unique_ptr<view::Renderer> renderer_;
  std::unique_ptr<web::WebView> view_;
  int32_t good_ = 0;
};

// A viewer that reads and acknowledges updates for `ms`; how many it got.
int WatchFor(int port, const std::string& host, const std::string& origin, std::chrono::milliseconds ms,
             const char* from = "127.0.0.1") {
  const int fd = ConnectFrom(port, from);
  if (fd < 0) return -1;
  int updates = 0;
  if (SendAll(fd, UpgradeRequest("/ws", host, origin)) &&
      ReadUntil(fd, "\r\n\r\n").rfind("HTTP/1.1 101", 0) == 0) {
    const auto end = std::chrono::steady_clock::now() + ms;
    while (std::chrono::steady_clock::now() < end) {
      const testing::ServerFrame f = ReadFrame(fd, 2000);
      if (f.opcode == 2) {
        ++updates;
        if (!SendAll(fd, ClientFrame(1, "ack"))) break;
      } else if (f.opcode == -1 || f.opcode == 8) {
        break;
      }
    }
  }
  ::close(fd);
  return updates;
}

// A client that sends pings as fast as it can and never reads its pongs: it is
// closed (past the bytes waiting for it), the panel's
// memory stays put, and a viewer beside it keeps getting its updates.
TEST_F(WebLimitsTest, APingFloodClosesTheFlooderOnly) {
  struct Case {
    const char* name;
    int64_t queuedBytes;
  } cases[] = {
      {"the default bound", web::WebOptions{}.maxQueuedBytes},
      {"a small bound", 256 << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    web::WebOptions options;
    options.maxQueuedBytes = c.queuedBytes;
    Serve(options);
    const size_t before = ResidentKib();
    const std::string host = HostHeader(), origin = Origin();
    const int p = port();
    std::future<int> viewer = std::async(std::launch::async, [=] { return WatchFor(p, host, origin, 4s); });
    std::future<bool> flood = std::async(std::launch::async, [=] {
      const int fd = ConnectFrom(p, "127.0.0.2");
      if (fd < 0) return false;
      const int small = 4096;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      bool closed = false;
      if (SendAll(fd, UpgradeRequest("/ws", host, origin)) &&
          ReadUntil(fd, "\r\n\r\n").rfind("HTTP/1.1 101", 0) == 0) {
        std::string burst;
        for (int i = 0; i < 512; ++i) burst += ClientFrame(9, std::string(125, 'p'));
        const auto end = std::chrono::steady_clock::now() + 6s;
        while (std::chrono::steady_clock::now() < end) {
          if (!SendAll(fd, burst)) {
            closed = true;
            break;
          }
        }
      }
      ::close(fd);
      return closed;
    });
    EXPECT_TRUE(Turn(flood)) << "the flooder was never closed";
    const int updates = Turn(viewer);
    EXPECT_GE(updates, 20) << "the other viewer stalled";
#ifndef __SANITIZE_ADDRESS__  // the address sanitizer keeps freed memory in quarantine: no measure there
    EXPECT_LT(ResidentKib(), before + 24 * 1024)
        << "memory grew by " << (ResidentKib() - before) / 1024 << " MB";
#else
    (void)before;
#endif
    TearDown();
  }
}

// Slowloris: a client that opens many connections and dribbles a byte now and
// then holds none of them past the header deadline, holds no more than its
// share of connections meanwhile, and a request and a viewer from elsewhere
// get through all the time.
TEST_F(WebLimitsTest, ADribblingClientLocksNobodyOut) {
  web::WebOptions options;
  options.headerDeadlineMs = 600;
  options.maxConnections = 16;
  options.maxConnectionsPerClient = 8;
  Serve(options);
  const int p = port();
  const std::string host = HostHeader(), origin = Origin();
  struct Held {
    int accepted = 0;           // connections that got no 503 at once
    int openAfterDeadline = 0;  // of them still open 2 s later, dribbling all along
  };
  std::atomic<bool> holding{false};
  std::future<Held> dribble = std::async(std::launch::async, [&, p] {
    Held held;
    std::vector<int> fds;
    for (int i = 0; i < 20; ++i) {
      const int fd = ConnectFrom(p, "127.0.0.2");
      if (fd >= 0) fds.push_back(fd);
    }
    std::vector<bool> open(fds.size(), true);
    const auto start = std::chrono::steady_clock::now();
    const char* request = "GET /state.json HTTP/1.1\r\nHost: ";
    for (size_t step = 0; std::chrono::steady_clock::now() - start < 2500ms; ++step) {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!open[i]) continue;
        char c;
        const ssize_t got = ::recv(fds[i], &c, 1, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
            ::send(fds[i], request + step % 30, 1, MSG_NOSIGNAL) != 1) {
          open[i] = false;
        }
      }
      if (step == 3) {
        for (bool o : open) held.accepted += o;
        holding = true;
      }
      std::this_thread::sleep_for(100ms);
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      held.openAfterDeadline += open[i];
      ::close(fds[i]);
    }
    return held;
  });
  std::future<bool> ready = std::async(std::launch::async, [&] {
    while (!holding) std::this_thread::sleep_for(10ms);
    return true;
  });
  Turn(ready);
  std::future<std::string> get =
      std::async(std::launch::async, [p] { return testing::HttpGet(p, "/state.json"); });
  EXPECT_NE(Turn(get), "") << "a request was locked out";
  std::future<int> viewer = std::async(std::launch::async, [=] { return WatchFor(p, host, origin, 1s); });
  EXPECT_GE(Turn(viewer), 1) << "a viewer was locked out";
  const Held held = Turn(dribble);
  EXPECT_LE(held.accepted, 8);
  EXPECT_EQ(held.openAfterDeadline, 0);
}

// DNS rebinding: a page of another site whose name resolves to this machine
// sends its own name as Host. Only the names the view was started for are
// answered (the address, localhost on loopback, the --http-host names), for
// pages, the state, snapshots and WebSocket viewers alike.
TEST_F(WebLimitsTest, OnlyTheHostNamesTheViewWasStartedForAreAnswered) {
  web::WebOptions options;
  options.hostNames = {"Panel.Plant.example"};
  Serve(options);
  const std::string p = std::to_string(port());
  struct Case {
    std::string host;
    bool answered;
  } cases[] = {
      {"127.0.0.1:" + p, true},
      {"127.0.0.1", true},
      {"localhost:" + p, true},
      {"panel.plant.example:" + p, true},
      {"attacker.example:" + p, false},
      {"127.0.0.1.attacker.example:" + p, false},
      {"127.0.0.1:1", false},
      {"", false},
      {"[::1]:" + p, false},  // not the address listened on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Host: " + c.host);
    const int portNumber = port();
    const std::string head = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
    for (const char* path : {"/state.json", "/snapshot.png", "/"}) {
      std::future<std::string> reply = std::async(std::launch::async, [=] {
        return testing::HttpExchange(
            portNumber, std::string("GET ") + path + " HTTP/1.1\r\n" + head + "Connection: close\r\n\r\n");
      });
      const std::string r = Turn(reply);
      EXPECT_EQ(r.rfind(c.answered ? "HTTP/1.1 200" : "HTTP/1.1 421", 0), 0u)
          << path << ": " << r.substr(0, 40);
    }
    std::future<int> viewer = std::async(
        std::launch::async, [=] { return WatchFor(portNumber, c.host, "http://" + c.host, 500ms); });
    const int updates = Turn(viewer);
    if (c.answered) {
      EXPECT_GE(updates, 1);
    } else {
      EXPECT_LE(updates, 0);
    }
  }
}

// GET `path` from the loopback address `from`: the status line and the body.
std::pair<std::string, std::string> GetFrom(int port, const char* from, const std::string& path) {
  const int fd = ConnectFrom(port, from);
  if (fd < 0) return {};
  std::pair<std::string, std::string> reply;
  if (SendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n")) {
    const std::string head = ReadUntil(fd, "\r\n\r\n");
    reply.first = head.substr(0, head.find("\r\n"));
    const size_t at = head.find("Content-Length: ");
    const size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    reply.second.resize(length);
    if (length > 0 && !testing::ReadExactly(fd, reply.second.data(), length, 10000)) reply.second.clear();
  }
  ::close(fd);
  return reply;
}

// /snapshot.png of an unchanged frame is the same bytes, encoded once for
// every client; one client gets a few a second (429 past that) while another
// still gets its own.
TEST_F(WebLimitsTest, SnapshotsAreCachedPerFrameAndBoundedPerClient) {
  Serve({});
  const int p = port();
  std::future<std::vector<std::string>> many = std::async(std::launch::async, [p] {
    std::vector<std::string> bodies;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"})
      bodies.push_back(GetFrom(p, from, "/snapshot.png").second);
    return bodies;
  });
  // Turned without changes to the picture meanwhile.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (many.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents();
  const std::vector<std::string> bodies = many.get();
  ASSERT_EQ(bodies.size(), 6u);
  EXPECT_EQ(bodies.front().substr(1, 3), "PNG");
  for (const std::string& b : bodies) EXPECT_TRUE(b == bodies.front());
  EXPECT_EQ(view_->Stats(0).snapshotsEncoded, 1u);

  std::future<std::vector<std::string>> burst = std::async(std::launch::async, [p] {
    std::vector<std::string> statuses;
    for (int i = 0; i < 30; ++i) statuses.push_back(GetFrom(p, "127.0.0.9", "/snapshot.png").first);
    statuses.push_back(GetFrom(p, "127.0.0.10", "/snapshot.png").first);
    return statuses;
  });
  const std::vector<std::string> statuses = Turn(burst);  // the picture changes meanwhile
  ASSERT_EQ(statuses.size(), 31u);
  int served = 0, refused = 0;
  for (size_t i = 0; i + 1 < statuses.size(); ++i) {
    served += statuses[i] == "HTTP/1.1 200 OK";
    refused += statuses[i].rfind("HTTP/1.1 429", 0) == 0;
  }
  EXPECT_GE(served, 1);
  EXPECT_LE(served, 16);
  EXPECT_EQ(served + refused, 30);
  EXPECT_EQ(statuses.back(), "HTTP/1.1 200 OK") << "another client was refused too";
  EXPECT_GT(view_->Stats(0).snapshotsEncoded, 1u);
}

}  // namespace
}  // namespace q42
