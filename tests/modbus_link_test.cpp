// The Modbus link against a real libmodbus server and against a server that
// misbehaves on purpose, all on 127.0.0.1 ports of their own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "ChildProcess.h"
#include "MqttBroker.h"
#include "TestProject.h"
#include "link/modbus/ModbusServer.h"
#include "link/modbus/ModbusSource.h"

namespace q42::link::modbus {
namespace {

using namespace std::chrono_literals;

const std::string kSpeed = "Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>";
const std::string kGood = "Ch1.Q42_T_zyk_allge<.mQ42_p_gut>";
const std::string kWarn = "Ch1.Q42_T_warnung<.mQ42_warn_01>";
const std::string kSetpoint = "Ch1.Q42_T_zyk_mw_wr<.mQ42_host_bm_sv>";

Settings Map(int extra = 0) {
  std::string regs = R"({"poll_ms": 20, "timeout_ms": 300, "registers": {
    "Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>": {"address": 0, "type": "int16"},
    "Ch1.Q42_T_zyk_allge<.mQ42_p_gut>": {"address": 1, "type": "int32"},
    "Ch1.Q42_T_warnung<.mQ42_warn_01>": {"address": 3, "type": "uint16"},
    "Ch1.Q42_T_zyk_mw_wr<.mQ42_host_bm_sv>": {"address": 40, "type": "int32", "order": "low-first"})";
  // An entry past what the server below serves: the controller refuses that address.
  if (extra) regs += R"(, "Ch1.Q42_T_warnung<.mQ42_warn_02>": {"address": 42, "type": "int16"})";
  return ParseSettings(nlohmann::json::parse(regs + "}}"), "Link.json: channels.Ch1.modbus", "Ch1");
}

int64_t SystemMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Panel {
  testing::TestProject project;
  std::unique_ptr<host::Host> host = project.MakeHost();
  std::vector<std::string> reports;
  std::unique_ptr<ModbusSource> link;

  void Connect(int port, Settings map = Map(), int64_t staleMs = 500) {
    ClientOptions o;
    o.url = "modbus://127.0.0.1:" + std::to_string(port) + "/1";
    o.settings = std::move(map);
    o.staleAfterMs = staleMs;
    o.report = [this](const std::string& m) { reports.push_back(m); };
    link = std::make_unique<ModbusSource>(std::move(o));
  }
  // Pumps as the host's frame loop would until `done`; false after `limit`.
  bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      link->Pump(*host, SystemMs());
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  LinkState State() const { return link->Status().state; }
  Variant Value(const std::string& n) const { return *host->PeekVariable(n); }
  int Reported(const std::string& part) const {
    int n = 0;
    for (const auto& r : reports) n += r.find(part) != std::string::npos;
    return n;
  }
};

TEST(ModbusLink, ValuesArriveAreCurrentAndWritesAreReadBack) {
  Server plc(Map(), "127.0.0.1", 0);
  plc.Put(kSpeed, Variant::Int(-250));
  plc.Put(kGood, Variant::Long(123456));
  Panel p;
  p.Connect(plc.Port());
  ASSERT_TRUE(
      p.Until([&] { return p.State() == LinkState::Connected && p.Value(kGood) == Variant::Long(123456); }));
  EXPECT_EQ(p.Value(kSpeed), Variant::Int(-250));
  EXPECT_EQ(p.link->Current(kSpeed), true);
  EXPECT_EQ(p.link->Current("Ch-1.intern<.bildname>"), std::nullopt);  // not the link's
  EXPECT_EQ(p.link->RequestsPerCycle(), 2u);                           // 0-3 and 40-41
  EXPECT_EQ(p.link->Status().kind, "modbus");

  // The control's write reaches the controller and is read back unchanged.
  p.host->SetVariable(kSetpoint, Variant::Long(70000));
  p.link->Written(kSetpoint, Variant::Long(70000));
  // Function 16, low word first: the controller holds 70000 afterwards.
  std::vector<std::pair<std::string, double>> written;
  ASSERT_TRUE(p.Until([&] {
    for (auto& w : plc.TakeWrites()) written.push_back(w);
    return !written.empty();
  }));
  EXPECT_EQ(written, (std::vector<std::pair<std::string, double>>{{kSetpoint, 70000}}));
  const uint64_t cycles = p.link->Counters().cycles;
  ASSERT_TRUE(p.Until([&] { return p.link->Counters().cycles > cycles + 2; }));
  EXPECT_EQ(p.Value(kSetpoint), Variant::Long(70000));

  // A value of the controller that the variable cannot hold: kept, not current, said once.
  plc.Put(kWarn, Variant::Long(40000));
  ASSERT_TRUE(p.Until([&] { return p.link->Current(kWarn) == false; }));
  ASSERT_TRUE(p.Until([&] { return p.link->Counters().cycles > cycles + 6; }));
  EXPECT_EQ(p.Value(kWarn), Variant::Int(0));
  EXPECT_EQ(p.Reported(kWarn + ": 40000 from holding 3 does not fit the variable"), 1);
  EXPECT_EQ(p.link->Status().bad, 1u);
  plc.Put(kWarn, Variant::Long(4));
  ASSERT_TRUE(p.Until([&] { return p.link->Current(kWarn) == true; }));
  EXPECT_EQ(p.Value(kWarn), Variant::Int(4));
}

// Two bit entries sharing holding register 5: warning 1 is its bit 0, warning 2 its bit 3.
const std::string kWarn2 = "Ch1.Q42_T_warnung<.mQ42_warn_02>";
Settings BitMap() {
  return ParseSettings(nlohmann::json::parse(R"({"poll_ms": 20, "timeout_ms": 300, "registers": {
    "Ch1.Q42_T_warnung<.mQ42_warn_01>": {"address": 5, "type": "bit", "bit": 0},
    "Ch1.Q42_T_warnung<.mQ42_warn_02>": {"address": 5, "type": "bit", "bit": 3}}})"),
                       "Link.json: channels.Ch1.modbus", "Ch1");
}

// Holding register `address` of the controller on `port`, as any other client reads it; -1 when it cannot.
int HoldingRegister(int port, int address) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  if (!ctx) return -1;
  uint16_t word = 0;
  const bool read = modbus_connect(ctx) == 0 && modbus_read_registers(ctx, address, 1, &word) == 1;
  modbus_close(ctx);
  modbus_free(ctx);
  return read ? word : -1;
}

// Each step sets one bit of the shared register and leaves the other as it was,
// whether the controller stores it or the panel writes it.
TEST(ModbusLink, ABitEntryChangesItsOwnBitOnly) {
  struct Step {
    const std::string* variable;
    bool value;
    int word;  // the register afterwards
  };
  const Step steps[] = {
      {&kWarn2, true, 0x8}, {&kWarn, true, 0x9},  {&kWarn2, false, 0x1},
      {&kWarn2, true, 0x9}, {&kWarn, false, 0x8},
  };
  for (const bool fromPanel : {false, true}) {
    SCOPED_TRACE(fromPanel ? "written by the panel" : "stored by the controller");
    Server plc(BitMap(), "127.0.0.1", 0);
    Panel p;
    p.Connect(plc.Port(), BitMap());
    ASSERT_TRUE(p.Until([&] { return p.State() == LinkState::Connected; }));
    for (const Step& s : steps) {
      SCOPED_TRACE(*s.variable + (s.value ? " = true" : " = false"));
      if (fromPanel) {
        p.link->Written(*s.variable, Variant::Int(s.value ? -1 : 0));
      } else {
        plc.Put(*s.variable, Variant::Bool(s.value));
      }
      int word = -1;
      p.Until([&] { return (word = HoldingRegister(plc.Port(), 5)) == s.word; }, 2s);
      EXPECT_EQ(word, s.word);
    }
    // The panel reads both bits back as they are, a set bit as true is in a number (-1).
    ASSERT_TRUE(
        p.Until([&] { return p.Value(kWarn) == Variant::Int(0) && p.Value(kWarn2) == Variant::Int(-1); }));
  }
}

TEST(ModbusLink, StaleWhenTheControllerGoesAwayFreshWhenItIsBack) {
  auto plc = std::make_unique<Server>(Map(), "127.0.0.1", 0);
  const int port = plc->Port();
  plc->Put(kSpeed, Variant::Int(100));
  Panel p;
  p.Connect(port, Map(), 500);
  ASSERT_TRUE(p.Until([&] { return p.Value(kSpeed) == Variant::Int(100); }));

  plc.reset();  // the controller is switched off
  const auto off = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.Until([&] { return p.State() == LinkState::Lost; }, 1500ms));  // the setting + 1 s
  EXPECT_GE(std::chrono::steady_clock::now() - off, 400ms);
  EXPECT_EQ(p.link->Current(kSpeed), false);
  EXPECT_EQ(p.Value(kSpeed), Variant::Int(100));  // kept, drawn as not current
  EXPECT_EQ(p.Reported("link lost"), 1);
  EXPECT_GT(p.link->Status().sinceMs, 0);

  // A write made while the controller is away longer than the setting is not sent when it is back.
  p.link->Written(kSetpoint, Variant::Long(9));
  std::this_thread::sleep_for(600ms);

  // Back on the same port: reconnected within the bounded backoff, fresh values current.
  plc = std::make_unique<Server>(Map(), "127.0.0.1", port);
  plc->Put(kSpeed, Variant::Int(120));
  ASSERT_TRUE(
      p.Until([&] { return p.State() == LinkState::Connected && p.Value(kSpeed) == Variant::Int(120); }));
  EXPECT_EQ(p.link->Current(kSpeed), true);
  EXPECT_EQ(p.Reported("link back"), 1);
  EXPECT_TRUE(plc->TakeWrites().empty());
  EXPECT_EQ(p.Reported("write of " + kSetpoint + " dropped"), 1);
  EXPECT_GE(p.link->Counters().connects, 2u);
}

TEST(ModbusLink, RefusedAddressMarksItsValuesBadOnceWhileTheRestGoOn) {
  Server plc(Map(), "127.0.0.1", 0);  // serves 0-41; the panel also asks for 42, read with 40-41
  plc.Put(kSpeed, Variant::Int(7));
  Panel p;
  p.Connect(plc.Port(), Map(1));
  ASSERT_TRUE(p.Until([&] { return p.Value(kSpeed) == Variant::Int(7) && p.link->Counters().cycles > 5; }));
  const std::string refused = "Ch1.Q42_T_warnung<.mQ42_warn_02>";
  EXPECT_EQ(p.link->Current(refused), false);
  EXPECT_EQ(p.link->Current(kSpeed), true);
  EXPECT_EQ(p.State(), LinkState::Connected);
  EXPECT_EQ(p.Reported(refused + " at holding 42 refused: Illegal data address"), 1);
  EXPECT_EQ(p.link->Status().bad, 1u);
  plc.Put(kSpeed, Variant::Int(8));
  ASSERT_TRUE(p.Until([&] { return p.Value(kSpeed) == Variant::Int(8); }));
  EXPECT_EQ(p.Reported("refused"), 1);
}

// A controller that answers wrong on purpose: a listening socket on a free
// port and a thread that answers every request by `mode`.
class BadServer {
 public:
  enum class Mode { Garbage, ShortFrame, WrongTransaction, Silent, Exception, BusyAWhile, WrongUnit };

  explicit BadServer(Mode mode) : mode_(mode) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listen_, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~BadServer() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void Run() {
    std::vector<int> clients;
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (int c : clients) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) clients.push_back(accept(listen_, nullptr, nullptr));
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        uint8_t q[260];
        ssize_t n = recv(fds[i].fd, q, sizeof q, 0);
        if (n <= 0) {
          close(fds[i].fd);
          std::erase(clients, fds[i].fd);
          continue;
        }
        ++requests_;
        Answer(fds[i].fd, q, n);
      }
    }
    for (int c : clients) close(c);
  }
  void Answer(int fd, const uint8_t* q, ssize_t n) {
    if (n < 12) return;
    const int count = q[10] << 8 | q[11];
    std::vector<uint8_t> r(q, q + 8);  // transaction, protocol, length, unit, function
    switch (mode_) {
      case Mode::Silent: return;
      case Mode::Garbage: r = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x03, 0x42, 0x42, 0x42}; break;
      case Mode::ShortFrame: r.resize(5); break;  // the header promises more than ever comes
      case Mode::Exception:
        r[7] |= 0x80;
        r.push_back(0x02);  // illegal data address
        break;
      case Mode::BusyAWhile:
        // Busy (exception 6) for the first answers, then zeros like a controller that caught up.
        if (requests_ <= 20) {
          r[7] |= 0x80;
          r.push_back(0x06);
          break;
        }
        r.push_back(static_cast<uint8_t>(count * 2));
        r.insert(r.end(), static_cast<size_t>(count * 2), 0);
        break;
      case Mode::WrongUnit:  // a well-formed answer, from another unit than the one asked
        r[6] = static_cast<uint8_t>(r[6] + 1);
        r.push_back(static_cast<uint8_t>(count * 2));
        r.insert(r.end(), static_cast<size_t>(count * 2), 0);
        break;
      case Mode::WrongTransaction:
        r[1] = static_cast<uint8_t>(r[1] + 1);
        r.push_back(static_cast<uint8_t>(count * 2));
        r.insert(r.end(), static_cast<size_t>(count * 2), 0);
        break;
    }
    const size_t pdu = r.size() - 6;
    if (mode_ != Mode::Garbage && mode_ != Mode::ShortFrame) {
      r[4] = static_cast<uint8_t>(pdu >> 8);
      r[5] = static_cast<uint8_t>(pdu);
    }
    (void)!send(fd, r.data(), r.size(), MSG_NOSIGNAL);
  }

  Mode mode_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(ModbusLink, MisbehavingControllersAreReportedNeverHangThePicture) {
  using M = BadServer::Mode;
  struct Case {
    M mode;
    const char* name;
    LinkState state;  // what the panel ends in
  } cases[] = {
      // No reading ever completed: the panel is still connecting, not cut off.
      {M::Garbage, "garbage", LinkState::None},
      {M::ShortFrame, "short frame", LinkState::None},
      {M::WrongTransaction, "wrong transaction id", LinkState::None},
      {M::Silent, "never answers", LinkState::None},
      {M::WrongUnit, "another unit answers", LinkState::None},
      // Every address refused: the connection is up, every value bad.
      {M::Exception, "exception", LinkState::Connected},
      // Busy for a while: asked again whole, never split, current once it answers.
      {M::BusyAWhile, "busy for a while", LinkState::Connected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BadServer plc(c.mode);
    Panel p;
    p.host->SetVariable(kSpeed, Variant::Int(33));
    p.Connect(plc.port(), Map(), 400);
    // The host's thread never waits for the controller.
    auto longest = 0ms;
    auto end = std::chrono::steady_clock::now() + 1200ms;
    while (std::chrono::steady_clock::now() < end) {
      auto t = std::chrono::steady_clock::now();
      p.link->Pump(*p.host, SystemMs());
      longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - t));
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_LT(longest, 100ms);
    EXPECT_GT(plc.requests(), 0);
    if (c.mode == M::BusyAWhile) {
      EXPECT_EQ(p.State(), c.state);
      EXPECT_EQ(p.Value(kSpeed), Variant::Int(0));
      EXPECT_EQ(p.link->Current(kSpeed), true);
      EXPECT_EQ(p.link->RequestsPerCycle(), 2u) << "a busy controller made the link read entry by entry";
      EXPECT_EQ(p.Reported("is busy; asked again"), 1);
      continue;
    }
    EXPECT_EQ(p.Value(kSpeed), Variant::Int(33));
    EXPECT_EQ(p.link->Current(kSpeed), false);
    if (c.mode == M::Exception) {
      EXPECT_EQ(p.State(), c.state);
      EXPECT_EQ(p.Reported("refused: Illegal data address"), 4);  // once per entry
    } else {
      EXPECT_EQ(p.State(), c.state);
      // Reported per episode, not per attempt.
      EXPECT_EQ(p.Reported("reconnecting"), 1) << p.reports.size();
      EXPECT_EQ(p.Reported("link lost"), 0) << "a link never made is not lost";
      if (c.mode == M::WrongUnit) {
        EXPECT_EQ(p.Reported("the answer came from another unit than 1"), 1);
      }
    }
  }
}

// The bundled project's Modbus map of its one channel.
Settings BundledSettings(const std::string& project) {
  std::ifstream file(project + "/Link.json");
  return ParseSettings(nlohmann::json::parse(file)["channels"]["Ch1"]["modbus"],
                       "Link.json: channels.Ch1.modbus", "Ch1");
}

// `mainpicture simulate --serve-modbus` as its own process.
std::unique_ptr<testing::ChildProcess> SimulatedPlc(int port, const std::string& project) {
  return std::make_unique<testing::ChildProcess>(
      std::vector<std::string>{Q42_MAINPICTURE, "simulate", "--serve-modbus",
                               "127.0.0.1:" + std::to_string(port), "--project", project});
}

TEST(ModbusLink, SimulatedControllerKilledAndRestarted) {
  const std::string project = Q42_BUILD_PROJECT_DIR;
  Settings map = BundledSettings(project);
  const int port = testing::FreeLoopbackPort();
  auto plc = SimulatedPlc(port, project);
  Panel p;
  p.Connect(port, map, 1000);
  auto allCurrent = [&] {
    for (const Entry& e : map.entries)
      if (p.link->Current(e.variable) != true) return false;
    return true;
  };
  ASSERT_TRUE(p.Until(allCurrent, 10s));
  EXPECT_EQ(p.link->RequestsPerCycle(), AddressRuns(map));

  plc->Kill();
  const auto off = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.Until([&] { return p.State() == LinkState::Lost; }, 2s));  // the setting + 1 s
  EXPECT_GE(std::chrono::steady_clock::now() - off, 900ms);
  for (const Entry& e : map.entries) EXPECT_EQ(p.link->Current(e.variable), false) << e.variable;

  plc = SimulatedPlc(port, project);
  ASSERT_TRUE(p.Until([&] { return p.State() == LinkState::Connected && allCurrent(); }, 10s));
}

// A controller that stopped (SIGSTOP: its kernel still takes the connection
// and whatever is sent) never gets a write the panel has called dropped: the
// write waits for a controller that answers, and is dropped once it is older
// than stale_after_ms. When the controller goes on, it still has its own value.
TEST(ModbusLink, AWriteToAStoppedControllerIsNeverDoneWhenItGoesOn) {
  const std::string project = Q42_BUILD_PROJECT_DIR;
  Settings map = BundledSettings(project);
  const int port = testing::FreeLoopbackPort();
  auto plc = SimulatedPlc(port, project);
  Panel p;
  p.Connect(port, map, 1500);
  ASSERT_TRUE(p.Until([&] { return p.link->Current(kSetpoint) == true; }, 10s));
  const Variant before = p.Value(kSetpoint);
  const Variant wanted = Variant::Long(before == Variant::Long(4321) ? 4322 : 4321);

  plc->Signal(SIGSTOP);
  std::this_thread::sleep_for(100ms);  // the poll in flight meets the stopped controller
  p.host->SetVariable(kSetpoint, wanted);
  p.link->Written(kSetpoint, wanted);
  EXPECT_TRUE(p.Until([&] { return p.Reported("write of " + kSetpoint + " dropped") == 1; }, 10s));
  EXPECT_EQ(p.State(), LinkState::Lost);

  plc->Signal(SIGCONT);
  ASSERT_TRUE(
      p.Until([&] { return p.State() == LinkState::Connected && p.link->Current(kSetpoint) == true; }, 10s));
  // Readings from after the controller went on: long enough for a late write to show.
  p.Until([] { return false; }, 1s);
  EXPECT_EQ(p.Value(kSetpoint), before) << "the dropped write was done after all";
  EXPECT_EQ(p.Reported("write of " + kSetpoint + " lost"), 0) << "a write was sent to a stopped controller";
}

}  // namespace
}  // namespace q42::link::modbus
