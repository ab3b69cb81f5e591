// `mainpicture simulate`: the built-in machine simulator as the machine's side
// of a link, in real time: --serve-modbus answers Modbus TCP at the addresses
// of the project's register map, as the machine's controller would.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/Commands.h"
#include "app/ScratchFolder.h"
#include "app/Script.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/Renderer.h"
#include "host/Simulator.h"
#include "link/modbus/ModbusServer.h"
#include "link/modbus/RegisterMap.h"
#include "platform/Fault.h"

namespace q42::app {

namespace fs = std::filesystem;

namespace {

constexpr auto kStep = std::chrono::milliseconds(20);  // well inside a panel's poll cycle
constexpr auto kProgressEvery = std::chrono::seconds(10);
constexpr size_t kMaxLinkFileBytes = 1 << 20;

std::atomic<bool> gStop{false};
extern "C" void OnStopSignal(int) { gStop = true; }

struct SimulateOptions {
  std::string project;
  std::string serveModbus;  // ADDRESS:PORT
  std::string duration;     // empty: until SIGINT or SIGTERM
  uint32_t seed = 1;
};

// The first channel's register map in the project's Link.json.
link::modbus::Settings ProjectRegisterMap(const fs::path& project) {
  const fs::path file = project / "Link.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file.string() + ": the project has no link file, so no register map to serve");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text.size() > kMaxLinkFileBytes) throw std::runtime_error(file.string() + ": larger than 1 MiB");
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw std::runtime_error(file.string() + ": " + e.what());
  }
  if (doc.is_object() && doc.contains("channels") && doc["channels"].is_object())
    for (const auto& [name, channel] : doc["channels"].items())
      if (channel.is_object() && channel.contains("modbus"))
        return link::modbus::ParseSettings(channel["modbus"], "Link.json: channels." + name + ".modbus", name);
  throw std::runtime_error(file.string() + ": no channel has a \"modbus\" member");
}

int Simulate(const SimulateOptions& o) {
  try {
    const fs::path project = o.project.empty() ? DefaultProject() : fs::path(o.project);
    if (project.empty() || !fs::is_directory(project)) {
      std::cerr << "mainpicture: no project folder"
                << (project.empty() ? std::string(": give --project DIR or set Q42_PROJECT") : " " + project.string())
                << '\n';
      return 2;
    }
    const int64_t endMs = o.duration.empty() ? INT64_MAX
                                             : ParseDuration(Token{o.duration.find_first_not_of("0123456789") ==
                                                                           std::string::npos
                                                                       ? o.duration + "s"
                                                                       : o.duration,
                                                                   o.duration, false});
    const auto [address, port] = link::modbus::ParseHostPort(o.serveModbus);
    link::modbus::Settings map = ProjectRegisterMap(project);
    const size_t mapped = map.entries.size();

    ScratchFolder scratch("q42-simulate");
    fs::path copy;
    if (std::string error; !scratch.CopyProject(project, copy, error)) throw std::runtime_error(error);
    host::EnsureGuiApplication(true);
    struct GuiRelease {
      ~GuiRelease() { host::ReleaseGuiApplication(); }
    } release;
    host::HostOptions ho;
    ho.project = copy;
    ho.messageBox = [](const std::string&) {};
    host::Host host(ho);
    // The control is made so that the machine has the project's machines and reject words, as in `run`.
    host.Create();
    host::SimulatorOptions so;
    so.seed = o.seed;
    if (const MainPicture* control = host.Control()) {
      so.machines = std::clamp<int>(control->MaschinenAnzahl, 0, 5);
      so.rejectWords = std::clamp(control->AuswurfAnzahl / 16, 0, 31);
      if (!control->MaschinenBez(1).empty()) so.machine = control->MaschinenBez(1);
    }
    host::Simulator simulator(host, so);
    link::modbus::Server server(std::move(map), address, port);
    std::cerr << "mainpicture: serving " << mapped << " variables of " << project.string() << " as Modbus TCP on "
              << address << ":" << server.Port() << " (seed " << o.seed << "); stop with Ctrl+C\n";

    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    const auto start = std::chrono::steady_clock::now();
    auto nextProgress = start + kProgressEvery;
    int64_t elapsed = 0;
    while (!gStop && elapsed < endMs) {
      std::this_thread::sleep_for(kStep);
      const auto now = std::chrono::steady_clock::now();
      elapsed = std::min(endMs, std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
      simulator.Step(elapsed);
      server.Exchange(host);
      if (now >= nextProgress) {
        std::cerr << "mainpicture: " << elapsed / 1000 << " s, " << simulator.changes() << " changes, "
                  << server.Requests() << " requests answered\n";
        nextProgress += kProgressEvery;
      }
    }
    std::cerr << "mainpicture: served " << elapsed / 1000.0 << " s: " << simulator.changes() << " changes, "
              << server.Requests() << " requests answered\n";
    return 0;
  } catch (const SyntaxError& e) {
    std::cerr << "mainpicture: --duration: " << e.what() << '\n';
  } catch (const Fault& f) {
    std::cerr << "mainpicture: " << f.description << " (" << f.number << ", " << f.source << ")\n";
  } catch (const std::exception& e) {
    std::cerr << "mainpicture: " << e.what() << '\n';
  }
  return 2;
}

}  // namespace

void AddSimulateCommand(CLI::App& app) {
  auto o = std::make_shared<SimulateOptions>();
  CLI::App* sub = app.add_subcommand(
      "simulate",
      "Run the built-in machine simulator in real time as the machine's side of a link, for demos and tests.");
  sub->add_option("--serve-modbus", o->serveModbus,
                  "Answer Modbus TCP on ADDRESS:PORT (e.g. 127.0.0.1:1502) at the addresses of the project's "
                  "register map (Link.json), as the machine's controller would")
      ->type_name("ADDRESS:PORT")
      ->required();
  sub->add_option("--project", o->project,
                  "The HMI project folder. Default: $Q42_PROJECT, else <executable>/../share/q42/project, "
                  "else the project of the build tree");
  sub->add_option("--seed", o->seed, "The simulator's seed: same seed, same machine")->capture_default_str();
  sub->add_option("--duration", o->duration,
                  "How long to run (60s, 10m, 1500ms; a number is seconds). Default: until Ctrl+C or SIGTERM");
  sub->footer("Exit status: 0 success, 2 a usage error, a missing project or register map, or a busy port.");
  sub->callback([o] {
    const int code = Simulate(*o);
    if (code != 0) throw CLI::RuntimeError(code);
  });
}

}  // namespace q42::app
