// The MQTT link under load: 10,000 updates a second over 40 variables, the
// panel painting at 60 frames a second. Memory stays flat, the latest values
// are shown, what was replaced before a frame is counted. Runs 3 s in the
// default suite; Q42_LOAD_SECONDS=60 for the long run (ctest label "load").
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "MqttBroker.h"
#include "app/ScratchFolder.h"
#include "host/Host.h"
#include "link/Factory.h"
#include "link/LinkFile.h"
#include "link/Payload.h"
#include "link/mqtt/MqttClient.h"
#include "link/mqtt/MqttSource.h"
#include "view/Renderer.h"

namespace q42::link {
namespace {

using namespace std::chrono_literals;

uint64_t ResidentKib() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// Qt goes before the process ends (its fonts would be reported as leaks otherwise).
class MqttLoad : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }
};

TEST_F(MqttLoad, TenThousandUpdatesASecondOverFortyVariables) {
  const char* env = std::getenv("Q42_LOAD_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 3;
  constexpr int kRate = 10'000;
  constexpr size_t kVariables = 40;

  testing::MqttBroker broker;
  ASSERT_TRUE(broker.Start());
  app::ScratchFolder scratch("q42-mqtt-load");
  std::filesystem::path project;
  std::string error;
  ASSERT_TRUE(scratch.CopyProject(Q42_BUILD_PROJECT_DIR, project, error)) << error;

  view::EnsureGuiApplication();
  host::HostOptions o;
  o.project = project;
  host::Host host(std::move(o));
  LinkRequest r;
  r.url = broker.Url("q42");
  r.project = project;
  auto source = MakeSource(host, r);
  host.SetLogging(false);  // as in a long run: the host's own log would grow with every Change
  host.Create();
  host.Show();
  view::Renderer renderer(host);

  auto topics = mqtt::ChannelTopics(host, "Ch1", "q42", nullptr);
  ASSERT_GE(topics.size(), kVariables);
  topics.resize(kVariables);

  mqtt::ClientOptions co;
  co.url = broker.Url("q42");
  co.address = ParseMqttUrl(co.url);
  std::atomic<bool> connected{false};
  mqtt::Client sender(co, {[&] { connected = true; }, nullptr, nullptr, nullptr, nullptr});
  sender.Start();
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && !connected; ++i) std::this_thread::sleep_for(10ms);
    return connected.load();
  }());

  std::atomic<bool> publishing{true};
  std::atomic<uint64_t> sent{0};
  std::thread publisher([&] {
    const auto start = std::chrono::steady_clock::now();
    uint64_t n = 0;
    while (publishing) {
      const auto due = start + std::chrono::microseconds(n * 1'000'000 / kRate);
      if (std::chrono::steady_clock::now() < due) {
        std::this_thread::sleep_until(due);
        continue;
      }
      const auto& [name, topic] = topics[n % kVariables];
      if (sender.Publish(topic, std::to_string((n / kVariables) % 30000), 0, false)) ++sent;
      ++n;
    }
  });

  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  uint64_t rssEarly = 0, frames = 0;
  while (std::chrono::steady_clock::now() < end) {
    source->Pump(host, SystemMs());
    renderer.Render();
    ++frames;
    if (rssEarly == 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds) / 4)
      rssEarly = ResidentKib();
    std::this_thread::sleep_for(16ms);
  }
  publishing = false;
  publisher.join();
  // The last round: each variable's final value, which the panel must end up showing.
  for (const auto& [name, topic] : topics) ASSERT_TRUE(sender.Publish(topic, "12345", 1, false));
  const auto settled = [&] {
    for (const auto& [name, topic] : topics) {
      if (CStr(*host.Variable(name)) != "12345") return false;
    }
    return true;
  };
  for (int i = 0; i < 300 && !settled(); ++i) {
    source->Pump(host, SystemMs());
    std::this_thread::sleep_for(10ms);
  }
  renderer.Render();
  const uint64_t rssEnd = ResidentKib();
  const LinkStatus s = source->Status();
  std::cout << "load: " << seconds << " s, " << sent << " sent, " << s.updates << " received, " << s.coalesced
            << " coalesced, " << frames << " frames, RSS " << rssEarly << " -> " << rssEnd << " KiB\n";
  EXPECT_TRUE(settled()) << "the latest values are not shown";
  EXPECT_GT(s.coalesced, 0u);
  EXPECT_GE(s.updates, sent * 9 / 10) << "updates lost on the way";
  EXPECT_EQ(s.bad, 0u);
  // Flat: what the panel keeps does not grow with the number of updates. (Not with
  // the address sanitizer: its allocator holds freed memory back on purpose.)
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(rssEnd, rssEarly + 16 * 1024) << "resident memory grew under load";
#endif
  sender.Stop();
}

}  // namespace
}  // namespace q42::link
