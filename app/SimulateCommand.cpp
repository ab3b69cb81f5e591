// `mainpicture simulate`: the built-in machine simulator offered as a machine
// would offer its values, one simulated machine per --link (each under its own
// prefix, so one broker carries a plant's machines), the first one also as a
// Modbus TCP controller with --serve-modbus, in real time until --duration is
// over or SIGINT/SIGTERM ends it.
#include <CLI/CLI.hpp>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "app/Commands.h"
#include "app/Interrupt.h"
#include "app/Script.h"
#include "host/Host.h"
#include "link/LinkFile.h"
#include "link/Payload.h"
#include "link/Publisher.h"
#include "link/Simulator.h"
#include "link/modbus/ModbusServer.h"
#include "platform/Fault.h"

namespace q42::app {

namespace {

constexpr auto kCycle = std::chrono::milliseconds(20);

struct SimulateOptions {
  std::vector<std::string> links;
  std::string serveModbus;  // ADDR:PORT; empty: none
  uint32_t seed = 1;
  std::string duration;  // empty: until a signal
  std::string project;
  bool quiet = false;
  int stormMs = 0;  // every warning of every machine toggles this often; 0: the simulator's own warnings
};

constexpr const char* kName = "mainpicture simulate: ";

// The six warning words of machine 1 (designation Q42), as the panel reads them.
std::vector<std::string> WarningWords(const std::string& channel) {
  std::vector<std::string> words;
  for (int w = 1; w <= 6; ++w)
    words.push_back(channel + ".Q42_T_warnung<.mQ42_warn_0" + std::to_string(w) + ">");
  return words;
}

// One simulated machine and where its values go.
struct Machine {
  std::unique_ptr<host::Host> host;
  std::unique_ptr<link::Simulator> simulator;
  std::vector<std::unique_ptr<link::Publisher>> publishers;
  std::string channel;
  std::map<std::string, Variant> published;
  uint64_t updates = 0, writes = 0, refused = 0;

  // The machine's values that differ from what was last published.
  std::vector<std::pair<std::string, Variant>> Changed() {
    std::vector<std::pair<std::string, Variant>> out;
    for (auto& [name, value] : host->Variables()) {
      if (name.rfind(channel + ".", 0) != 0) continue;
      auto it = published.find(name);
      if (it != published.end() && it->second == value) continue;
      published[name] = value;
      out.emplace_back(name, std::move(value));
    }
    return out;
  }

  // A panel's write: the machine takes it when it converts to the variable's kind.
  void Take(const std::string& name, const std::string& payload) {
    const Variant* present = host->PeekVariable(name);
    if (!present) return;
    const link::Decoded d = link::DecodePayload(payload, present->kind());
    if (!d.value) {
      ++refused;
      std::cerr << kName << "write to " << name << " refused: " << d.error << '\n';
      return;
    }
    ++writes;
    host->SetVariable(name, *d.value);
  }
};

int Simulate(const SimulateOptions& o) {
  const std::filesystem::path project =
      o.project.empty() ? DefaultProject() : std::filesystem::path(o.project);
  if (project.empty() || !std::filesystem::is_directory(project)) {
    std::cerr << kName << "no project folder: give --project DIR or set Q42_PROJECT\n";
    return 2;
  }
  int64_t durationMs = -1;
  if (!o.duration.empty()) {
    try {
      durationMs = OptionDurationMs(o.duration);  // the rule of run and serve: a bare number is seconds
    } catch (const SyntaxError& e) {
      std::cerr << kName << "--duration: " << e.what() << '\n';
      return 2;
    }
  }
  std::vector<Machine> machines;
  try {
    const std::string channel = link::MachineChannel(project);
    if (o.links.empty() && o.serveModbus.empty()) {
      std::cerr << kName << "give --link URL or --serve-modbus ADDR:PORT\n";
      return 2;
    }
    const size_t count = std::max<size_t>(o.links.size(), 1);
    for (size_t i = 0; i < count; ++i) {
      Machine m;
      host::HostOptions ho;
      ho.project = project;  // read only: the machine's host never creates the control
      m.host = std::make_unique<host::Host>(std::move(ho));
      link::SimulatorOptions so;
      so.seed = o.seed + static_cast<uint32_t>(i);
      m.simulator = std::make_unique<link::Simulator>(*m.host, so);
      m.channel = channel;
      if (i < o.links.size()) m.publishers.push_back(link::MakePublisher(*m.host, o.links[i], project));
      if (i == 0 && !o.serveModbus.empty())
        m.publishers.push_back(link::modbus::MakeModbusPublisher(*m.host, o.serveModbus, project));
      machines.push_back(std::move(m));
    }
  } catch (const link::LinkError& e) {
    std::cerr << kName << e.what() << '\n';
    return 2;
  } catch (const Fault& f) {
    std::cerr << kName << f.description << '\n';
    return 2;
  }
  CatchInterrupts();
  if (!o.quiet) {
    for (const auto& m : machines) {
      for (const auto& p : m.publishers) std::cerr << kName << "publishing to " << p->Describe() << '\n';
    }
  }

  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  while (!Interrupted()) {
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    for (Machine& m : machines) {
      for (const auto& p : m.publishers) {
        for (const auto& [name, payload] : p->TakeWrites()) m.Take(name, payload);
      }
      m.simulator->Step(elapsed);
      m.host->Advance(std::max<int64_t>(0, elapsed - m.host->Now()));
      if (o.stormMs > 0) {
        // All bits set in even periods, none in odd ones: every warning comes and goes.
        const bool on = (elapsed / o.stormMs) % 2 == 0;
        for (const std::string& word : WarningWords(m.channel)) {
          if (m.host->PeekVariable(word))
            m.host->SetVariable(word, Variant::Int(on ? -1 : 0));  // an Integer: -1 has all 16 bits
        }
      }
      const auto changed = m.Changed();
      m.updates += changed.size();
      for (const auto& p : m.publishers) p->Publish(changed);
    }
    if (durationMs >= 0 && elapsed >= durationMs) break;
    next += kCycle;
    std::this_thread::sleep_until(next);
  }
  // What the other side took, not what was offered: a broker that was never
  // reached took nothing, and that is no success.
  bool unreached = false;
  for (Machine& m : machines) {
    for (const auto& p : m.publishers) {
      p->Stop();
      if (!p->Reached()) {
        unreached = true;
        std::cerr << kName << p->Describe() << ": never connected: nothing published (" << m.updates
                  << " values were ready)\n";
      } else if (!o.quiet) {
        const uint64_t accepted = p->Accepted();
        std::cerr << kName << p->Describe() << ": " << accepted << (accepted == 1 ? " value" : " values")
                  << " published, " << m.writes << (m.writes == 1 ? " write" : " writes") << " taken, "
                  << m.refused << " refused\n";
      }
    }
  }
  if (unreached) return 1;
  return 0;
}

}  // namespace

void AddSimulateCommand(CLI::App& app) {
  auto o = std::make_shared<SimulateOptions>();
  CLI::App* sub = app.add_subcommand(
      "simulate",
      "A simulated Q42 packaging machine, published as a machine would: it runs up within a second to about "
      "300 rpm, counts good and rejected packs, raises warnings (an emergency stop, a jam that stops it, "
      "film "
      "and tape ends, flashing elements, texts), ejects rejects, plans brand changes and stops now and then; "
      "the same seed gives the same history. Retained values under the URL's prefix, \"online\" on "
      "<prefix>/$state with \"offline\" as the last will, writes taken from <topic>/set. One machine per "
      "--link; with --serve-modbus, the first machine also as a Modbus TCP controller.");
  sub->add_option(
         "--link", o->links,
         "Where a machine publishes: mqtt://HOST[:PORT]/PREFIX or mqtts://... (repeat for more machines)")
      ->type_name("URL");
  sub->add_option(
         "--serve-modbus", o->serveModbus,
         "Answer Modbus TCP on ADDR:PORT (e.g. 127.0.0.1:1502) at the addresses of the project's register "
         "map (Link.json), as the first machine's controller would")
      ->type_name("ADDR:PORT");
  sub->add_option("--seed", o->seed, "The simulator's seed (machine K takes seed + K - 1). Default: 1")
      ->type_name("N");
  sub->add_option("--duration", o->duration,
                  "How long to run (60s, 10m, 1500ms; a number is seconds). Default: until SIGINT or SIGTERM")
      ->type_name("DURATION");
  sub->add_option("--project", o->project,
                  "The HMI project whose variables and link file the machine has. Default: as for run")
      ->type_name("DIR");
  sub->add_option(
         "--alarm-storm", o->stormMs,
         "An alarm storm for tests and benchmarks: every warning of every machine comes and goes every MS "
         "milliseconds (at least 20, the machine's cycle)")
      ->type_name("MS")
      ->check(CLI::Range(20, 3'600'000).description(""));
  sub->add_flag("--quiet,-q", o->quiet, "No start and summary lines: only warnings and errors");
  sub->footer(
      "Exit status: 0 success, 1 a broker was never reached, 2 a usage error, a link that cannot work or "
      "a port in use.");
  sub->callback([o] {
    const int code = Simulate(*o);
    if (code != 0) throw CLI::RuntimeError(code);
  });
}

}  // namespace q42::app
