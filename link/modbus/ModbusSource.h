// The Modbus TCP link: a polling thread of its own reads the register map from
// the machine's controller every cycle and hands the host's thread the latest
// complete reading; the control's writes go out as function 5, 6, 16 or 22.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/Factory.h"
#include "link/LinkFile.h"
#include "link/Source.h"
#include "link/modbus/RegisterMap.h"

namespace q42::link::modbus {

struct ClientOptions {
  std::string url;    // modbus://HOST[:PORT][/UNIT]
  Settings settings;  // the channel's register map, poll and timeout settings
  int64_t staleAfterMs = 2000;
  int64_t reconnectMaxMs = kDefaultReconnectMaxMs;  // the longest pause between attempts
  // Problems worth an operator's or integrator's look, once per episode;
  // called on the host's thread from Pump. Default: standard error.
  std::function<void(const std::string& message)> report;
  // The clock states are kept on (system clock ms); tests may stand in.
  std::function<int64_t()> clock;
};

// Figures of the polling thread, for the run summary and the benchmarks.
struct PollCounters {
  uint64_t cycles = 0;      // complete readings of the map
  uint64_t requests = 0;    // read and write requests sent
  uint64_t failures = 0;    // cycles broken off by a timeout, a lost connection or a bad answer
  uint64_t connects = 0;    // connections made
  uint64_t exceptions = 0;  // exception responses
  uint64_t writes = 0;      // writes sent
  int64_t cpuNs = 0;        // CPU time of the polling thread so far
};

class ModbusSource final : public Source {
 public:
  // Starts the polling thread; MapError when the URL cannot be used.
  explicit ModbusSource(ClientOptions options);
  ~ModbusSource() override;  // stops and joins the thread (within the response timeout)

  void Pump(host::Host& host, int64_t nowMs) override;
  void Written(const std::string& name, const Variant& value) override;
  LinkStatus Status() const override;
  std::optional<bool> Current(const std::string& name) const override;
  bool RealTime() const override { return true; }
  bool Bad(const std::string& name) const override;
  void SetTracing(bool on) override;
  std::vector<AppliedUpdate> TakeApplied() override;

  PollCounters Counters() const;
  // Read requests in one full cycle of the present plan.
  size_t RequestsPerCycle() const;
  // Calls `f` on the polling thread after each complete reading is handed over
  // (benchmarks time reading -> painted from here).
  void OnCycle(std::function<void(int64_t cycleEndMs)> f);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The Modbus source for `url` over the register map of the link file's first
// channel with a "modbus" member. LinkError naming the file and entry when the
// map is wrong or maps a variable the project does not declare.
std::unique_ptr<Source> MakeModbusSource(host::Host& host, const std::string& url,
                                         const std::optional<LinkFile>& file, const LinkRequest& request);

}  // namespace q42::link::modbus
