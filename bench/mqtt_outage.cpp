// Whole-process figures of a broker outage under a running panel, against a
// broker of its own on a free loopback port: `mainpicture run --headless
// --link ... --trace ... --state ...` while 40 variables are published at
// RATE updates a second (QoS 0, not retained, every value new; dropped while
// the broker is away). The broker is stopped OUTAGE_AT seconds in and started
// again OUTAGE seconds later, on the same port. Printed:
//   - restart -> first value sent after the restart painted (ms);
//   - 3 s after the restart (the panel's state document, asked with SIGUSR1):
//     variables shown as current whose value is not the latest published,
//     variables drawn not current, variables current and up to date;
//   - publish -> painted p50 / p99 outside the outage.
// mqtt_outage_bench MAINPICTURE PROJECT [RATE] [OUTAGE_S] [OUTAGE_AT_S] [AFTER_S]
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "MqttBroker.h"
#include "host/Host.h"
#include "link/Payload.h"
#include "link/mqtt/MqttClient.h"
#include "link/mqtt/MqttSource.h"

namespace {

using namespace std::chrono_literals;
using q42::link::SystemMs;

constexpr size_t kVariables = 40;

struct Sent {
  int64_t ms;
  int64_t value;
};

int main2(const std::vector<std::string>& args) {
  const std::string mainpicture = args[0], project = args[1];
  const int rate = args.size() > 2 ? std::stoi(args[2]) : 100;
  const int outage = args.size() > 3 ? std::stoi(args[3]) : 10;
  const int outageAt = args.size() > 4 ? std::stoi(args[4]) : 10;
  const int after = args.size() > 5 ? std::stoi(args[5]) : 10;

  q42::testing::MqttBroker broker;
  if (!broker.Start()) {
    std::cerr << "mosquitto did not start\n";
    return 1;
  }
  const std::string url = broker.Url("q42");
  std::vector<std::pair<std::string, std::string>> vars;  // variable, topic
  {
    q42::host::HostOptions o;
    o.project = project;
    q42::host::Host host(std::move(o));
    vars = q42::link::mqtt::ChannelTopics(host, "Ch1", "q42", nullptr);
    vars.resize(std::min(vars.size(), kVariables));
  }
  const std::string trace = (broker.dir() / "trace.csv").string(),
                    state = (broker.dir() / "state.json").string();
  const int total = outageAt + outage + after;
  q42::testing::ChildProcess panel({mainpicture, "run", "--headless", "--project", project, "--link", url,
                                    "--duration", std::to_string(total + 3) + "s", "--out",
                                    (broker.dir() / "out").string(), "--trace", trace, "--state", state},
                                   (broker.dir() / "panel.log").string());
  std::this_thread::sleep_for(1500ms);

  q42::link::mqtt::ClientOptions o;
  o.url = url;
  o.address = q42::link::ParseMqttUrl(url);
  std::atomic<bool> up{false};
  q42::link::mqtt::Client c(o,
                            {[&] { up = true; }, [&](const std::string&) { up = false; }, nullptr, nullptr});
  c.Start();
  for (int i = 0; i < 500 && !up; ++i) std::this_thread::sleep_for(10ms);

  std::mutex m;
  std::vector<std::vector<Sent>> sent(vars.size());
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t n = 0; !done; ++n) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1'000'000 / rate));
      const size_t i = n % vars.size();
      const auto value = static_cast<int64_t>(n / vars.size() % 30000) + 1;
      const int64_t now = SystemMs();
      const std::string payload =
          "{\"value\": " + std::to_string(value) + ", \"ts\": " + std::to_string(now) + "}";
      if (!up || !c.Publish(vars[i].second, payload, 0, false)) continue;  // dropped while the broker is away
      std::lock_guard lock(m);
      sent[i].push_back({now, value});
    }
  });

  std::this_thread::sleep_for(std::chrono::seconds(outageAt));
  const int64_t stoppedMs = SystemMs();
  broker.Stop();
  std::this_thread::sleep_for(std::chrono::seconds(outage));
  const int64_t restartMs = SystemMs();
  if (!broker.Start()) {
    std::cerr << "mosquitto did not start again\n";
    done = true;
    publisher.join();
    return 1;
  }
  std::this_thread::sleep_until(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(restartMs + 3000)));
  const int64_t askedMs = SystemMs();
  ::kill(panel.pid(), SIGUSR1);
  // Read now: the panel writes the file again when it ends.
  std::this_thread::sleep_for(500ms);
  std::string atThree;
  {
    std::ifstream in(state);
    atThree.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::this_thread::sleep_for(std::chrono::seconds(after > 4 ? after - 4 : 1));
  done = true;
  publisher.join();
  c.Stop();
  panel.Wait(10s);
  panel.Stop();

  // 3 s after the restart: a current value must be one published just before the panel was asked
  // (allowing for what was on its way: anything sent from 100 ms before until the file was read).
  const nlohmann::json doc = nlohmann::json::parse(atThree, nullptr, false);
  if (doc.is_discarded()) {
    std::cerr << "no state document at " << state << "\n";
    return 1;
  }
  int staleShownCurrent = 0, notCurrent = 0, fresh = 0;
  for (size_t i = 0; i < vars.size(); ++i) {
    const auto& v = doc["link"]["variables"][vars[i].first];
    if (!v.value("current", false)) {
      ++notCurrent;
      continue;
    }
    const int64_t shown = doc["variables"][vars[i].first].get<int64_t>();
    bool latest = false;
    int64_t last = 0;
    // The panel writes the document when its loop next looks, before the file is read 500 ms later.
    for (const Sent& s : sent[i]) {
      if (s.ms > askedMs + 500) break;
      if (s.ms < askedMs - 100)
        last = s.value;
      else if (s.value == shown)
        latest = true;
    }
    if (latest || shown == last) {
      ++fresh;
    } else {
      ++staleShownCurrent;
    }
  }

  std::ifstream t(trace);
  std::string line;
  std::getline(t, line);
  int64_t firstFresh = -1;
  std::vector<double> latency;
  while (std::getline(t, line)) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string x; std::getline(s, x, ',');) f.push_back(x);
    if (f.size() < 4 || f[f.size() - 3] == "0") continue;
    const int64_t ts = std::stoll(f[f.size() - 3]), painted = std::stoll(f.back());
    if (ts >= restartMs && (firstFresh < 0 || painted < firstFresh)) firstFresh = painted;
    // Steady state only: not around the outage, nor while the panel writes the asked-for state document.
    const bool settled =
        ts < stoppedMs - 1000 || (ts > restartMs + 3000 && (ts < askedMs || ts > askedMs + 1000));
    if (settled) latency.push_back(static_cast<double>(painted - ts));
  }
  std::sort(latency.begin(), latency.end());
  const auto pct = [&](size_t p) {
    return latency.empty() ? 0.0 : latency[std::min(latency.size() - 1, latency.size() * p / 100)];
  };
  std::printf(
      "| rate | outage s | restart -> first fresh painted ms | at +3 s: stale shown current | not current | "
      "current and latest | p50 ms | p99 ms | max ms (steady state) "
      "|\n|---|---|---|---|---|---|---|---|---|\n");
  std::printf("| %d | %d | %lld | %d | %d | %d | %.0f | %.0f | %.0f |\n", rate, outage,
              static_cast<long long>(firstFresh < 0 ? -1 : firstFresh - restartMs), staleShownCurrent,
              notCurrent, fresh, pct(50), pct(99), latency.empty() ? 0.0 : latency.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    std::cerr << "usage: mqtt_outage_bench MAINPICTURE PROJECT [RATE] [OUTAGE_S] [OUTAGE_AT_S] [AFTER_S]\n";
    return 2;
  }
  return main2(args);
}
