// What the host's parts share: options, the fault plan, the log, the variable
// store, simulated time and the records the services keep. Internal to host/.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/EventLog.h"
#include "host/Host.h"
#include "host/PictureCache.h"
#include "host/TextTables.h"
#include "host/Variables.h"

namespace q42::host {

// Fault numbers of injected failures: 1000 + the operation's number here.
enum class Operation : int32_t {
  Other = 0,
  Read,
  Write,
  Picture,
  Resolve,
  ShowScreen,
  Counts,
  Get,
  Set,
  Footer,
  Reporter,
  Runtime,
  ScreenService
};
inline constexpr int32_t kInjectedFaultBase = 1000;

struct ScreenCounts {
  bool present = false;
  int32_t first = 0;
  int32_t second = 0;
};

// Screen counts by screen and mode, hashed as one number: the status cycle
// looks up five of them every run, and a project file may declare very many.
class ScreenCountTable {
 public:
  ScreenCounts& operator[](std::pair<int32_t, int32_t> at) { return entries_[Key(at.first, at.second)]; }
  const ScreenCounts* Find(int32_t screen, int32_t mode) const {
    auto it = entries_.find(Key(screen, mode));
    return it == entries_.end() ? nullptr : &it->second;
  }

 private:
  static uint64_t Key(int32_t screen, int32_t mode) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(screen)) << 32) | static_cast<uint32_t>(mode);
  }
  std::unordered_map<uint64_t, ScreenCounts> entries_;
};

struct HostState {
  explicit HostState(HostOptions o) : options(std::move(o)) {}

  HostOptions options;
  FaultPlan faults;
  EventLog log;
  VariableStore store;
  PictureCache pictures;
  TextTable texts;
  std::string projectLanguage;  // from Project.json; empty: none

  // Simulated time, ms since the host started.
  int64_t now = 0;
  // Change and blink events flow only once the control exists.
  bool created = false;
  uint64_t changesRaised = 0;  // Change events raised on variable servers

  // The project-relative name each path was last resolved from.
  std::unordered_map<std::string, std::string> resolvedNames;
  ScreenCountTable counts;
  std::optional<int32_t> lastScreen;
  uint64_t screenRequests = 0;  // ShowScreen calls of the control, failed ones too

  // The latest reports (the log file has them all) and how many there were.
  std::vector<ReportRecord> reports;
  uint64_t reportCount = 0;
  std::ofstream reporterFile;
  // Counted whether or not the log is on, for a long run's summary.
  uint64_t pictureLoads = 0;  // picture loads the fault plan let through, loaded or not
  uint64_t messageBoxes = 0;
  bool reporterFileOpened = false;  // the first open of a run starts the file afresh

  // The simulated time as a date (days since 1899-12-30); the host starts at 2024-01-01 00:00.
  double Date() const { return 45292.0 + static_cast<double>(now) / 86'400'000.0; }

  // Sets a variable (declaring it when `declare`, else Fault for an undeclared
  // name) and raises Change on its servers when the value changed.
  void Assign(const std::string& name, const Variant& value, bool declare);
};

}  // namespace q42::host
