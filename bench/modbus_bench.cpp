// The Modbus link's polling cycle on the bundled project's register map, against
// an in-process controller on a loopback port: requests per cycle against the
// floor (the map's runs of adjacent addresses), and the polling thread's CPU per
// cycle against a bare libmodbus client sending the same requests in a loop.
#include <benchmark/benchmark.h>
#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/Host.h"
#include "link/Payload.h"
#include "link/modbus/ModbusServer.h"
#include "link/modbus/ModbusSource.h"
#include "view/Renderer.h"

namespace q42::link::modbus {
namespace {

namespace fs = std::filesystem;

std::optional<Settings> BundledMap(benchmark::State& state) {
  std::ifstream in(fs::path(Q42_BUILD_PROJECT_DIR) / "Link.json");
  if (!in) {
    state.SkipWithError("the bundled project is not built");
    return std::nullopt;
  }
  return ParseSettings(nlohmann::json::parse(in)["channels"]["Ch1"]["modbus"],
                       "Link.json: channels.Ch1.modbus", "Ch1");
}

// The panel's polling thread: one iteration is one complete reading of the map.
void BM_ModbusPollCycle(benchmark::State& state) {
  std::optional<Settings> map = BundledMap(state);
  if (!map) return;
  Server plc(*map, "127.0.0.1", 0);
  host::HostOptions ho;
  ho.project = Q42_BUILD_PROJECT_DIR;
  host::Host host(ho);
  ClientOptions o;
  o.url = "modbus://127.0.0.1:" + std::to_string(plc.Port()) + "/1";
  o.settings = *map;
  o.settings.pollMs = 10;  // the shortest cycle the link file allows
  o.report = [](const std::string&) {};
  ModbusSource link(std::move(o));
  while (link.Counters().cycles == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const PollCounters start = link.Counters();
  uint64_t seen = start.cycles;
  for (auto _ : state) {
    while (link.Counters().cycles == seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    seen = link.Counters().cycles;
    link.Pump(host, 0);
  }
  const PollCounters end = link.Counters();
  const double cycles = static_cast<double>(end.cycles - start.cycles);
  state.counters["requests_per_cycle"] = static_cast<double>(end.requests - start.requests) / cycles;
  state.counters["floor_address_runs"] = static_cast<double>(AddressRuns(*map));
  state.counters["poll_cpu_us_per_cycle"] = static_cast<double>(end.cpuNs - start.cpuNs) / 1000.0 / cycles;
}
BENCHMARK(BM_ModbusPollCycle)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: a bare client sending the plan's read requests, nothing else.
void BM_ModbusBareClientCycle(benchmark::State& state) {
  std::optional<Settings> map = BundledMap(state);
  if (!map) return;
  Server plc(*map, "127.0.0.1", 0);
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", plc.Port());
  if (!ctx || modbus_connect(ctx) != 0) {
    state.SkipWithError("cannot connect");
    if (ctx) modbus_free(ctx);
    return;
  }
  const std::vector<Request> plan = PlanRequests(*map);
  uint16_t words[kMaxRegistersPerRequest];
  for (auto _ : state) {
    for (const Request& r : plan)
      benchmark::DoNotOptimize(modbus_read_registers(ctx, r.address, r.count, words));
  }
  state.counters["requests_per_cycle"] = static_cast<double>(plan.size());
  modbus_close(ctx);
  modbus_free(ctx);
}
BENCHMARK(BM_ModbusBareClientCycle)->Unit(benchmark::kMicrosecond);

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// A changing speed at the controller to the painted picture, in the loop a
// headless `run --link` makes (take what arrived, paint, 5 ms pause): reading
// -> painted (the host's part) and change -> painted (with the wait for the
// next poll cycle of 100 ms).
void BM_ModbusPollToPainted(benchmark::State& state) {
  std::optional<Settings> map = BundledMap(state);
  if (!map) return;
  view::EnsureGuiApplication(true);
  Server plc(*map, "127.0.0.1", 0);
  host::HostOptions ho;
  ho.project = Q42_BUILD_PROJECT_DIR;
  host::Host host(ho);
  view::Renderer renderer(host);
  host.Create();
  host.Show();
  ClientOptions o;
  o.url = "modbus://127.0.0.1:" + std::to_string(plc.Port()) + "/1";
  o.settings = *map;
  o.report = [](const std::string&) {};
  ModbusSource link(std::move(o));
  link.SetTracing(true);
  const std::string speed = "Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>";
  std::vector<double> readingToPainted, changeToPainted;
  int16_t value = 1;
  uint32_t phase = 12345;
  for (auto _ : state) {
    // At a random point of the poll cycle, as a machine's changes come.
    phase = phase * 1103515245u + 12345u;
    std::this_thread::sleep_for(std::chrono::milliseconds((phase >> 16) % 100));
    plc.Put(speed, Variant::Int(++value));
    const int64_t changed = SystemMs();
    for (bool painted = false; !painted;) {
      link.Pump(host, SystemMs());
      renderer.Render();
      const int64_t now = SystemMs();
      for (const AppliedUpdate& u : link.TakeApplied())
        if (u.name == speed) {
          readingToPainted.push_back(static_cast<double>(now - u.receivedMs));
          changeToPainted.push_back(static_cast<double>(now - changed));
          painted = true;
        }
      if (!painted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  state.counters["reading_to_painted_p50_ms"] = Percentile(readingToPainted, 0.5);
  state.counters["reading_to_painted_p99_ms"] = Percentile(readingToPainted, 0.99);
  state.counters["change_to_painted_p50_ms"] = Percentile(changeToPainted, 0.5);
  state.counters["change_to_painted_p99_ms"] = Percentile(changeToPainted, 0.99);
  host.Terminate();
}
BENCHMARK(BM_ModbusPollToPainted)->Iterations(150)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace q42::link::modbus
