// The MQTT link against a real mosquitto of the test's own: values reach the
// variables, the pixels and the state document; a lost broker or machine is
// shown as stale in time and recovers without Change for unchanged values;
// bad payloads are kept out; writes, logins and TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "ChildProcess.h"
#include "LinkPanel.h"
#include "MqttBroker.h"
#include "app/ScratchFolder.h"
#include "host/Host.h"
#include "link/Factory.h"
#include "link/Payload.h"
#include "link/Publisher.h"
#include "link/mqtt/MqttClient.h"
#include "tests/BundledProject.h"
#include "tests/Files.h"
#include "view/LinkOverlay.h"
#include "view/Renderer.h"
#include "view/StateDocument.h"

namespace q42::link {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MqttBroker;

const std::string kSpeed = "Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>";
const std::string kGood = "Ch1.Q42_T_zyk_allge<.mQ42_p_gut>";
const std::string kSpeedTopic = "q42/Q42_T_zyk_allge/mQ42_drehzahl";
const std::string kGoodTopic = "q42/Q42_T_zyk_allge/mQ42_p_gut";

using testing::Until;
using Project = testing::BundledCopy;
using Panel = testing::LinkPanel;

// A bare client for what a machine would never send.
class RawClient {
 public:
  explicit RawClient(const std::string& url) {
    mqtt::ClientOptions o;
    o.url = url;
    o.address = ParseMqttUrl(url);
    mqtt::Client::Callbacks cb;
    cb.connected = [this] {
      client_->Subscribe(subscriptions_);
      connected_ = true;
      ++connects_;
    };
    cb.message = [this](const char* topic, std::string_view payload) {
      std::lock_guard lock(mutex_);
      messages_.emplace_back(topic, std::string(payload));
    };
    client_ = std::make_unique<mqtt::Client>(std::move(o), std::move(cb));
  }
  void Connect(std::vector<std::string> subscriptions = {}) {
    subscriptions_ = std::move(subscriptions);
    client_->Start();
    EXPECT_TRUE(Until([this] { return connected_.load(); }, 5s));
    std::this_thread::sleep_for(50ms);  // the subscriptions are in place
  }
  void Publish(const std::string& topic, const std::string& payload, bool retain = true) {
    EXPECT_TRUE(client_->Publish(topic, payload, 1, retain));
  }
  std::vector<std::pair<std::string, std::string>> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  int Connects() const { return connects_; }

 private:
  std::vector<std::string> subscriptions_;
  std::atomic<bool> connected_{false};
  std::atomic<int> connects_{0};
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> messages_;
  std::unique_ptr<mqtt::Client> client_;
};

// The machine as `simulate` offers it, without the simulator: the test sets its values.
class Machine {
 public:
  Machine(const fs::path& project, const std::string& url) {
    host::HostOptions o;
    o.project = project;
    host_ = std::make_unique<host::Host>(std::move(o));
    publisher_ = MakePublisher(*host_, url, project);
  }
  void Set(const std::string& name, const Variant& v) {
    host_->SetVariable(name, v);
    publisher_->Publish({{name, v}});
  }
  void PublishAll() { publisher_->Publish(host_->Variables()); }
  Publisher& publisher() { return *publisher_; }

 private:
  std::unique_ptr<host::Host> host_;
  std::unique_ptr<Publisher> publisher_;
};

class MqttLinkTest : public ::testing::Test {
 protected:
  // Qt goes before the process ends (its fonts would be reported as leaks otherwise).
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }
  void SetUp() override { ASSERT_TRUE(broker.Start()) << "mosquitto did not start"; }
  MqttBroker broker;
  Project project;
};

QRgb HeaderBandPixel(view::Renderer& r) {
  const QImage& image = r.Render();
  return image.pixel(image.width() / 2, 30);
}

TEST_F(MqttLinkTest, ValuesReachTheVariablesThePixelsAndTheStateDocument) {
  Machine machine(project.dir(), broker.Url("q42"));
  machine.Set(kSpeed, Variant::Int(321));
  machine.Set(kGood, Variant::Long(123456));
  Panel panel(project.dir(), broker.Url("q42"));
  const QImage before = panel.renderer().Render().copy();
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.Value(kSpeed) == Variant::Int(321); }));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.Value(kGood) == Variant::Long(123456); }));
  EXPECT_EQ(panel.State(), LinkState::Connected);
  EXPECT_EQ(panel.source().Current(kSpeed), true);
  EXPECT_EQ(panel.source().Current("parameter<.aufloesung>"), std::nullopt);

  const QImage& after = panel.renderer().Render();
  EXPECT_NE(before, after) << "the values changed no pixel";
  EXPECT_EQ(panel.renderer().Render(), panel.renderer().RenderFull())
      << "a partial paint differs from a full one";

  const auto doc = view::StateDocument(panel.host(), false, &panel.source());
  EXPECT_EQ(doc["link"]["kind"], "mqtt");
  EXPECT_EQ(doc["link"]["state"], "connected");
  EXPECT_GE(doc["link"]["updates"].get<uint64_t>(), 2u);
  EXPECT_EQ(doc["link"]["variables"][kSpeed]["current"], true);
  EXPECT_EQ(doc["variables"][kSpeed], 321);
  EXPECT_TRUE(panel.reports.empty()) << panel.reports.front();
}

// A machine that has been publishing for a while: a panel that connects only
// now gets its values from the broker at once, not at the machine's next change.
TEST_F(MqttLinkTest, AMachinesValuesAreRetainedForAPanelThatConnectsLater) {
  RawClient watcher(broker.Url("q42"));
  watcher.Connect({"q42/$state", kSpeedTopic});
  const auto seen = [&](const std::string& topic, const std::string& payload) {
    for (const auto& m : watcher.Messages())
      if (m.first == topic && m.second == payload) return true;
    return false;
  };
  Machine machine(project.dir(), broker.Url("q42"));
  // Connected: the value below goes out as the machine publishes a change, not as its connection's replay.
  ASSERT_TRUE(Until([&] { return seen("q42/$state", "online"); }, 5s));
  machine.Set(kSpeed, Variant::Int(167));
  ASSERT_TRUE(Until([&] { return seen(kSpeedTopic, "167"); }, 5s));

  Panel panel(project.dir(), broker.Url("q42"));
  EXPECT_TRUE(panel.PumpUntil([&] { return panel.Value(kSpeed) == Variant::Int(167); }, 3s))
      << "the panel shows " << CStr(panel.Value(kSpeed)) << " and not the machine's speed";
  EXPECT_EQ(panel.source().Current(kSpeed), true);
}

TEST_F(MqttLinkTest, ALostBrokerIsShownStaleInTimeAndRecoversWithoutChangeForUnchangedValues) {
  project.Write("Link.json", R"({"stale_after_ms": 500})");
  Machine machine(project.dir(), broker.Url("q42"));
  machine.Set(kSpeed, Variant::Int(100));
  machine.Set(kGood, Variant::Long(5));
  Panel panel(project.dir(), broker.Url("q42"));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.Value(kGood) == Variant::Long(5); }));
  const QRgb live = HeaderBandPixel(panel.renderer());

  broker.Kill();
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.State() == LinkState::Lost; }, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1500ms) << "stale later than the setting + 1 s";
  EXPECT_EQ(panel.source().Current(kSpeed), false);
  EXPECT_EQ(panel.Value(kSpeed), Variant::Int(100)) << "the last value is kept, drawn as not current";
  EXPECT_NE(HeaderBandPixel(panel.renderer()), live) << "the header does not say the link is lost";
  EXPECT_FALSE(view::LinkLostText(panel.host(), panel.source().Status().sinceMs).empty());

  // The machine changes one value while the broker is away; the other stays.
  machine.Set(kSpeed, Variant::Int(222));
  const uint64_t changesBefore = panel.Changes();
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.State() == LinkState::Connected; }, 10s));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.Value(kSpeed) == Variant::Int(222); }));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Current(kGood) == true; }));
  EXPECT_EQ(panel.Changes() - changesBefore, 1u) << "Change for the changed speed only";
  EXPECT_EQ(HeaderBandPixel(panel.renderer()), live) << "the lost-link band is still shown";

  // Unchanged values arriving again (all retained ones do on reconnect) raise nothing.
  const uint64_t changesAfter = panel.Changes();
  const uint64_t updates = panel.source().Status().updates;
  machine.PublishAll();
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Status().updates > updates + 10; }));
  std::this_thread::sleep_for(100ms);
  panel.Pump();
  EXPECT_EQ(panel.Changes(), changesAfter) << "Change raised for values that did not change";
}

TEST_F(MqttLinkTest, TheMachinesLastWillMakesItsValuesStale) {
  project.Write("Link.json", R"({"stale_after_ms": 300})");
  testing::ChildProcess machine(
      {Q42_MAINPICTURE, "simulate", "--link", broker.Url("q42"), "--project", project.dir().string()},
      (broker.dir() / "simulate.log").string());
  Panel panel(project.dir(), broker.Url("q42"));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Current(kSpeed) == true; }, 10s));
  machine.Kill();  // no goodbye: the broker sends the last will
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.State() == LinkState::Lost; }, 3s));
  EXPECT_EQ(panel.source().Status().error, "the machine is offline");
  EXPECT_EQ(panel.source().Current(kSpeed), false);
  // And the console says so, once.
  const auto offline = std::count_if(panel.reports.begin(), panel.reports.end(), [](const std::string& r) {
    return r.find(": the machine is offline (") != std::string::npos;
  });
  EXPECT_EQ(offline, 1);
}

// A broker or a machine that is frozen (SIGSTOP: the kernel still holds its
// connections, so no connection is lost) is shown lost within stale_after_ms
// + 1 s: the broker because it no longer answers the panel's probes, the
// machine because its heartbeat stops for longer than the channel's
// max_age_ms. Both are connected and current again once they go on.
TEST_F(MqttLinkTest, AFrozenBrokerOrMachineIsShownLostWithinStaleAfterMsAndComesBack) {
  struct Case {
    const char* name;
    const char* link;
    bool freezeBroker;
    const char* error;
    host::Quality quality;  // of a value while frozen
  } cases[] = {
      {"the broker", R"({"stale_after_ms": 2000})", true, "the broker has not answered for",
       host::Quality::LinkLost},
      {"the machine", R"({"stale_after_ms": 2000, "channels": {"Ch1": {"max_age_ms": 1500, "mqtt": {}}}})",
       false, "more than max_age_ms 1500 (no heartbeat on q42/$heartbeat, no value)", host::Quality::TooOld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    project.Write("Link.json", c.link);
    testing::ChildProcess machine(
        {Q42_MAINPICTURE, "simulate", "--link", broker.Url("q42"), "--project", project.dir().string()},
        (broker.dir() / "simulate.log").string());
    RawClient watcher(broker.Url("q42"));
    watcher.Connect({"q42/$heartbeat"});
    Panel panel(project.dir(), broker.Url("q42"));
    ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Current(kSpeed) == true; }, 10s));
    // Well past the keepalive's floor of 5 s would be too late; the link stays up meanwhile.
    EXPECT_FALSE(panel.PumpUntil([&] { return panel.State() != LinkState::Connected; }, 2500ms))
        << panel.source().Status().error;
    EXPECT_GE(watcher.Messages().size(), 2u) << "simulate sends no heartbeat every second";

    const auto freeze = [&](int sig) { c.freezeBroker ? broker.Signal(sig) : machine.Signal(sig); };
    freeze(SIGSTOP);
    const auto frozen = std::chrono::steady_clock::now();
    EXPECT_TRUE(panel.PumpUntil([&] { return panel.State() == LinkState::Lost; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - frozen, 3000ms) << "lost later than stale_after_ms + 1 s";
    EXPECT_NE(panel.source().Status().error.find(c.error), std::string::npos)
        << panel.source().Status().error;
    EXPECT_EQ(panel.source().Current(kSpeed), false);
    EXPECT_EQ(host::QualityName(panel.host().QualityOf(kSpeed)), std::string(host::QualityName(c.quality)));

    freeze(SIGCONT);
    EXPECT_TRUE(panel.PumpUntil([&] { return panel.State() == LinkState::Connected; }, 15s))
        << panel.source().Status().error;
    EXPECT_TRUE(panel.PumpUntil([&] { return panel.source().Current(kSpeed) == true; }, 10s));
    machine.Stop();
  }
}

// A value is as old as the machine's last word about it: its own payload, or
// a heartbeat after it. With a channel's max_age_ms, a value that stays the same
// is current while the heartbeat comes; once neither comes for max_age_ms the
// value is too old, the link is lost (said once), and a new value makes it current again.
TEST_F(MqttLinkTest, AValueOlderThanItsChannelsMaxAgeIsNotCurrent) {
  project.Write("Link.json", R"({"stale_after_ms": 5000,
    "channels": {"Ch1": {"max_age_ms": 600, "mqtt": {"heartbeat_topic": "plant/q42/alive"}}}})");
  RawClient machine(broker.Url("q42"));
  machine.Connect();
  machine.Publish(kSpeedTopic, "100");
  Panel panel(project.dir(), broker.Url("q42"));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Current(kSpeed) == true; }));
  const auto beating = std::chrono::steady_clock::now();
  bool currentThroughout = true;
  while (std::chrono::steady_clock::now() - beating < 1500ms) {
    machine.Publish("plant/q42/alive", "1", false);
    panel.PumpUntil([] { return false; }, 100ms);
    currentThroughout = currentThroughout && panel.source().Current(kSpeed) == true;
  }
  EXPECT_TRUE(currentThroughout) << "a heartbeat after the value did not keep it current";
  EXPECT_EQ(panel.State(), LinkState::Connected);

  for (int episode = 0; episode < 2; ++episode) {
    SCOPED_TRACE(episode);
    ASSERT_TRUE(panel.PumpUntil([&] { return panel.State() == LinkState::Lost; }, 5s));
    EXPECT_EQ(panel.host().QualityOf(kSpeed), host::Quality::TooOld);
    EXPECT_NE(panel.source().Status().error.find("no heartbeat on plant/q42/alive"), std::string::npos)
        << panel.source().Status().error;
    // A new value is the machine's word too: current and connected again, until it is too old as well.
    machine.Publish(kSpeedTopic, std::to_string(200 + episode));
    ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Current(kSpeed) == true; }));
    EXPECT_EQ(panel.State(), LinkState::Connected);
  }
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.State() == LinkState::Lost; }, 5s));
  const auto said = std::count_if(panel.reports.begin(), panel.reports.end(), [](const std::string& r) {
    return r.find("more than max_age_ms 600") != std::string::npos;
  });
  EXPECT_EQ(said, 3) << "once per episode";
}

// simulate's summary counts what the broker took; a broker never reached took
// nothing, and simulate says so and fails.
TEST_F(MqttLinkTest, SimulateCountsWhatTheBrokerTookAndFailsWhenItNeverConnected) {
  const fs::path log = broker.dir() / "simulate.log";
  {
    testing::ChildProcess machine({Q42_MAINPICTURE, "simulate", "--link", broker.Url("q42"), "--project",
                                   project.dir().string(), "--duration", "1500ms"},
                                  log.string());
    EXPECT_EQ(machine.Wait(10s), 0);
  }
  const std::string said = testing::ReadFile(log);
  const size_t at = said.find(" values published");
  ASSERT_NE(at, std::string::npos) << said;
  const size_t start = said.rfind(' ', at - 1) + 1;
  EXPECT_GT(std::stoul(said.substr(start, at - start)), 5u) << said;
  EXPECT_NE(said.find("mainpicture simulate: " + broker.Url("q42") + ": "), std::string::npos) << said;

  const fs::path nowhere = broker.dir() / "nowhere.log";
  testing::ChildProcess lonely({Q42_MAINPICTURE, "simulate", "--link", "mqtt://127.0.0.1:1/q42", "--project",
                                project.dir().string(), "--duration", "1s"},
                               nowhere.string());
  EXPECT_EQ(lonely.Wait(10s), 1);
  const std::string alone = testing::ReadFile(nowhere);
  EXPECT_NE(alone.find("mqtt://127.0.0.1:1/q42: never connected: nothing published"), std::string::npos)
      << alone;
  EXPECT_EQ(alone.find("values published"), std::string::npos) << alone;
}

TEST_F(MqttLinkTest, BadPayloadsAreReportedOnceAndKeepTheValue) {
  RawClient sender(broker.Url("q42"));
  sender.Connect();
  sender.Publish(kSpeedTopic, "7");
  Panel panel(project.dir(), broker.Url("q42"));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.Value(kSpeed) == Variant::Int(7); }));
  const struct {
    const char* what;
    std::string payload;
  } cases[] = {
      {"junk", "seven"},
      {"too long", std::string(kMaxPayloadBytes + 10, '1')},
      {"wrong type", R"({"value": [7]})"},
      {"invalid UTF-8",
       "\xff\xfe"
       "7"},
      {"out of range for Integer", "40000"},
  };
  uint64_t bad = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panel.reports.clear();
    // Twice: one report per variable and episode.
    sender.Publish(kSpeedTopic, c.payload);
    ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Status().bad > bad; }));
    sender.Publish(kSpeedTopic, c.payload);
    ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Status().bad > bad + 1; }));
    bad = panel.source().Status().bad;
    EXPECT_EQ(panel.Value(kSpeed), Variant::Int(7));
    EXPECT_TRUE(panel.source().Bad(kSpeed));
    EXPECT_EQ(panel.source().Current(kSpeed), false);
    ASSERT_EQ(panel.reports.size(), 1u);
    EXPECT_NE(panel.reports[0].find(kSpeed), std::string::npos) << panel.reports[0];
    // A good value ends the episode.
    sender.Publish(kSpeedTopic, "7");
    ASSERT_TRUE(panel.PumpUntil([&] { return !panel.source().Bad(kSpeed); }));
    EXPECT_EQ(panel.source().Current(kSpeed), true);
  }
  const auto doc = view::StateDocument(panel.host(), false, &panel.source());
  EXPECT_EQ(doc["link"]["bad"].get<uint64_t>(), 2 * std::size(cases));
}

TEST_F(MqttLinkTest, WritesArePublishedToSetAndTheConfirmedValueComesBack) {
  Machine machine(project.dir(), broker.Url("q42"));
  machine.Set(kGood, Variant::Long(1));
  RawClient watcher(broker.Url("q42"));
  watcher.Connect({kGoodTopic + "/set"});
  Panel panel(project.dir(), broker.Url("q42"));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.Value(kGood) == Variant::Long(1); }));
  panel.source().Written(kGood, Variant::Long(77));
  panel.source().Written("parameter<.aufloesung>", Variant::Int(800));  // local: never sent
  std::vector<std::pair<std::string, std::string>> writes;
  ASSERT_TRUE(Until(
      [&] {
        for (auto& w : machine.publisher().TakeWrites()) writes.push_back(w);
        return !writes.empty();
      },
      5s));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], std::make_pair(kGood, std::string("77")));
  ASSERT_TRUE(Until([&] { return !watcher.Messages().empty(); }, 2s));
  EXPECT_EQ(watcher.Messages().front(), std::make_pair(kGoodTopic + "/set", std::string("77")));
  // The machine confirms a value of its own choosing; the panel shows what the machine has.
  machine.Set(kGood, Variant::Long(70));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.Value(kGood) == Variant::Long(70); }));
}

// A write made while the link is lost (the broker gone, or frozen with its
// connections held) never reaches the machine later: when the broker is back
// it is older than stale_after_ms, so it is dropped and said so; neither the
// panel nor libmosquitto's own queue sends it then. A write made after that goes.
TEST_F(MqttLinkTest, AWriteMadeWhileTheLinkIsLostIsDroppedNotSentLater) {
  struct Case {
    const char* name;
    bool freeze;  // SIGSTOP and SIGCONT; else killed and started again
  } cases[] = {{"the broker gone", false}, {"the broker frozen", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    project.Write("Link.json", R"({"stale_after_ms": 1000})");
    Machine machine(project.dir(), broker.Url("q42"));
    machine.Set(kGood, Variant::Long(1));
    RawClient watcher(broker.Url("q42"));
    watcher.Connect({kGoodTopic + "/set"});
    Panel panel(project.dir(), broker.Url("q42"));
    ASSERT_TRUE(panel.PumpUntil([&] { return panel.Value(kGood) == Variant::Long(1); }));

    c.freeze ? broker.Signal(SIGSTOP) : broker.Kill();
    // Frozen, the broker still seems there for a moment; the write comes once it has missed answering.
    std::this_thread::sleep_for(600ms);
    panel.source().Written(kGood, Variant::Long(66));
    ASSERT_TRUE(panel.PumpUntil([&] { return panel.State() == LinkState::Lost; }, 5s));
    panel.PumpUntil([] { return false; }, 1s);  // the write is older than stale_after_ms now
    c.freeze ? broker.Signal(SIGCONT) : (void)broker.Start();
    ASSERT_TRUE(panel.PumpUntil([&] { return panel.State() == LinkState::Connected; }, 15s));
    const auto dropped = [&] {
      return std::count_if(panel.reports.begin(), panel.reports.end(), [](const std::string& r) {
        return r.find("write to " + kGoodTopic + "/set dropped: made ") != std::string::npos;
      });
    };
    EXPECT_TRUE(panel.PumpUntil([&] { return dropped() == 1; }, 3s));

    // A broker started again knows no subscription: the watcher's is made anew before the next write.
    ASSERT_TRUE(Until([&] { return watcher.Connects() >= (c.freeze ? 1 : 2); }, 10s));
    std::this_thread::sleep_for(100ms);
    panel.source().Written(kGood, Variant::Long(77));
    ASSERT_TRUE(Until([&] { return !watcher.Messages().empty(); }, 10s));
    EXPECT_EQ(watcher.Messages().front(), std::make_pair(kGoodTopic + "/set", std::string("77")))
        << "the write made while the link was lost came first";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(watcher.Messages().size(), 1u);
    panel.reports.clear();
  }
}

TEST_F(MqttLinkTest, WhatArrivesBetweenTwoFramesIsCoalescedToTheLatest) {
  RawClient sender(broker.Url("q42"));
  sender.Connect();
  Panel panel(project.dir(), broker.Url("q42"));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.State() == LinkState::Connected; }));
  std::this_thread::sleep_for(100ms);
  for (int i = 1; i <= 500; ++i) sender.Publish(kGoodTopic, std::to_string(i), false);
  // Not pumped meanwhile: the network thread holds one value per variable.
  ASSERT_TRUE(Until(
      [&] {
        panel.Pump();
        return panel.Value(kGood) == Variant::Long(500);
      },
      5s));
  const LinkStatus s = panel.source().Status();
  EXPECT_EQ(s.updates, 500u);
  EXPECT_GT(s.coalesced, 0u);
  EXPECT_LT(s.coalesced, 500u);
}

TEST_F(MqttLinkTest, TheHostIsWokenByTheFirstValueItHasNotTakenYet) {
  RawClient sender(broker.Url("q42"));
  sender.Connect();
  Panel panel(project.dir(), broker.Url("q42"));
  std::mutex m;
  std::condition_variable cv;
  int wakes = 0;
  panel.source().SetWake([&] {
    {
      std::lock_guard lock(m);
      ++wakes;
    }
    cv.notify_all();
  });
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.State() == LinkState::Connected; }));
  const auto wokenTo = [&](int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 5s, [&] { return wakes >= n; });
  };
  const auto woken = [&] {
    std::lock_guard lock(m);
    return wakes;
  };
  const int before = woken();

  sender.Publish(kGoodTopic, "1", false);
  ASSERT_TRUE(wokenTo(before + 1)) << "a value arrived and the host was not woken";
  // Not taken yet: the values after it ride on the same wake.
  for (int i = 2; i <= 50; ++i) sender.Publish(kGoodTopic, std::to_string(i), false);
  sender.Publish(kSpeedTopic, "9", false);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(woken(), before + 1) << "woken again for values the host had not taken";

  ASSERT_TRUE(panel.PumpUntil([&] { return panel.Value(kSpeed) == Variant::Int(9); }));
  EXPECT_EQ(panel.Value(kGood), Variant::Long(50));
  const int taken = woken();
  sender.Publish(kGoodTopic, "51", false);
  EXPECT_TRUE(wokenTo(taken + 1)) << "not woken for a value after the host took the last";
  panel.source().SetWake(nullptr);
}

// A value that only the control's cycle reads (no server, no watcher) changes nothing
// at once: it wakes the host only once it has waited a while, and rides along with
// the wake of a value that is acted on at once.
TEST_F(MqttLinkTest, AValueOnlyReadLaterWakesTheHostAfterAWhileOrRidesAlong) {
  const std::string kEject = "Ch1.Q42_T_auswurf<.mQ42_ausw_statt_1>";
  const std::string kEjectTopic = "q42/Q42_T_auswurf/mQ42_ausw_statt_1";
  RawClient sender(broker.Url("q42"));
  sender.Connect();
  Panel panel(project.dir(), broker.Url("q42"));
  ASSERT_TRUE(panel.host().ActsOnChange(kGood)) << "a caption's variable has a server";
  ASSERT_FALSE(panel.host().ActsOnChange(kEject)) << "the test needs a variable nothing acts on at once";
  const uint64_t watch = panel.host().Watch(kEject, [](const Variant&) {});
  EXPECT_TRUE(panel.host().ActsOnChange(kEject)) << "a watched variable";
  panel.host().Unwatch(watch);
  EXPECT_FALSE(panel.host().ActsOnChange(kEject));

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::chrono::steady_clock::time_point> wakes;
  panel.source().SetWake([&] {
    {
      std::lock_guard lock(m);
      wakes.push_back(std::chrono::steady_clock::now());
    }
    cv.notify_all();
  });
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.State() == LinkState::Connected; }));
  const auto wokenTo = [&](size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 5s, [&] { return wakes.size() >= n; });
  };
  const auto woken = [&] {
    std::lock_guard lock(m);
    return wakes.size();
  };
  panel.Pump();  // what connecting woke for is taken
  size_t before = woken();

  // Alone: one wake for all of them, no sooner than the hold after the first arrived.
  const auto sent = std::chrono::steady_clock::now();
  for (int i = 1; i <= 20; ++i) sender.Publish(kEjectTopic, std::to_string(i), false);
  ASSERT_TRUE(wokenTo(before + 1)) << "a value only read later never woke the host";
  {
    std::lock_guard lock(m);
    EXPECT_GE(wakes[before] - sent, 90ms) << "woken at once for a value nothing acts on at once";
  }
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.Value(kEject) == Variant::Int(20); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(woken(), before + 1) << "woken more than once for the held values";

  // With a value acted on at once: one wake at once, and one Pump takes both.
  panel.Pump();
  before = woken();
  sender.Publish(kEjectTopic, "21", false);
  sender.Publish(kGoodTopic, "77", false);
  ASSERT_TRUE(wokenTo(before + 1));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.Value(kGood) == Variant::Long(77); }));
  EXPECT_EQ(panel.Value(kEject), Variant::Int(21)) << "the held value did not ride along";
  panel.source().SetWake(nullptr);
}

// Whether the process handles SIGUSR1 yet (before, the signal's default would end it).
bool HandlesUsr1(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGUSR1 - 1)) & 1;
  }
  return false;
}

nlohmann::json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in, nullptr, false);
}

// Asks a run for its state document until `done` holds for it.
bool StateUntil(testing::ChildProcess& run, const fs::path& file,
                const std::function<bool(const nlohmann::json&)>& done, std::chrono::milliseconds timeout) {
  if (!Until([&] { return HandlesUsr1(run.pid()); }, 10s)) return false;
  return Until(
      [&] {
        run.Signal(SIGUSR1);
        std::this_thread::sleep_for(50ms);
        const auto doc = ReadJson(file);
        return !doc.is_discarded() && done(doc);
      },
      timeout);
}

TEST_F(MqttLinkTest, AHeadlessRunOnALinkTakesRealTimeWritesItsStateOnSigusr1AndTracesUpdates) {
  const fs::path out = broker.dir() / "run";
  testing::ChildProcess machine(
      {Q42_MAINPICTURE, "simulate", "--link", broker.Url("q42"), "--project", project.dir().string()},
      (broker.dir() / "simulate.log").string());
  const auto started = std::chrono::steady_clock::now();
  testing::ChildProcess panel(
      {Q42_MAINPICTURE, "run", "--headless", "--project", project.dir().string(), "--link", broker.Url("q42"),
       "--duration", "3s", "--out", out.string(), "--state", (out / "state.json").string(), "--trace",
       (out / "trace.csv").string()},
      (broker.dir() / "run.log").string());
  ASSERT_TRUE(StateUntil(
      panel, out / "state.json", [](const auto& doc) { return doc["link"]["state"] == "connected"; }, 5s));
  EXPECT_EQ(panel.Wait(10s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s) << "a run on a link takes real time";
  const auto doc = ReadJson(out / "state.json");
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["link"]["kind"], "mqtt");
  EXPECT_GT(doc["link"]["updates"].get<uint64_t>(), 10u);
  EXPECT_EQ(doc["link"]["variables"][kSpeed]["current"], true);
  EXPECT_TRUE(fs::exists(out / "last.png"));
  std::ifstream trace(out / "trace.csv");
  std::string header, line;
  std::getline(trace, header);
  EXPECT_EQ(header, "variable,ts_ms,received_ms,painted_ms");
  size_t lines = 0;
  while (std::getline(trace, line)) {
    ++lines;
    // variable,ts,received,painted: painted no earlier than received.
    const auto c3 = line.rfind(','), c2 = line.rfind(',', c3 - 1);
    EXPECT_LE(std::stoll(line.substr(c2 + 1, c3 - c2 - 1)), std::stoll(line.substr(c3 + 1))) << line;
  }
  EXPECT_GT(lines, 10u);
}

TEST_F(MqttLinkTest, LinkProjectTakesTheLinkFilesUrlAndOtherSchemesAreNamed) {
  project.Write("Link.json",
                R"({"channels": {"Ch1": {"mqtt": {"url": ")" + broker.Url("line1/q42") +
                    R"(", "topics": {"Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>": "line1/speed"}}}}})");
  RawClient sender(broker.Url("line1/q42"));
  sender.Connect();
  sender.Publish("line1/speed", "77");
  Panel panel(project.dir(), "project");
  EXPECT_EQ(panel.source().Status().url, broker.Url("line1/q42"));
  EXPECT_TRUE(panel.PumpUntil([&] { return panel.Value(kSpeed) == Variant::Int(77); }))
      << "the overridden topic outside the prefix is not subscribed";

  host::HostOptions o;
  o.project = project.dir();
  host::Host host(std::move(o));
  LinkRequest r;
  r.project = project.dir();
  r.url = "opcua://127.0.0.1/x";
  EXPECT_THROW(MakeSource(host, r), LinkError);
  project.Write("Link.json", R"({"channels": {"Ch1": {}}})");
  r.url = "project";
  try {
    MakeSource(host, r);
    ADD_FAILURE() << "--link project without a url was accepted";
  } catch (const LinkError& e) {
    EXPECT_NE(std::string(e.what()).find("no channel gives a url"), std::string::npos) << e.what();
  }
}

// The live window (on an X server of the test's own) while the broker goes
// away: stale in time, and its event loop keeps answering.
TEST_F(MqttLinkTest, TheWindowKeepsAnsweringWhileTheBrokerIsAway) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
  project.Write("Link.json", R"({"stale_after_ms": 500})");
  int display = 90 + ::getpid() % 400;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(display))) ++display;
  testing::ChildProcess x(
      {"/usr/bin/Xvfb", ":" + std::to_string(display), "-nolisten", "tcp", "-screen", "0", "1400x1100x24"},
      (broker.dir() / "xvfb.log").string());
  ASSERT_TRUE(Until([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(display)); }, 5s));
  Machine machine(project.dir(), broker.Url("q42"));
  machine.Set(kSpeed, Variant::Int(150));

  // The window's process gets the X display and Qt's own platform for it.
  const std::string oldPlatform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
  ::setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Qt's X11 platform leaves a D-Bus buffer behind at exit, which a sanitizer
  // build would report: the window's own leaks are not what this test checks.
  const std::string oldAsan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  ::setenv("ASAN_OPTIONS", (oldAsan.empty() ? "detect_leaks=0" : oldAsan + ":detect_leaks=0").c_str(), 1);
  const fs::path state = broker.dir() / "window-state.json";
  testing::ChildProcess window(
      {Q42_MAINPICTURE, "run", "--project", project.dir().string(), "--link", broker.Url("q42"), "--duration",
       "8s", "--out", (broker.dir() / "window").string(), "--state", state.string()},
      (broker.dir() / "window.log").string());
  ::unsetenv("DISPLAY");
  if (oldAsan.empty()) {
    ::unsetenv("ASAN_OPTIONS");
  } else {
    ::setenv("ASAN_OPTIONS", oldAsan.c_str(), 1);
  }
  if (oldPlatform.empty()) {
    ::unsetenv("QT_QPA_PLATFORM");
  } else {
    ::setenv("QT_QPA_PLATFORM", oldPlatform.c_str(), 1);
  }

  ASSERT_TRUE(StateUntil(
      window, state, [](const auto& doc) { return doc["variables"][kSpeed] == 150; }, 8s));
  broker.Kill();
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(StateUntil(
      window, state, [](const auto& doc) { return doc["link"]["state"] == "lost"; }, 4s))
      << "the window did not answer, or did not show the link lost";
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1500ms);
  // Still answering a second later, the broker still away.
  std::this_thread::sleep_for(1s);
  fs::remove(state);
  EXPECT_TRUE(StateUntil(
      window, state, [](const auto& doc) { return doc["link"]["state"] == "lost"; }, 2s));
  EXPECT_EQ(window.Wait(10s), 0) << "the window did not end on time";
}

}  // namespace
}  // namespace q42::link
