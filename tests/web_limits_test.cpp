// The remote view under a hostile client: what one connection may send and
// hold is bounded, the client past a bound is closed, and every other viewer
// and request goes on. Raw sockets from chosen loopback addresses play the
// attacker while the view's event loop turns on the test's thread.
#include <gtest/gtest.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "host/Host.h"
#include "host/WallClock.h"
#include "tests/Files.h"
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

// What the process really holds: memory freed and kept by the allocator's arenas for later
// goes back first, so that the figure follows what is still held, not what was once.
size_t ResidentKib() {
  ::malloc_trim(0);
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
    // Taken as the flood ends, while whatever it made the panel hold is still held.
    auto during = std::make_shared<std::atomic<size_t>>(0);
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
      *during = ResidentKib();
      ::close(fd);
      return closed;
    });
    EXPECT_TRUE(Turn(flood)) << "the flooder was never closed";
    const int updates = Turn(viewer);
    EXPECT_GE(updates, 20) << "the other viewer stalled";
#ifndef __SANITIZE_ADDRESS__  // the address sanitizer keeps freed memory in quarantine: no measure there
    const size_t most = std::max<size_t>(*during, ResidentKib());
    EXPECT_LT(most, before + 24 * 1024)
        << "memory grew by " << (most - std::min(most, before)) / 1024 << " MB";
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

// A client of the view on a thread of its own, over plain TCP or TLS (any certificate),
// blocking with deadlines.
class Client {
 public:
  Client(int port, bool tls) {
    if (tls) {
      auto* s = new QSslSocket;
      socket_.reset(s);
      s->setPeerVerifyMode(QSslSocket::VerifyNone);
      s->connectToHostEncrypted("127.0.0.1", static_cast<quint16>(port));
      open_ = s->waitForEncrypted(10000);
    } else {
      socket_ = std::make_unique<QTcpSocket>();
      socket_->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
      open_ = socket_->waitForConnected(10000);
    }
  }
  // `pieces` sent one by one, a little apart, so that each is a segment of its own.
  bool Send(const std::vector<std::string>& pieces) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(50ms);
      if (!open_ || socket_->write(pieces[i].data(), static_cast<qint64>(pieces[i].size())) < 0) return false;
      while (socket_->bytesToWrite() > 0)
        if (!socket_->waitForBytesWritten(10000)) return false;
    }
    return true;
  }
  bool Exactly(char* into, size_t n, int ms = 10000) {
    while (socket_->bytesAvailable() < static_cast<qint64>(n))
      if (!socket_->waitForReadyRead(ms)) return false;
    return socket_->read(into, static_cast<qint64>(n)) == static_cast<qint64>(n);
  }
  // The response head, through its empty line.
  std::string Head() {
    std::string head;
    char c;
    while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos && Exactly(&c, 1)) head += c;
    return head;
  }
  testing::ServerFrame Frame(int ms = 10000) {
    return testing::ReadFrameWith([&](char* into, size_t n) { return Exactly(into, n, ms); });
  }
  // Everything until the server closes (within `ms`, else "open").
  bool ClosedWithin(int ms, std::string* rest = nullptr) {
    for (;;) {
      const QByteArray got = socket_->readAll();
      if (rest) rest->append(got.constData(), static_cast<size_t>(got.size()));
      if (socket_->state() == QAbstractSocket::UnconnectedState) return true;
      if (!socket_->waitForReadyRead(ms)) return socket_->state() == QAbstractSocket::UnconnectedState;
    }
  }

 private:
  std::unique_ptr<QTcpSocket> socket_;
  bool open_ = false;
};

// A masked viewer's updates over `ms`, acknowledged as a browser does.
int WatchOver(int port, bool tls, const std::string& host, const std::string& origin,
              std::chrono::milliseconds ms) {
  Client c(port, tls);
  if (!c.Send({UpgradeRequest("/ws", host, origin)}) || c.Head().rfind("HTTP/1.1 101", 0) != 0) return -1;
  int updates = 0;
  for (const auto end = std::chrono::steady_clock::now() + ms; std::chrono::steady_clock::now() < end;) {
    const testing::ServerFrame f = c.Frame(2000);
    if (f.opcode == 2) {
      ++updates;
      if (!c.Send({ClientFrame(1, "ack")})) break;
    } else if (f.opcode == -1 || f.opcode == 8) {
      break;
    }
  }
  return updates;
}

// A client frame without a mask closes its connection with 1002, over plain TCP and TLS,
// its header in one segment or cut (so the part that came first must not reach the
// WebSocket server either); a viewer beside it sends masked frames and goes on. A
// WebSocket asked for on a connection that began as plain HTTP is refused.
TEST_F(WebLimitsTest, AnUnmaskedFrameClosesItsConnectionWith1002AndMaskedOnesGoOn) {
  testing::TempDir dir;
  const std::string cert = (dir.path / "cert.pem").string(), key = (dir.path / "key.pem").string();
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
                           "' -days 2 -subj /CN=127.0.0.1 >/dev/null 2>&1";
  std::shared_ptr<QSslConfiguration> tls;
  if (std::system(make.c_str()) == 0) {
    QFile keyFile(QString::fromStdString(key));
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    tls = std::make_shared<QSslConfiguration>(QSslConfiguration::defaultConfiguration());
    tls->setLocalCertificate(QSslCertificate::fromPath(QString::fromStdString(cert)).value(0));
    tls->setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    tls->setPeerVerifyMode(QSslSocket::VerifyNone);
  }
  struct Case {
    const char* name;
    bool tls;
    std::vector<std::string> unmasked;  // the segments of the frame
  };
  const std::string frame = ClientFrame(1, "ack", false);
  const Case cases[] = {
      {"plain, one segment", false, {frame}},
      {"plain, cut after the first byte", false, {frame.substr(0, 1), frame.substr(1)}},
      {"plain, behind a masked frame in its segment", false, {ClientFrame(1, "ack") + frame}},
      {"TLS, one segment", true, {frame}},
      {"TLS, cut after the first byte", true, {frame.substr(0, 1), frame.substr(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tls && !tls) {
      ADD_FAILURE() << "no openssl to make a certificate";
      continue;
    }
    web::WebOptions options;
    if (c.tls) options.tls = tls;
    Serve(options);
    const int p = port();
    const std::string host = HostHeader(), origin = (c.tls ? "https://" : "http://") + host;
    std::future<int> viewer =
        std::async(std::launch::async, [=] { return WatchOver(p, c.tls, host, origin, 2500ms); });
    struct Bad {
      std::string head;
      int closeCode = -1;
      bool closed = false;
    };
    std::future<Bad> bad = std::async(std::launch::async, [&, p] {
      Bad b;
      Client client(p, c.tls);
      if (!client.Send({UpgradeRequest("/ws", host, origin)})) return b;
      b.head = client.Head();
      if (client.Frame().opcode != 2 || !client.Send(c.unmasked)) return b;  // the whole frame first
      for (testing::ServerFrame f; (f = client.Frame()).opcode != -1;) {
        if (f.opcode != 8) continue;  // updates on their way already
        if (f.payload.size() >= 2)
          b.closeCode =
              (static_cast<unsigned char>(f.payload[0]) << 8) | static_cast<unsigned char>(f.payload[1]);
        break;
      }
      b.closed = client.ClosedWithin(6000);
      return b;
    });
    const Bad b = Turn(bad);
    EXPECT_EQ(b.head.rfind("HTTP/1.1 101", 0), 0u) << b.head;
    EXPECT_EQ(b.closeCode, 1002);
    EXPECT_TRUE(b.closed) << "the connection stayed open";
    EXPECT_GE(Turn(viewer), 10) << "the masked viewer stalled";
    if (!c.tls) {
      std::future<std::string> late = std::async(std::launch::async, [=] {
        Client client(p, false);
        std::string all;
        client.Send(
            {"GET /state.json HTTP/1.1\r\nHost: " + host + "\r\n\r\n" + UpgradeRequest("/ws", host, origin)});
        return client.ClosedWithin(6000, &all) ? all : "open: " + all;
      });
      const std::string got = Turn(late);
      EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got.substr(0, 200);
      EXPECT_EQ(got.find("HTTP/1.1 101"), std::string::npos) << "a WebSocket past the gate";
    }
    TearDown();
  }
}

}  // namespace
}  // namespace q42
