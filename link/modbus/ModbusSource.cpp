#include "link/modbus/ModbusSource.h"

#include <modbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/Host.h"
#include "host/WallClock.h"
#include "link/Backoff.h"
#include "platform/Fault.h"

namespace q42::link::modbus {
namespace {

constexpr size_t kMaxPendingWrites = 1000;
constexpr size_t kMaxMessages = 100;

int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool IsException(int err) {
  return err >= EMBXILFUN && err <= EMBXGTAR;
}

// Bytes from `fd` until `n` came or `deadline` passed.
bool ReceiveAll(int fd, uint8_t* into, size_t n, std::chrono::steady_clock::time_point deadline) {
  size_t got = 0;
  while (got < n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t r = ::recv(fd, into + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// One read request and its answer, checked whole on the connection's socket:
// transaction id, protocol, length, the unit that was asked, the function and
// the byte count. (libmodbus takes an answer from any unit, and behind a
// gateway another unit is another machine.) 0 with the data in `data`, an
// exception's EMBX... number, or the failure's errno.
int ReadChecked(int fd, uint16_t tid, int unit, int function, uint16_t address, uint16_t count, int timeoutMs,
                std::vector<uint8_t>& data) {
  const uint8_t q[12] = {static_cast<uint8_t>(tid >> 8),
                         static_cast<uint8_t>(tid),
                         0,
                         0,
                         0,
                         6,
                         static_cast<uint8_t>(unit),
                         static_cast<uint8_t>(function),
                         static_cast<uint8_t>(address >> 8),
                         static_cast<uint8_t>(address),
                         static_cast<uint8_t>(count >> 8),
                         static_cast<uint8_t>(count)};
  if (::send(fd, q, sizeof q, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof q))
    return errno != 0 ? errno : EIO;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t h[8];
  if (!ReceiveAll(fd, h, sizeof h, deadline)) return ETIMEDOUT;
  const int length = h[4] << 8 | h[5];
  if ((h[0] << 8 | h[1]) != tid || h[2] != 0 || h[3] != 0 || length < 2 || length > 254) return EMBBADDATA;
  std::vector<uint8_t> rest(static_cast<size_t>(length - 2));
  if (!rest.empty() && !ReceiveAll(fd, rest.data(), rest.size(), deadline)) return ETIMEDOUT;
  if (h[6] != unit) return EMBBADSLAVE;
  if (h[7] == (function | 0x80)) {
    if (rest.size() != 1 || rest[0] < 1 || rest[0] > 11) return EMBBADEXC;
    return MODBUS_ENOBASE + rest[0];
  }
  const size_t expected = function <= 2 ? (count + 7u) / 8u : 2u * count;
  if (h[7] != function || rest.empty() || rest[0] != expected || rest.size() != expected + 1)
    return EMBBADDATA;
  data.assign(rest.begin() + 1, rest.end());
  return 0;
}

std::string Range(const Request& r) {
  return std::string(TableName(r.table)) + " " + std::to_string(r.address) +
         (r.count > 1 ? "-" + std::to_string(r.address + r.count - 1) : "");
}

// One complete reading of the map: a value per entry, or nothing for an entry
// the controller refused.
struct Reading {
  std::vector<std::optional<double>> values;
  uint64_t writesDone = 0;  // writes sent before this reading began
  int64_t endMs = 0;        // when the last answer came
};

struct Write {
  size_t entry;
  std::vector<uint16_t> words;
  uint64_t seq;
  int64_t queuedMs;
};

}  // namespace

struct ModbusSource::Impl {
  ClientOptions o;
  Url url;
  std::vector<Request> groupedPlan;

  // Shared between the polling thread and the host's thread.
  mutable std::mutex m;
  std::condition_variable wake;
  bool stop = false;
  std::optional<Reading> latest;  // not yet taken by the host
  uint64_t coalesced = 0;
  bool connected = false;
  int64_t lastGoodMs = 0;   // end of the last complete reading
  int64_t downSinceMs = 0;  // first failure after the last good reading; 0: none
  std::string failure;      // the latest failure; empty after a complete reading
  std::deque<Write> writes;
  uint64_t writesQueued = 0;
  uint64_t writesDone = 0;
  std::deque<std::string> messages;
  uint64_t messagesDropped = 0;
  PollCounters counters;
  size_t requestsPerCycle = 0;
  std::function<void(int64_t)> onCycle;

  // The host's thread only.
  int64_t startMs = 0;
  LinkState state = LinkState::None;
  int64_t sinceMs = 0;
  uint64_t updates = 0;
  uint64_t bad = 0;
  std::vector<bool> received;        // an entry's value came over the link
  std::vector<bool> refused;         // the controller refused the entry's address
  std::vector<bool> unfit;           // the value did not fit the variable
  std::vector<host::Quality> shown;  // as last told to the host
  bool qualityTold = false;          // the first Pump tells the host every variable's
  std::vector<uint64_t> writeSeq;    // the latest write queued per entry
  std::unordered_map<std::string, size_t> index;
  std::vector<bool> readOnlyReported;
  bool tracing = false;
  std::vector<AppliedUpdate> applied;
  std::string error;  // why the last attempt failed; empty while readings come

  std::thread thread;

  int64_t Now() const { return o.clock ? o.clock() : host::SystemMs(); }

  void Message(std::string text) {  // with m held
    if (messages.size() < kMaxMessages)
      messages.push_back(std::move(text));
    else
      ++messagesDropped;
  }

  // --- the polling thread ---------------------------------------------------

  // What the polling thread keeps from one cycle to the next.
  struct Poller {
    modbus_t* ctx = nullptr;
    std::vector<Request> plan;
    std::vector<bool> refusedNow;
    std::vector<uint16_t> words = std::vector<uint16_t>(kMaxBitsPerRequest);
    std::vector<uint8_t> data;  // an answer's data bytes
    uint16_t tid = 0;           // the transaction id of the last read
    ::q42::link::Backoff pauses{kDefaultReconnectMaxMs};
    bool troubled = false;      // failed since the last complete reading
    bool incomplete = false;    // this cycle's reading met a passing refusal (busy)
    bool busyReported = false;  // a passing refusal said since the last complete reading
  };

  // Cycles of: connect when not connected, send the control's writes, read
  // the plan, publish the reading; after a failure, wait ever longer.
  void Run() {
    Poller p;
    p.plan = groupedPlan;
    p.pauses = ::q42::link::Backoff(o.reconnectMaxMs);
    p.refusedNow.assign(o.settings.entries.size(), false);
    while (!Stopping()) {
      const auto cycleStart = std::chrono::steady_clock::now();
      if (!p.ctx && !Connect(p)) {
        if (!Backoff(p)) break;
        continue;
      }
      // The control's writes first, so that this cycle reads them back.
      SendWrites(p);
      if (!p.ctx) continue;
      Reading reading;
      if (!ReadPlan(p, reading)) {
        if (!Backoff(p)) break;
        continue;
      }
      if (p.incomplete) {
        p.incomplete = false;
      } else {
        p.busyReported = false;
        p.pauses.Reset();
        Publish(p, std::move(reading));
      }
      std::unique_lock lock(m);
      wake.wait_until(lock, cycleStart + std::chrono::milliseconds(o.settings.pollMs),
                      [&] { return stop || !writes.empty(); });
    }
    Close(p);
  }

  bool Stopping() {
    std::lock_guard lock(m);
    return stop;
  }

  void Close(Poller& p) {
    if (!p.ctx) return;
    modbus_close(p.ctx);
    modbus_free(p.ctx);
    p.ctx = nullptr;
  }

  void Fail(Poller& p, const std::string& what) {
    Close(p);
    std::lock_guard lock(m);
    ++counters.failures;
    // Once per episode: a controller that answers garbage would otherwise be reported at every attempt.
    if (!p.troubled) Message(o.url + ": " + what + "; reconnecting");
    p.troubled = true;
    failure = what;
    connected = false;
    if (downSinceMs == 0) downSinceMs = Now();
  }

  // Waits the next pause (none for the first attempt after a loss); false when the source stops meanwhile.
  bool Backoff(Poller& p) {
    std::unique_lock lock(m);
    wake.wait_for(lock, std::chrono::milliseconds(p.pauses.Next()), [&] { return stop; });
    return !stop;
  }

  bool Connect(Poller& p) {
    p.ctx = modbus_new_tcp_pi(url.host.c_str(), std::to_string(url.port).c_str());
    if (!p.ctx) {
      Fail(p, "cannot create a Modbus context");
      return false;
    }
    const auto us = static_cast<uint32_t>(o.settings.timeoutMs) * 1000;
    modbus_set_response_timeout(p.ctx, us / 1'000'000, us % 1'000'000);
    modbus_set_byte_timeout(p.ctx, us / 1'000'000, us % 1'000'000);
    modbus_set_slave(p.ctx, url.unit);
    if (modbus_connect(p.ctx) != 0) {
      Fail(p, std::string("cannot connect: ") + modbus_strerror(errno));
      return false;
    }
    p.plan = groupedPlan;  // a restarted controller may answer what it refused before
    std::lock_guard lock(m);
    ++counters.connects;
    return true;
  }

  // Sends the writes queued; a write that cannot be sent closes the connection.
  // A controller that stopped (its kernel still takes the connection and the
  // bytes) would do a write whenever it goes on, minutes later, after the panel
  // called it lost. So a write goes only to a controller that has just
  // answered: the first of a batch after a read of the plan's first run, each
  // next one after the answer to the one before. What is left is the time
  // between that answer and the write, microseconds.
  void SendWrites(Poller& p) {
    bool answering = false;
    while (p.ctx) {
      std::optional<Write> w;
      {
        std::lock_guard lock(m);
        if (stop || writes.empty()) break;
        if (Now() - writes.front().queuedMs > o.staleAfterMs) {
          // An operator's setting from before the link was lost is not sent behind their back.
          writesDone = writes.front().seq;
          Message(o.url + ": write of " + o.settings.entries[writes.front().entry].variable +
                  " dropped: the link was down when it was made");
          writes.pop_front();
          continue;
        }
      }
      if (!answering && !p.plan.empty()) {
        int err = 0;
        if (!Read(p, p.plan.front(), err)) {
          // The writes wait, their age counting, for a controller that answers.
          Fail(p, std::string("read of ") + Range(p.plan.front()) +
                      " before a write failed: " + modbus_strerror(err));
          return;
        }
      }
      {
        std::lock_guard lock(m);
        if (stop || writes.empty()) break;
        w = std::move(writes.front());
        writes.pop_front();
      }
      const Entry& e = o.settings.entries[w->entry];
      int rc = 0;
      if (e.table == Table::Coil)
        rc = modbus_write_bit(p.ctx, e.address, w->words[0]);
      else if (e.type == Type::Bit)
        rc = modbus_mask_write_register(p.ctx, e.address, static_cast<uint16_t>(~(1u << e.bit)),
                                        static_cast<uint16_t>(w->words[0] << e.bit));
      else if (w->words.size() == 1)
        rc = modbus_write_register(p.ctx, e.address, w->words[0]);
      else
        rc = modbus_write_registers(p.ctx, e.address, static_cast<int>(w->words.size()), w->words.data());
      const int err = rc < 0 ? errno : 0;
      {
        std::lock_guard lock(m);
        ++counters.requests;
        ++counters.writes;
        writesDone = w->seq;
        if (err != 0 && IsException(err)) {
          ++counters.exceptions;
          Message(o.url + ": write of " + e.variable + " refused: " + modbus_strerror(err));
        } else if (err != 0) {
          // Sent again after reconnecting it might be done twice: dropped, and said so.
          Message(o.url + ": write of " + e.variable + " lost: " + modbus_strerror(err));
        }
      }
      if (err != 0 && !IsException(err)) Fail(p, std::string("write failed: ") + modbus_strerror(err));
      answering = true;
    }
  }

  // One request into p.words; an exception response leaves its errno in `err`.
  // False: the connection is unusable.
  bool Read(Poller& p, const Request& r, int& err) {
    const int function = r.table == Table::Coil       ? 1
                         : r.table == Table::Discrete ? 2
                         : r.table == Table::Holding  ? 3
                                                      : 4;
    err = ReadChecked(modbus_get_socket(p.ctx), ++p.tid, url.unit, function, r.address, r.count,
                      o.settings.timeoutMs, p.data);
    {
      std::lock_guard lock(m);
      ++counters.requests;
    }
    if (err == 0) {
      for (int i = 0; i < r.count; ++i) {
        p.words[i] = BitTable(r.table) ? static_cast<uint16_t>((p.data[i / 8] >> (i % 8)) & 1)
                                       : static_cast<uint16_t>(p.data[2 * i] << 8 | p.data[2 * i + 1]);
      }
    }
    return err == 0 || IsException(err);
  }

  // Every request of the plan into `reading`; false when the connection broke.
  // A run with a refused address is read entry by entry from then on; a busy
  // controller leaves the reading incomplete (p.incomplete) for the next cycle to ask again.
  bool ReadPlan(Poller& p, Reading& reading) {
    {
      std::lock_guard lock(m);
      reading.writesDone = writesDone;
    }
    reading.values.assign(o.settings.entries.size(), std::nullopt);
    for (size_t i = 0; i < p.plan.size(); ++i) {
      const Request r = p.plan[i];
      int err = 0;
      if (!Read(p, r, err)) {
        Fail(p, std::string("read of ") + Range(r) + " failed: " +
                    (err == EMBBADSLAVE ? "the answer came from another unit than " + std::to_string(url.unit)
                                        : std::string(modbus_strerror(err))));
        return false;
      }
      if (err != 0) {
        {
          std::lock_guard lock(m);
          ++counters.exceptions;
        }
        if (err != EMBXILADD) {
          // Busy, or a refusal that says nothing of the addresses: it passes. This
          // cycle's reading is not complete; the run is asked again, whole, next cycle.
          std::lock_guard lock(m);
          if (!p.busyReported)
            Message(o.url + ": read of " + Range(r) + " refused: " + modbus_strerror(err) + "; asked again");
          p.busyReported = true;
          p.incomplete = true;
          return true;
        }
        if (r.entries.size() > 1) {
          std::vector<Request> single;
          for (size_t k : r.entries) {
            const Entry& e = o.settings.entries[k];
            single.push_back(Request{e.table, e.address, static_cast<uint16_t>(e.Width()), {k}});
          }
          p.plan.erase(p.plan.begin() + static_cast<std::ptrdiff_t>(i));
          p.plan.insert(p.plan.begin() + static_cast<std::ptrdiff_t>(i), single.begin(), single.end());
          --i;
          continue;
        }
        const size_t k = r.entries[0];
        if (!p.refusedNow[k]) {
          std::lock_guard lock(m);
          Message(o.url + ": " + o.settings.entries[k].variable + " at " + Range(r) +
                  " refused: " + modbus_strerror(err));
        }
        p.refusedNow[k] = true;
        continue;
      }
      for (size_t k : r.entries) {
        const Entry& e = o.settings.entries[k];
        reading.values[k] = Decode(e, p.words.data() + (e.address - r.address));
        p.refusedNow[k] = false;
      }
    }
    return true;
  }

  // The complete reading for the host's thread, replacing one it has not taken.
  void Publish(Poller& p, Reading reading) {
    const int64_t end = Now();
    std::function<void(int64_t)> cycleHook;
    {
      std::lock_guard lock(m);
      if (p.troubled) Message(o.url + ": reading again");
      p.troubled = false;
      if (latest) ++coalesced;
      failure.clear();
      reading.endMs = end;
      latest = std::move(reading);
      connected = true;
      lastGoodMs = end;
      downSinceMs = 0;
      ++counters.cycles;
      counters.cpuNs = ThreadCpuNs();
      requestsPerCycle = p.plan.size();
      cycleHook = onCycle;
    }
    if (cycleHook) cycleHook(end);
  }

  // --- the host's thread ----------------------------------------------------

  host::Quality QualityOf(size_t k) const {
    using host::Quality;
    if (state != LinkState::Connected) return received[k] ? Quality::LinkLost : Quality::NeverReceived;
    if (refused[k]) return Quality::Refused;
    if (unfit[k]) return Quality::BadPayload;
    return received[k] ? Quality::Current : Quality::NeverReceived;
  }

  void Report(const std::string& text) {
    if (o.report)
      o.report(text);
    else
      std::cerr << "mainpicture: link: " << text << "\n";
  }
};

ModbusSource::ModbusSource(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.o = std::move(options);
  d.url = ParseUrl(d.o.url);
  d.groupedPlan = PlanRequests(d.o.settings);
  const size_t n = d.o.settings.entries.size();
  d.received.assign(n, false);
  d.refused.assign(n, false);
  d.unfit.assign(n, false);
  d.shown.assign(n, host::Quality::NeverReceived);
  d.writeSeq.assign(n, 0);
  d.readOnlyReported.assign(n, false);
  for (size_t i = 0; i < n; ++i) d.index.emplace(d.o.settings.entries[i].variable, i);
  d.startMs = d.Now();
  d.sinceMs = d.startMs;
  d.requestsPerCycle = d.groupedPlan.size();
  d.thread = std::thread([&d] { d.Run(); });
}

ModbusSource::~ModbusSource() {
  {
    std::lock_guard lock(impl_->m);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  impl_->thread.join();
}

void ModbusSource::Pump(host::Host& host, int64_t nowMs) {
  Impl& d = *impl_;
  std::optional<Reading> reading;
  std::deque<std::string> messages;
  bool connected;
  int64_t lastGood, downSince;
  uint64_t dropped;
  std::string failure;
  {
    std::lock_guard lock(d.m);
    reading.swap(d.latest);
    messages.swap(d.messages);
    dropped = std::exchange(d.messagesDropped, 0);
    connected = d.connected;
    lastGood = d.lastGoodMs;
    downSince = d.downSinceMs;
    failure = d.failure;
  }
  d.error = failure;
  for (const std::string& text : messages) d.Report(text);
  if (dropped) d.Report(d.o.url + ": " + std::to_string(dropped) + " further messages left out");

  if (reading) {
    for (size_t k = 0; k < reading->values.size(); ++k) {
      const Entry& e = d.o.settings.entries[k];
      const std::optional<double>& v = reading->values[k];
      if (!v) {
        if (!d.refused[k]) ++d.bad;
        d.refused[k] = true;
        continue;
      }
      d.refused[k] = false;
      // A reading begun before the control's latest write would undo it for a cycle.
      if (d.writeSeq[k] > reading->writesDone) continue;
      const Variant* present = host.PeekVariable(e.variable);
      if (!present) continue;  // the project does not declare it
      try {
        Variant value = ToVariant(e, *v, *present);
        d.unfit[k] = false;
        d.received[k] = true;
        if (!(value == *present)) {
          ++d.updates;
          host.SetVariable(e.variable, value);
          if (d.tracing) d.applied.push_back({e.variable, 0, reading->endMs});
        }
      } catch (const Fault& f) {
        if (!d.unfit[k]) {
          ++d.bad;
          d.Report(d.o.url + ": " + e.variable + ": " + FormatDouble(*v) + " from " + TableName(e.table) +
                   " " + std::to_string(e.address) + " does not fit the variable (" + f.description + ")");
        }
        d.unfit[k] = true;
      }
    }
  }

  // Current while the last good reading is within the stale setting.
  const int64_t reference = lastGood ? lastGood : d.startMs;
  LinkState next = d.state;
  if (connected && nowMs - lastGood <= d.o.staleAfterMs)
    next = LinkState::Connected;
  else if (lastGood && nowMs - reference > d.o.staleAfterMs)
    next = LinkState::Lost;  // never connected: connecting
  if (next != d.state) {
    d.sinceMs = next == LinkState::Lost ? (downSince ? downSince : reference) : lastGood;
    if (next == LinkState::Lost)
      d.Report(d.o.url + ": link lost, values are not current");
    else if (d.state == LinkState::Lost)
      d.Report(d.o.url + ": link back, values are current");
    d.state = next;
  }
  for (size_t k = 0; k < d.shown.size(); ++k) {
    const host::Quality q = d.QualityOf(k);
    if (q == d.shown[k] && d.qualityTold) continue;
    d.shown[k] = q;
    host.SetQuality(d.o.settings.entries[k].variable, q);
  }
  d.qualityTold = true;
}

void ModbusSource::Written(const std::string& name, const Variant& value) {
  Impl& d = *impl_;
  auto it = d.index.find(name);
  if (it == d.index.end()) return;
  const size_t k = it->second;
  const Entry& e = d.o.settings.entries[k];
  if (!Writable(e.table)) {
    if (!d.readOnlyReported[k])
      d.Report(d.o.url + ": " + name + " is read-only (" + TableName(e.table) + " " +
               std::to_string(e.address) + "): the write stays on the panel until the next reading");
    d.readOnlyReported[k] = true;
    return;
  }
  std::vector<uint16_t> words;
  try {
    words = Encode(e, value);
  } catch (const Fault& f) {
    d.Report(d.o.url + ": write of " + name + " not sent: " + f.description);
    return;
  }
  {
    std::lock_guard lock(d.m);
    if (d.writes.size() >= kMaxPendingWrites) {
      d.Message(d.o.url + ": write of " + d.o.settings.entries[d.writes.front().entry].variable +
                " dropped: too many writes waiting for the controller");
      d.writes.pop_front();
    }
    d.writes.push_back(Write{k, std::move(words), ++d.writesQueued, d.Now()});
    d.writeSeq[k] = d.writesQueued;
  }
  d.wake.notify_all();
}

LinkStatus ModbusSource::Status() const {
  const Impl& d = *impl_;
  LinkStatus s;
  s.kind = "modbus";
  s.url = d.o.url;
  s.state = d.state;
  s.sinceMs = d.sinceMs;
  s.updates = d.updates;
  s.bad = d.bad;
  s.error = d.error;
  s.staleAfterMs = d.o.staleAfterMs;
  std::lock_guard lock(d.m);
  s.coalesced = d.coalesced;
  return s;
}

std::optional<bool> ModbusSource::Current(const std::string& name) const {
  const Impl& d = *impl_;
  auto it = d.index.find(name);
  if (it == d.index.end()) return std::nullopt;
  const size_t k = it->second;
  return d.QualityOf(k) == host::Quality::Current;
}

bool ModbusSource::Bad(const std::string& name) const {
  const Impl& d = *impl_;
  auto it = d.index.find(name);
  return it != d.index.end() && (d.refused[it->second] || d.unfit[it->second]);
}

void ModbusSource::SetTracing(bool on) {
  impl_->tracing = on;
}

std::vector<AppliedUpdate> ModbusSource::TakeApplied() {
  return std::exchange(impl_->applied, {});
}

std::unique_ptr<Source> MakeModbusSource(host::Host& host, const std::string& url,
                                         const std::optional<LinkFile>& file, const LinkRequest& request) {
  ChannelMap map = FirstChannelMap(file, "--link \"" + url + "\"");
  ClientOptions o;
  o.url = url;
  o.settings = std::move(map.settings);
  // The link file has been reviewed (MakeSource): every mapped variable is declared.
  o.staleAfterMs = file->staleAfterMs;
  o.reconnectMaxMs = file->reconnectMaxMs;
  for (const Entry& e : o.settings.entries) host.SetQuality(e.variable, host::Quality::NeverReceived);
  if (request.report) o.report = [report = request.report](const std::string& m) { report(m); };
  // A declared variable of the channel without a register never takes the machine's value: said once, at the
  // start.
  std::string unmapped;
  size_t count = 0;
  for (const auto& [name, value] : host.Variables()) {
    if (file->ChannelOf(name) != map.channel || o.settings.Find(name)) continue;
    if (++count <= 8) unmapped += (unmapped.empty() ? "" : ", ") + nlohmann::json(name).dump();
  }
  if (count > 0) {
    const std::string text = "Link.json: " + map.channel->modbusPath + ".registers: no register for " +
                             unmapped + (count > 8 ? " and " + std::to_string(count - 8) + " more" : "") +
                             "; they keep their declared values";
    if (o.report)
      o.report(text);
    else
      std::cerr << "mainpicture: link: " << text << "\n";
  }
  return std::make_unique<ModbusSource>(std::move(o));
}

PollCounters ModbusSource::Counters() const {
  std::lock_guard lock(impl_->m);
  return impl_->counters;
}

size_t ModbusSource::RequestsPerCycle() const {
  std::lock_guard lock(impl_->m);
  return impl_->requestsPerCycle;
}

void ModbusSource::OnCycle(std::function<void(int64_t)> f) {
  std::lock_guard lock(impl_->m);
  impl_->onCycle = std::move(f);
}

}  // namespace q42::link::modbus
