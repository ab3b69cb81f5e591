// Whole-process figures of the MQTT link, in one run against a broker of its
// own on a free loopback port:
//   - publish -> painted latency (p50, p99) of `mainpicture run --headless
//     --link ... --trace` at 100 and 1,000 updates a second over 40 variables
//     (the sender stamps each payload's ts; the trace has the painted time);
//   - CPU seconds per 1,000 updates of the panel (painting), of the link's
//     source alone (no painting) and of the floor: a bare libmosquitto client
//     receiving the same messages into a map.
// mqtt_link_bench MAINPICTURE PROJECT [SECONDS]
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "MqttBroker.h"
#include "host/Host.h"
#include "link/Factory.h"
#include "link/Payload.h"
#include "link/mqtt/MqttClient.h"
#include "link/mqtt/MqttSource.h"

namespace {

using namespace std::chrono_literals;
using q42::testing::ChildProcess;

constexpr size_t kVariables = 40;

double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<std::string> Topics(const std::string& project) {
  q42::host::HostOptions o;
  o.project = project;
  q42::host::Host host(std::move(o));
  std::vector<std::string> out;
  for (auto& [name, topic] : q42::link::mqtt::ChannelTopics(host, "Ch1", "q42", nullptr))
    out.push_back(topic);
  out.resize(std::min(out.size(), kVariables));
  return out;
}

// Publishes `rate` stamped updates a second round the topics for `seconds`; the count sent.
uint64_t Publish(const std::string& url, const std::vector<std::string>& topics, int rate, int seconds) {
  q42::link::mqtt::ClientOptions o;
  o.url = url;
  o.address = q42::link::ParseMqttUrl(url);
  std::atomic<bool> up{false};
  q42::link::mqtt::Client c(o, {[&] { up = true; }, nullptr, nullptr, nullptr, nullptr});
  c.Start();
  for (int i = 0; i < 500 && !up; ++i) std::this_thread::sleep_for(10ms);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  uint64_t n = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1'000'000 / rate));
    const std::string payload = "{\"value\": " + std::to_string(n / topics.size() % 30000) +
                                ", \"ts\": " + std::to_string(q42::link::SystemMs()) + "}";
    c.Publish(topics[n % topics.size()], payload, 0, false);
    ++n;
  }
  c.Stop();
  return n;
}

// The floor: a bare client of the same library, every message into a map.
int Floor(const std::string& host, int port, int seconds) {
  mosquitto_lib_init();
  std::map<std::string, std::string> values;
  mosquitto* m = mosquitto_new(nullptr, true, &values);
  mosquitto_message_callback_set(m, [](mosquitto*, void* self, const mosquitto_message* msg) {
    (*static_cast<std::map<std::string, std::string>*>(self))[msg->topic] =
        std::string(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen));
  });
  if (mosquitto_connect(m, host.c_str(), port, 5) != MOSQ_ERR_SUCCESS) return 1;
  mosquitto_subscribe(m, nullptr, "q42/#", 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) mosquitto_loop(m, 100, 1);
  mosquitto_destroy(m);
  return values.empty() ? 1 : 0;
}

// The link's source alone: pumped at 60 frames a second, nothing painted.
int SourceOnly(const std::string& url, const std::string& project, int seconds) {
  q42::host::HostOptions o;
  o.project = project;
  q42::host::Host host(std::move(o));
  q42::link::LinkRequest r;
  r.url = url;
  r.project = project;
  auto source = q42::link::MakeSource(host, r);
  host.SetLogging(false);  // as run does: its log is emptied as it goes
  host.Create();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    source->Pump(host, q42::link::SystemMs());
    std::this_thread::sleep_for(16ms);
  }
  return 0;
}

struct Percentiles {
  double p50 = 0, p99 = 0;
  double hop99 = 0;   // p99 of sent -> received: the broker and the network thread
  double host99 = 0;  // p99 of received -> painted: the panel's own part
  size_t n = 0;
};

// The value below which `percent` of `ms` lie (0 for none).
double Percentile(std::vector<double> ms, size_t percent) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, ms.size() * percent / 100)];
}

Percentiles Latency(const std::string& trace) {
  std::ifstream in(trace);
  std::string line;
  std::getline(in, line);
  std::vector<double> ms, hop, host;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string x; std::getline(s, x, ',');) f.push_back(x);
    if (f.size() < 4 || f[f.size() - 3] == "0") continue;
    const double ts = std::stod(f[f.size() - 3]), received = std::stod(f[f.size() - 2]);
    const double painted = std::stod(f.back());
    ms.push_back(painted - ts);
    hop.push_back(received - ts);
    host.push_back(painted - received);
  }
  Percentiles p;
  p.n = ms.size();
  p.p50 = Percentile(ms, 50);
  p.p99 = Percentile(ms, 99);
  p.hop99 = Percentile(hop, 99);
  p.host99 = Percentile(host, 99);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--floor") return Floor(args[1], std::stoi(args[2]), std::stoi(args[3]));
  if (args.size() == 4 && args[0] == "--source") return SourceOnly(args[1], args[2], std::stoi(args[3]));
  if (args.size() < 2) {
    std::cerr << "usage: mqtt_link_bench MAINPICTURE PROJECT [SECONDS]\n";
    return 2;
  }
  const std::string mainpicture = args[0], project = args[1];
  const int seconds = args.size() > 2 ? std::stoi(args[2]) : 10;
  q42::testing::MqttBroker broker;
  if (!broker.Start()) {
    std::cerr << "mosquitto did not start\n";
    return 1;
  }
  const std::string url = broker.Url("q42");
  const auto topics = Topics(project);
  const std::string self = "/proc/self/exe";
  char exe[4096] = {};
  const ssize_t len = ::readlink(self.c_str(), exe, sizeof exe - 1);
  const std::string me = len > 0 ? std::string(exe, static_cast<size_t>(len)) : std::string(argv[0]);

  std::printf(
      "| rate (updates/s) | kind | updates | CPU s | CPU s per 1,000 | latency p50 ms | p99 ms "
      "| p99 sent->received | p99 received->painted |\n|---|---|---|---|---|---|---|---|---|\n");
  for (const int rate : {100, 1000}) {
    struct Kind {
      const char* name;
      std::vector<std::string> argv;
    };
    const std::string trace = (broker.dir() / ("trace-" + std::to_string(rate) + ".csv")).string();
    const std::vector<Kind> kinds = {
        {"floor: bare client into a map",
         {me, "--floor", "127.0.0.1", std::to_string(broker.port()), std::to_string(seconds + 3)}},
        {"link source, no painting", {me, "--source", url, project, std::to_string(seconds + 3)}},
        {"panel: mainpicture run --headless",
         {mainpicture, "run", "--headless", "--project", project, "--link", url, "--duration",
          std::to_string(seconds + 3) + "s", "--out", (broker.dir() / "out").string(), "--trace", trace}},
    };
    for (const Kind& k : kinds) {
      ChildProcess child(k.argv, (broker.dir() / "child.log").string());
      std::this_thread::sleep_for(1500ms);  // started and connected
      const double before = CpuSeconds(child.pid());
      const uint64_t sent = Publish(url, topics, rate, seconds);
      std::this_thread::sleep_for(200ms);
      const double cpu = CpuSeconds(child.pid()) - before;
      child.Wait(10s);
      child.Stop();
      const Percentiles p = k.argv[0] == mainpicture ? Latency(trace) : Percentiles{};
      const auto shown = [&](double v) { return p.n ? std::to_string(v).substr(0, 5) : std::string(); };
      std::printf("| %d | %s | %llu | %.3f | %.4f | %s | %s | %s | %s |\n", rate, k.name,
                  static_cast<unsigned long long>(sent), cpu, cpu * 1000.0 / static_cast<double>(sent),
                  shown(p.p50).c_str(), shown(p.p99).c_str(), shown(p.hop99).c_str(),
                  shown(p.host99).c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
