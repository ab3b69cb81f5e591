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
//   - publish -> painted p50 / p99 outside the outage;
//   - the late ones (more than 10 ms) in the steady state: how many, in how
//     many bursts (late ones less than 100 ms apart are one), and the median
//     time between bursts (a stall at every keepalive of the panel shows as a
//     burst every 5 s).
// OUTAGE_S 0: the broker is never stopped; the steady state alone, AFTER_S long.
// BROKER_NODELAY 1: the broker is told `set_tcp_nodelay true` (not its default).
// mqtt_outage_bench MAINPICTURE PROJECT [RATE] [OUTAGE_S] [OUTAGE_AT_S] [AFTER_S] [BROKER_NODELAY]
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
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

// One value of the trace: sent (the payload's ts) and painted, system clock in ms.
struct Painted {
  int64_t ts;
  int64_t painted;
};

std::vector<Painted> ReadTrace(const std::string& file) {
  std::ifstream t(file);
  std::string line;
  std::getline(t, line);
  std::vector<Painted> out;
  while (std::getline(t, line)) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string x; std::getline(s, x, ',');) f.push_back(x);
    if (f.size() < 4 || f[f.size() - 3] == "0") continue;
    out.push_back({std::stoll(f[f.size() - 3]), std::stoll(f.back())});
  }
  std::sort(out.begin(), out.end(), [](const Painted& a, const Painted& b) { return a.ts < b.ts; });
  return out;
}

// p50, p99 and max of publish -> painted over `settled` values, and the late ones (over 10 ms) in bursts.
struct Steady {
  double p50 = 0, p99 = 0, max = 0;
  int late = 0, bursts = 0;
  double burstEveryS = 0;  // median time between the starts of two bursts
};

Steady SteadyState(const std::vector<Painted>& trace, const std::function<bool(int64_t ts)>& settled) {
  Steady out;
  std::vector<double> latency;
  std::vector<int64_t> starts;
  int64_t lastLate = 0;
  for (const Painted& p : trace) {
    if (!settled(p.ts)) continue;
    const auto ms = static_cast<double>(p.painted - p.ts);
    latency.push_back(ms);
    if (ms <= 10) continue;
    ++out.late;
    if (starts.empty() || p.ts - lastLate > 100) starts.push_back(p.ts);
    lastLate = p.ts;
  }
  if (latency.empty()) return out;
  std::sort(latency.begin(), latency.end());
  out.p50 = latency[latency.size() / 2];
  out.p99 = latency[std::min(latency.size() - 1, latency.size() * 99 / 100)];
  out.max = latency.back();
  out.bursts = static_cast<int>(starts.size());
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < starts.size(); ++i) gaps.push_back(starts[i] - starts[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  if (!gaps.empty()) out.burstEveryS = static_cast<double>(gaps[gaps.size() / 2]) / 1000.0;
  return out;
}

const char* const kSteadyColumns =
    "p50 ms | p99 ms | max ms | late (> 10 ms) | bursts of late ones | a burst every (median) s";

std::string SteadyCells(const Steady& s) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%.0f | %.0f | %.0f | %d | %d | %.1f", s.p50, s.p99, s.max, s.late, s.bursts,
                s.burstEveryS);
  return buf;
}

int main2(const std::vector<std::string>& args) {
  const std::string mainpicture = args[0], project = args[1];
  const int rate = args.size() > 2 ? std::stoi(args[2]) : 100;
  const int outage = args.size() > 3 ? std::stoi(args[3]) : 10;
  const int outageAt = args.size() > 4 ? std::stoi(args[4]) : 10;
  const int after = args.size() > 5 ? std::stoi(args[5]) : 10;
  const bool nodelay = args.size() > 6 && args[6] == "1";

  q42::testing::MqttBroker broker(nodelay ? "allow_anonymous true\nset_tcp_nodelay true\n"
                                          : "allow_anonymous true\n");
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
  const int total = outage == 0 ? after : outageAt + outage + after;
  q42::testing::ChildProcess panel({mainpicture, "run", "--headless", "--project", project, "--link", url,
                                    "--duration", std::to_string(total + 3) + "s", "--out",
                                    (broker.dir() / "out").string(), "--trace", trace, "--state", state},
                                   (broker.dir() / "panel.log").string());
  std::this_thread::sleep_for(1500ms);

  q42::link::mqtt::ClientOptions o;
  o.url = url;
  o.address = q42::link::ParseMqttUrl(url);
  std::atomic<bool> up{false};
  q42::link::mqtt::Client c(
      o, {[&] { up = true; }, [&](const std::string&) { up = false; }, nullptr, nullptr, nullptr});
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

  if (outage == 0) {
    // No outage: the steady state alone, from the second second on.
    const int64_t fromMs = SystemMs() + 1000;
    std::this_thread::sleep_for(std::chrono::seconds(after));
    done = true;
    publisher.join();
    c.Stop();
    panel.Wait(10s);
    panel.Stop();
    std::printf("| rate | s | %s |\n|---|---|---|---|---|---|---|---|\n", kSteadyColumns);
    std::printf("| %d | %d | %s |\n", rate, after,
                SteadyCells(SteadyState(ReadTrace(trace), [&](int64_t ts) { return ts > fromMs; })).c_str());
    return 0;
  }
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

  const std::vector<Painted> painted = ReadTrace(trace);
  int64_t firstFresh = -1;
  for (const Painted& p : painted)
    if (p.ts >= restartMs && (firstFresh < 0 || p.painted < firstFresh)) firstFresh = p.painted;
  // Steady state only: not around the outage, nor while the panel writes the asked-for state document.
  const Steady steady = SteadyState(painted, [&](int64_t ts) {
    return ts < stoppedMs - 1000 || (ts > restartMs + 3000 && (ts < askedMs || ts > askedMs + 1000));
  });
  std::printf(
      "| rate | outage s | restart -> first fresh painted ms | at +3 s: stale shown current | not current | "
      "current and latest | %s (steady state) |\n|---|---|---|---|---|---|---|---|---|---|---|---|\n",
      kSteadyColumns);
  std::printf("| %d | %d | %lld | %d | %d | %d | %s |\n", rate, outage,
              static_cast<long long>(firstFresh < 0 ? -1 : firstFresh - restartMs), staleShownCurrent,
              notCurrent, fresh, SteadyCells(steady).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    std::cerr << "usage: mqtt_outage_bench MAINPICTURE PROJECT [RATE] [OUTAGE_S] [OUTAGE_AT_S] [AFTER_S] "
                 "[BROKER_NODELAY]\n";
    return 2;
  }
  return main2(args);
}
