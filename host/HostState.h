// What the host's parts share: options, the fault plan, the log, the variable
// store, simulated time and the records the services keep. Internal to host/.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/EventLog.h"
#include "host/Host.h"
#include "host/PictureCache.h"
#include "host/Reach.h"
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
// Open addressing in a power-of-two table (at most half full): a look-up is a
// multiply and a probe or two, no division by a prime as in a node map.
class ScreenCountTable {
 public:
  ScreenCounts& operator[](std::pair<int32_t, int32_t> at) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    Slot& s = slots_[Probe(Key(at.first, at.second))];
    if (!s.used) {
      s = {Key(at.first, at.second), true, {}};
      ++used_;
    }
    return s.counts;
  }
  const ScreenCounts* Find(int32_t screen, int32_t mode) const {
    if (slots_.empty()) return nullptr;
    const Slot& s = slots_[Probe(Key(screen, mode))];
    return s.used ? &s.counts : nullptr;
  }

 private:
  struct Slot {
    uint64_t key = 0;
    bool used = false;
    ScreenCounts counts;
  };
  static uint64_t Key(int32_t screen, int32_t mode) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(screen)) << 32) | static_cast<uint32_t>(mode);
  }
  // The slot holding `key`, or the free one where it belongs (the table is never full).
  size_t Probe(uint64_t key) const {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (slots_[i].used && slots_[i].key != key) i = (i + 1) & mask;
    return i;
  }
  void Grow() {
    std::vector<Slot> previous = std::move(slots_);
    slots_.assign(previous.empty() ? 16 : previous.size() * 2, Slot{});
    for (const Slot& s : previous) {
      if (s.used) slots_[Probe(s.key)] = s;
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

struct HostState {
  explicit HostState(HostOptions o) : options(std::move(o)) {}

  HostOptions options;
  FaultPlan faults;
  EventLog log;
  VariableStore store;
  Reach reach;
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
  std::unique_ptr<std::ostream> reporterFile;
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
