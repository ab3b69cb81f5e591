// Alarms on a linked panel: warnings that come over a real mosquitto or from a
// real Modbus controller light the header's bell, make footer keys 1 and 2
// available, and hand the most urgent alarm's help number and machine to key 1.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "BundledProject.h"
#include "ChildProcess.h"
#include "MqttBroker.h"
#include "TestProject.h"
#include "alarms/AlarmSystem.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/Models.h"
#include "host/WallClock.h"
#include "link/Factory.h"
#include "link/Publisher.h"
#include "link/modbus/ModbusServer.h"
#include "link/modbus/ModbusSource.h"

namespace q42::alarms {
namespace {

using namespace std::chrono_literals;
// Each word holds sixteen warnings, one per bit, and a warning's number is 16 * (word - 1) + bit +
// 1. Bit 15 of the first word is therefore 16, bit 0 of the second is 17 and bit 3 of the second
// is 20.
const std::string kWord1 = "Ch1.Q42_T_warnung<.mQ42_warn_01>";
const std::string kWord2 = "Ch1.Q42_T_warnung<.mQ42_warn_02>";

// A shown control on a link, with its alarm system; `pump` is the link's part of a frame.
struct LinkedPanel {
  // The source is made on the host before Create and Show, the alarm system only after them.
  // `make` gets the object the member now owns, so a reference it keeps stays valid as long as the
  // panel does.
  LinkedPanel(std::unique_ptr<host::Host> h, std::function<std::unique_ptr<link::Source>(host::Host&)> make)
      : host(std::move(h)) {
    source = make(*host);
    host->Create();
    host->Show();
    AlarmOptions o;
    // The wall time at which the host's clock read zero, so that adding host time gives wall time:
    // a host at 200 ms when the system says 1,000,200 gives 1,000,000.
    o.clockAtZeroMs = host::SystemMs() - host->Now();
    alarms = std::make_unique<AlarmSystem>(*host, std::move(o));
  }
  // Turns the link by hand: each round pumps first and then asks, so `done` sees what that pump
  // brought in. A condition that comes true after the last round is not asked again; the answer is
  // then false.
  bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      source->Pump(*host, host::SystemMs());
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Both keys must be active, so `!Keys()` already holds when one of them has gone off.
  bool Keys() const {
    const auto keys = host->FooterKeys();
    return keys[1].active && keys[2].active;
  }
  bool Bell() const { return host->Site()->header()->alarmPending(); }

  // The host is declared first and so destroyed last, after the source and the alarm system made
  // on it.
  std::unique_ptr<host::Host> host;
  std::unique_ptr<link::Source> source;
  std::unique_ptr<AlarmSystem> alarms;
};

// What every link must give: the machine sets warnings 17, then 2; the operator
// acknowledges; the machine clears them.
void MachineSetsAndClearsWarnings(LinkedPanel& panel,
                                  const std::function<void(const std::string&, int)>& machine) {
  // The panel must start quiet, or the first wait below would succeed without the link having
  // carried anything.
  ASSERT_FALSE(panel.Bell());
  ASSERT_FALSE(panel.Keys());
  machine(kWord2, 1);  // warning 17
  ASSERT_TRUE(panel.Until([&] { return panel.Keys(); }));
  EXPECT_TRUE(panel.Bell());
  EXPECT_TRUE(panel.alarms->AnyUnacknowledged());
  MainPicture& c = *panel.host->Control();
  EXPECT_EQ(c.HilfeFehler, 17);
  EXPECT_EQ(c.AktuelleMaschine, 1);
  // The bundled project makes warning 16 more urgent than 17.
  machine(kWord1, -32768);
  // Waits for the number, not the keys: warning 17 has made those active already, so `Keys()`
  // would be true before the new word arrived. -32768 is an int16 with only bit 15 set, which is
  // warning 16.
  ASSERT_TRUE(panel.Until([&] { return c.HilfeFehler == 16; }));
  // Key 1 hands the numbers on to the help screen, key 2 opens the alarm list.
  ASSERT_TRUE(panel.host->Press(1));
  EXPECT_EQ(panel.host->LastScreen(), 1101);
  EXPECT_EQ(panel.host->Variable("Ch-1.intern<.hilfe_fehler>"), Variant::Int(16));
  EXPECT_EQ(panel.host->Variable("Ch-1.intern<.aktuelle_maschine>"), Variant::Int(1));
  ASSERT_TRUE(panel.host->Press(2));
  EXPECT_EQ(panel.host->LastScreen(), 1102);

  // The count is of alarms acknowledged, 16 and 17. Both bits are still set at the machine, so
  // acknowledging alone must not switch the keys off.
  EXPECT_EQ(panel.alarms->AcknowledgeAll("panel"), 2);
  EXPECT_TRUE(panel.Keys());  // still active
  machine(kWord2, 0);
  machine(kWord1, 0);
  ASSERT_TRUE(panel.Until([&] { return !panel.Keys(); }));
  EXPECT_FALSE(panel.Bell());
  // Alarms that are over remain in the history, one entry for each of the two warnings.
  EXPECT_EQ(panel.alarms->Recent(10).size(), 2u);
}

class AlarmLinkTest : public ::testing::Test {};

// The machine's side over MQTT: its values published retained, as `simulate` does.
struct MqttMachine {
  // Static, because it is called in the initializer list to build the first member.
  static host::HostOptions On(const std::filesystem::path& project) {
    host::HostOptions o;
    o.project = project;
    return o;
  }
  // Publishes the whole set once, so a panel that connects later finds a value for each variable
  // before the first change.
  MqttMachine(const testing::MqttBroker& broker, const std::filesystem::path& project)
      : host(On(project)), publisher(link::MakePublisher(host, broker.Url("q42"), project)) {
    publisher->Publish(host.Variables());
  }
  // Stores the value in the machine's own host first and publishes what is read back, so host and
  // broker hold the same value.
  void Set(const std::string& name, int value) {
    host.SetVariable(name, Variant::Int(static_cast<int16_t>(value)));
    publisher->Publish({{name, *host.Variable(name)}});
  }
  // Must stay ahead of `publisher`, which is made from it.
  host::Host host;
  std::unique_ptr<link::Publisher> publisher;
};

TEST_F(AlarmLinkTest, WarningsOverMqttDriveTheHeaderAndKeysOneAndTwo) {
  testing::MqttBroker broker;
  ASSERT_TRUE(broker.Start()) << "mosquitto did not start";
  testing::BundledCopy project;
  MqttMachine machine(broker, project.dir());

  // The panel has a host of its own on the same project, so a change at the machine reaches it
  // through the broker alone.
  host::HostOptions po;
  po.project = project.dir();
  LinkedPanel panel(std::make_unique<host::Host>(std::move(po)), [&](host::Host& h) {
    link::LinkRequest r;
    r.url = broker.Url("q42");
    r.project = project.dir();
    return link::MakeSource(h, r);
  });
  ASSERT_TRUE(panel.Until([&] { return panel.source->Status().state == link::LinkState::Connected; }));
  MachineSetsAndClearsWarnings(panel, [&](const std::string& name, int value) { machine.Set(name, value); });
}

TEST_F(AlarmLinkTest, WarningsFromAModbusControllerDriveTheHeaderAndKeysOneAndTwo) {
  // Server and client share this one map, so their addresses and types agree.
  const link::modbus::Settings map =
      link::modbus::ParseSettings(nlohmann::json::parse(R"({"poll_ms": 20, "timeout_ms": 300, "registers": {
        "Ch1.Q42_T_warnung<.mQ42_warn_01>": {"address": 10, "type": "int16"},
        "Ch1.Q42_T_warnung<.mQ42_warn_02>": {"address": 11, "type": "int16"}}})"),
                                  "Link.json: channels.Ch1.modbus", "Ch1");
  // Port 0 lets the system pick a free one; the client's URL below takes it from `Port()`.
  link::modbus::Server plc(map, "127.0.0.1", 0);
  testing::BundledCopy project;
  host::HostOptions po;
  po.project = project.dir();
  LinkedPanel panel(std::make_unique<host::Host>(std::move(po)), [&](host::Host&) {
    link::modbus::ClientOptions o;
    o.url = "modbus://127.0.0.1:" + std::to_string(plc.Port()) + "/1";
    o.settings = map;
    o.staleAfterMs = 1000;
    return std::make_unique<link::modbus::ModbusSource>(std::move(o));
  });
  ASSERT_TRUE(panel.Until([&] { return panel.source->Status().state == link::LinkState::Connected; }));
  MachineSetsAndClearsWarnings(panel, [&](const std::string& name, int value) {
    plc.Put(name, Variant::Int(static_cast<int16_t>(value)));
  });
}

// Whether the process handles SIGUSR1 yet (before, the signal's default would end it).
bool HandlesUsr1(pid_t pid) {
  // SigCgt is a hexadecimal mask of the caught signals, with signal n at bit n - 1. If SIGUSR1 is
  // 10, its bit is 9 and a mask of 200 means it is handled. A file that cannot be opened gives no
  // lines, hence false.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGUSR1 - 1)) & 1;
  }
  return false;
}

TEST_F(AlarmLinkTest, ARunOnALinkTellsItsAlarmsAndKeysInItsStateDocument) {
  testing::MqttBroker broker;
  ASSERT_TRUE(broker.Start()) << "mosquitto did not start";
  testing::BundledCopy project;
  MqttMachine machine(broker, project.dir());
  const std::filesystem::path out = broker.dir() / "run", state = out / "state.json";
  testing::ChildProcess panel(
      {Q42_MAINPICTURE, "run", "--headless", "--project", project.dir().string(), "--link", broker.Url("q42"),
       "--duration", "30s", "--out", out.string(), "--state", state.string()},
      (broker.dir() / "run.log").string());
  // Each round asks the process for a new state document by signal and gives it 50 ms to write. A
  // missing or half-written file parses as discarded instead of throwing, and the next round tries
  // again.
  const auto until = [&](const std::function<bool(const nlohmann::json&)>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      if (HandlesUsr1(panel.pid())) {
        panel.Signal(SIGUSR1);
        std::this_thread::sleep_for(50ms);
        std::ifstream in(state);
        const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
        if (!doc.is_discarded() && done(doc)) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  ASSERT_TRUE(until([](const nlohmann::json& d) { return d["link"]["state"] == "connected"; }));
  machine.Set(kWord2, 1 << 3);  // warning 20
  ASSERT_TRUE(until([](const nlohmann::json& d) { return d["footer"]["keys"]["1"]["KeyActive"] == true; }));
  std::ifstream in(state);
  const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  EXPECT_EQ(doc["footer"]["keys"]["2"]["KeyActive"], true);
  EXPECT_EQ(doc["state"]["HilfeFehler"], 20);
  EXPECT_EQ(doc["alarms"]["attention"], true);
  EXPECT_EQ(doc["alarms"]["unacknowledged"], true);
  EXPECT_EQ(doc["alarms"]["highalarm"]["number"], 20);
  // An assertion that ends the test, since the lines below index the first entry.
  ASSERT_EQ(doc["alarms"]["current"].size(), 1u);
  EXPECT_EQ(doc["alarms"]["current"][0]["state"], "active_unacked");
  // On the wall clock: it came within the last minute.
  const int64_t came = doc["alarms"]["current"][0]["came"].get<int64_t>();
  EXPECT_LT(std::llabs(host::SystemMs() - came), 60'000);
  // Gone, not acknowledged: it still needs attention, and the keys stay.
  machine.Set(kWord2, 0);
  ASSERT_TRUE(until([](const nlohmann::json& d) {
    return d["alarms"]["current"].size() == 1 && d["alarms"]["current"][0]["state"] == "returned_unacked";
  }));
  panel.Signal(SIGTERM);
  // 143 is 128 + 15, the usual exit status for an end by SIGTERM.
  EXPECT_EQ(panel.Wait(10s), 143);
  std::ifstream last(state);
  const nlohmann::json end = nlohmann::json::parse(last, nullptr, false);
  EXPECT_EQ(end["footer"]["keys"]["1"]["KeyActive"], true);
}

TEST_F(AlarmLinkTest, ARunSaysWhatIsWrongWithTheAlarmFileAndGoesOnWithTheRest) {
  testing::BundledCopy project;
  // Only the first entry has a priority outside the range; the second is valid.
  project.Write("Alarms.json", R"({"alarms": [{"number": 5, "priority": 9}, {"number": 6, "priority": 1}]})");
  const std::filesystem::path out = project.dir() / "out", log = project.dir() / "run.log";
  testing::ChildProcess run(
      {Q42_MAINPICTURE, "run", "--headless", "--quiet", "--project", project.dir().string(), "--duration",
       "2s", "--out", out.string(), "--state", (out / "state.json").string()},
      log.string());
  // The run ends by its own two-second duration; the bad entry must not change its exit status.
  EXPECT_EQ(run.Wait(30s), 0);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("mainpicture: Alarms.json: alarms[0] (warning 5): priority 9 is out of 1 to 4\n"),
            std::string::npos)
      << text;
  std::ifstream state(out / "state.json");
  const nlohmann::json doc = nlohmann::json::parse(state, nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  // No warning is set in this run, so a complete document shows an empty list and no attention.
  EXPECT_EQ(doc["alarms"]["attention"], false);
  EXPECT_TRUE(doc["alarms"]["current"].empty());
}

}  // namespace
}  // namespace q42::alarms
