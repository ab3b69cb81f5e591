// How current each value is, drawn where the value is drawn: against a real
// mosquitto and a real Modbus server of the test's own, the elements that show
// a variable that is not current are dimmed in the pixels and carry the reason
// in the state document, and only those; a value that came again clears them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "LinkPanel.h"
#include "MqttBroker.h"
#include "host/Host.h"
#include "link/Factory.h"
#include "link/Payload.h"
#include "link/modbus/ModbusServer.h"
#include "link/modbus/RegisterMap.h"
#include "link/mqtt/MqttClient.h"
#include "link/mqtt/MqttSource.h"
#include "tests/BundledProject.h"
#include "view/LinkOverlay.h"
#include "view/Renderer.h"
#include "view/StateDocument.h"

namespace q42::link {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSpeed = "Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>";
const std::string kGood = "Ch1.Q42_T_zyk_allge<.mQ42_p_gut>";
const std::string kBad = "Ch1.Q42_T_zyk_allge<.mQ42_p_sch>";
const std::string kSpeedTopic = "q42/Q42_T_zyk_allge/mQ42_drehzahl";
const std::string kGoodTopic = "q42/Q42_T_zyk_allge/mQ42_p_gut";
const std::string kBadTopic = "q42/Q42_T_zyk_allge/mQ42_p_sch";

// The panel, and what the tests look at: which elements show a variable, which are dimmed and how they look.
class Panel : public testing::LinkPanel {
 public:
  using LinkPanel::LinkPanel;
  bool IsCurrent(const std::string& name) { return source().Current(name) == true; }

  // The elements `variable`'s value reached.
  std::set<std::string> ElementsOf(const std::string& variable) {
    std::set<std::string> out;
    for (const host::ElementState& e : host().Elements())
      for (const std::string& v : host().ReachedBy(e.name))
        if (v == variable) out.insert(e.name);
    return out;
  }
  // Element -> reason, for every element the state document says is not current.
  std::map<std::string, std::string> Dimmed() {
    std::map<std::string, std::string> out;
    const auto doc = view::StateDocument(host(), false, &source());
    for (const auto& [name, element] : doc["elements"].items())
      if (element.contains("quality")) out[name] = element["quality"].get<std::string>();
    return out;
  }
  // The pixels of the elements, as painted now.
  std::map<std::string, QImage> Pixels(const std::set<std::string>& elements) {
    const QImage& image = renderer().Render();
    std::map<std::string, QImage> out;
    for (const host::ElementState& e : host().Elements()) {
      if (!elements.count(e.name)) continue;
      float r[4] = {};
      for (const auto& [property, value] : e.properties) {
        const char* names[] = {"Left", "Top", "Width", "Height"};
        for (int i = 0; i < 4; ++i)
          if (property == names[i]) r[i] = CSng(value) / 15.0f;
      }
      out[e.name] = image.copy(QRect(int(r[0]), int(r[1]), int(r[2]), int(r[3])));
    }
    return out;
  }
  QRgb BandPixel() {
    const QImage& image = renderer().Render();
    return image.pixel(image.width() / 2, 30);
  }
};

// A sender of the test's own; values are not retained unless asked.
class Sender {
 public:
  explicit Sender(const std::string& url) {
    mqtt::ClientOptions o;
    o.url = url;
    o.address = ParseMqttUrl(url);
    mqtt::Client::Callbacks cb;
    cb.connected = [this] { connected_ = true; };
    cb.disconnected = [this](const std::string&) { connected_ = false; };
    client_ = std::make_unique<mqtt::Client>(std::move(o), std::move(cb));
    client_->Start();
  }
  void Publish(const std::string& topic, const std::string& payload, bool retain = false) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!connected_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(client_->Publish(topic, payload, 1, retain));
  }

 private:
  std::atomic<bool> connected_{false};
  std::unique_ptr<mqtt::Client> client_;
};

bool Disjoint(const std::set<std::string>& a, const std::set<std::string>& b) {
  for (const auto& x : a)
    if (b.count(x)) return false;
  return true;
}

class LinkQualityTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }
  testing::BundledCopy project;
};

TEST_F(LinkQualityTest, AfterAnOutageOnlyTheValuesThatCameAgainAreDrawnCurrent) {
  testing::MqttBroker broker;
  ASSERT_TRUE(broker.Start());
  project.Write("Link.json", R"({"stale_after_ms": 300})");
  Panel panel(project.dir(), broker.Url("q42"));
  Sender machine(broker.Url("q42"));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Status().state == LinkState::Connected; }));
  std::this_thread::sleep_for(100ms);  // the panel's subscription is in place
  machine.Publish(kSpeedTopic, "321");
  machine.Publish(kGoodTopic, "5");
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.IsCurrent(kSpeed) && panel.IsCurrent(kGood); }));
  const std::set<std::string> speed = panel.ElementsOf(kSpeed), good = panel.ElementsOf(kGood);
  ASSERT_FALSE(speed.empty());
  ASSERT_FALSE(good.empty());
  ASSERT_TRUE(Disjoint(speed, good));
  std::set<std::string> both = speed;
  both.insert(good.begin(), good.end());
  const auto live = panel.Pixels(both);
  const QRgb liveBand = panel.BandPixel();
  for (const auto& [element, reason] : panel.Dimmed())
    EXPECT_FALSE(both.count(element)) << element << " " << reason;

  broker.Stop();
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Status().state == LinkState::Lost; }));
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Status().state == LinkState::Connected; }));
  // Back, but nothing came on the new connection: both not current, the band says values are coming.
  EXPECT_TRUE(panel.source().Status().refreshing);
  EXPECT_FALSE(panel.IsCurrent(kSpeed));
  auto dimmed = panel.Dimmed();
  for (const auto& e : both) EXPECT_EQ(dimmed[e], "unconfirmed") << e;
  auto now = panel.Pixels(both);
  for (const auto& e : both) EXPECT_NE(now[e], live.at(e)) << e << " is drawn as current";
  EXPECT_NE(panel.BandPixel(), liveBand) << "no band while values are being refreshed";

  // The same value again: current again, its elements as they were; the speed's stay dimmed.
  std::this_thread::sleep_for(100ms);
  machine.Publish(kGoodTopic, "5");
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.IsCurrent(kGood); }));
  dimmed = panel.Dimmed();
  now = panel.Pixels(both);
  for (const auto& e : good) {
    EXPECT_FALSE(dimmed.count(e)) << e;
    EXPECT_EQ(now[e], live.at(e)) << e;
  }
  for (const auto& e : speed) {
    EXPECT_EQ(dimmed[e], "unconfirmed") << e;
    EXPECT_NE(now[e], live.at(e)) << e;
  }

  machine.Publish(kSpeedTopic, "321");
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.IsCurrent(kSpeed); }));
  EXPECT_FALSE(panel.source().Status().refreshing);
  EXPECT_EQ(panel.Pixels(both), live);
  EXPECT_EQ(panel.BandPixel(), liveBand);
}

TEST_F(LinkQualityTest, ABadPayloadAndANeverPublishedTopicDimOnlyTheirOwnElements) {
  testing::MqttBroker broker;
  ASSERT_TRUE(broker.Start());
  Panel panel(project.dir(), broker.Url("q42"));
  Sender machine(broker.Url("q42"));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Status().state == LinkState::Connected; }));
  std::this_thread::sleep_for(100ms);
  machine.Publish(kGoodTopic, "5");
  machine.Publish(kBadTopic, "2");
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.IsCurrent(kGood) && panel.IsCurrent(kBad); }));
  machine.Publish(kGoodTopic, "five");
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Bad(kGood); }));

  // The speed was never published: what shows it is the project's default.
  const std::set<std::string> speed = panel.ElementsOf(kSpeed), good = panel.ElementsOf(kGood),
                              bad = panel.ElementsOf(kBad);
  ASSERT_FALSE(speed.empty());
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(bad.empty());
  auto dimmed = panel.Dimmed();
  for (const auto& e : speed) EXPECT_EQ(dimmed[e], "never_received") << e;
  for (const auto& e : good) EXPECT_EQ(dimmed[e], "bad_payload") << e;
  for (const auto& e : bad) EXPECT_FALSE(dimmed.count(e)) << e << " shows a current value";
  const auto notCurrent = panel.Pixels(speed), badPayload = panel.Pixels(good);

  machine.Publish(kSpeedTopic, "0");  // the default itself: no Change, but now it is known
  machine.Publish(kGoodTopic, "5");
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.IsCurrent(kSpeed) && panel.IsCurrent(kGood); }));
  dimmed = panel.Dimmed();
  for (const auto& e : speed) EXPECT_FALSE(dimmed.count(e)) << e;
  for (const auto& e : good) EXPECT_FALSE(dimmed.count(e)) << e;
  const auto speedNow = panel.Pixels(speed), goodNow = panel.Pixels(good);
  for (const auto& e : speed) EXPECT_NE(speedNow.at(e), notCurrent.at(e)) << e << " still dimmed";
  for (const auto& e : good) EXPECT_NE(goodNow.at(e), badPayload.at(e)) << e << " still dimmed";
}

// A variable whose value never came, and that the control therefore never
// handled nor read, is marked where its value will be drawn, and only there:
// the elements the design says show it (a counter's label; the warning row
// for a warning word). Its first value, the project's default itself,
// clears them.
TEST_F(LinkQualityTest, AVariableNeverPublishedDimsTheElementsThatWillShowIt) {
  const std::string kWord1 = "Ch1.Q42_T_warnung<.mQ42_warn_01>";
  struct Case {
    std::string variable;
    std::set<std::string> shownOn;
  };
  const Case cases[] = {
      {kGood, {"P_Gut_Q42"}},
      {kWord1,
       {"WarnungQ42(1)", "WarnungQ42(2)", "WarnungQ42(3)", "WarnungQ42(4)", "WarnungQ42(5)", "WarnungQ42(6)",
        "NotAus", "Vorlaufende", "Nachlaufende"}},
  };
  testing::MqttBroker broker;
  ASSERT_TRUE(broker.Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    Panel panel(project.dir(), broker.Url("q42"));
    Sender machine(broker.Url("q42"));
    ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Status().state == LinkState::Connected; }));
    std::this_thread::sleep_for(100ms);
    // Everything else comes, as the project's defaults: nothing changes, no handler runs.
    const auto topics = mqtt::ChannelTopics(panel.host(), "Ch1", "q42", nullptr);
    std::string topic;
    for (const auto& [variable, t] : topics) {
      if (variable == c.variable)
        topic = t;
      else
        machine.Publish(t, "0");
    }
    ASSERT_FALSE(topic.empty());
    ASSERT_TRUE(panel.PumpUntil([&] {
      for (const auto& [variable, t] : topics)
        if (variable != c.variable && !panel.IsCurrent(variable)) return false;
      return true;
    }));
    panel.host().Advance(2000);  // two status cycles and blinks: nothing the control does changes it
    panel.Pump();
    std::map<std::string, std::string> expected;
    for (const std::string& e : c.shownOn) expected[e] = "never_received";
    EXPECT_EQ(panel.Dimmed(), expected);
    const auto notCurrent = panel.Pixels(c.shownOn);

    machine.Publish(topic, "0");
    ASSERT_TRUE(panel.PumpUntil([&] { return panel.IsCurrent(c.variable); }));
    EXPECT_TRUE(panel.Dimmed().empty());
    const auto now = panel.Pixels(c.shownOn);
    for (const std::string& e : c.shownOn) EXPECT_NE(now.at(e), notCurrent.at(e)) << e << " still dimmed";
  }
}

// The speed at an address the controller does not have: refused, its elements
// dimmed and nothing else; served again after a restart, current again.
TEST_F(LinkQualityTest, ARefusedRegisterDimsOnlyTheElementsOfItsVariable) {
  const auto map = [](int speedAddress) {
    return nlohmann::json::parse(R"({"poll_ms": 20, "timeout_ms": 300, "registers": {
      "Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>": {"address": )" +
                                 std::to_string(speedAddress) + R"(, "type": "int16"},
      "Ch1.Q42_T_zyk_allge<.mQ42_p_gut>": {"address": 1, "type": "int32"}}})");
  };
  project.Write("Link.json",
                R"({"stale_after_ms": 2000, "channels": {"Ch1": {"modbus": )" + map(42).dump() + "}}}");
  const auto served = [&](int speedAddress) {
    return modbus::ParseSettings(map(speedAddress), "Link.json: channels.Ch1.modbus", "Ch1");
  };
  auto plc = std::make_unique<modbus::Server>(served(0), "127.0.0.1", 0);
  const int port = plc->Port();
  plc->Put(kGood, Variant::Long(77));
  Panel panel(project.dir(), "modbus://127.0.0.1:" + std::to_string(port) + "/1");
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.IsCurrent(kGood); }));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.source().Bad(kSpeed); }));
  const std::set<std::string> speed = panel.ElementsOf(kSpeed), good = panel.ElementsOf(kGood);
  ASSERT_FALSE(speed.empty());
  ASSERT_FALSE(good.empty());
  std::map<std::string, std::string> expected;
  for (const auto& e : speed) expected[e] = "refused";
  EXPECT_EQ(panel.Dimmed(), expected);
  const auto refused = panel.Pixels(speed);

  plc.reset();
  plc = std::make_unique<modbus::Server>(served(42), "127.0.0.1", port);
  plc->Put(kGood, Variant::Long(77));
  ASSERT_TRUE(panel.PumpUntil([&] { return panel.IsCurrent(kSpeed); }));
  EXPECT_TRUE(panel.Dimmed().empty());
  const auto now = panel.Pixels(speed);
  for (const auto& e : speed) EXPECT_NE(now.at(e), refused.at(e)) << e << " still dimmed";
}

}  // namespace
}  // namespace q42::link
