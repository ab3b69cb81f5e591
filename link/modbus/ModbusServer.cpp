/*
 * Serves a register map over Modbus TCP from one background thread and exposes it as a Publisher.
 * The constructor sizes the register image, opens the listener and starts the thread, which waits
 * in select, lets libmodbus answer from the image and queues the values clients wrote. The host's
 * side stores new values with Put and collects the queue with TakeWrites. The mutex guards the
 * image and the queue. The sockets and the libmodbus context belong to the thread until the
 * destructor has joined it.
 */
#include "link/modbus/ModbusServer.h"

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/Host.h"
#include "platform/Fault.h"

namespace q42::link::modbus {
namespace {

// Also the listen backlog. A connection accepted beyond this number is closed at once.
constexpr size_t kMaxClients = 16;
constexpr int kSelectMs = 50;  // how soon the thread notices it is to stop

// Modbus sends the high byte first: 0x05 0xDE gives 5 * 256 + 222 = 1502.
uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

struct Server::Impl {
  Settings map;
  modbus_t* ctx = nullptr;
  modbus_mapping_t* mapping = nullptr;
  int listenFd = -1;
  int port = 0;
  // Touched by the server's thread alone while it runs, so it needs no lock; the destructor reads
  // it after the join.
  std::vector<int> clients;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> requests{0};
  std::mutex m;                                   // the mapping and the writes
  std::vector<std::pair<size_t, double>> writes;  // entry, value written by a client
  std::thread thread;

  uint16_t* Registers(Table t) {
    return t == Table::Holding ? mapping->tab_registers : mapping->tab_input_registers;
  }
  uint8_t* Bits(Table t) { return t == Table::Coil ? mapping->tab_bits : mapping->tab_input_bits; }

  // With m held.
  void Store(const Entry& e, const std::vector<uint16_t>& words) {
    if (BitTable(e.table)) {
      Bits(e.table)[e.address] = static_cast<uint8_t>(words[0] != 0);
    } else if (e.type == Type::Bit) {
      uint16_t& r = Registers(e.table)[e.address];
      // Other entries may share this register, so only the entry's own bit changes: with bit 3,
      // 0x00F0 becomes 0x00F8 for a nonzero word and stays 0x00F0 for zero.
      r = static_cast<uint16_t>((r & ~(1u << e.bit)) | (words[0] ? 1u << e.bit : 0u));
    } else {
      std::copy(words.begin(), words.end(), Registers(e.table) + e.address);
    }
  }
  double Load(const Entry& e) {  // with m held
    // Two words are the room there is: an entry wider than that would overrun the array.
    uint16_t w[2] = {0, 0};
    if (BitTable(e.table))
      w[0] = Bits(e.table)[e.address];
    else
      std::copy_n(Registers(e.table) + e.address, e.Width(), w);
    return Decode(e, w);
  }

  // The entries a client's write touched, from the request itself.
  void NoteWrite(const uint8_t* q, int length) {
    const int h = modbus_get_header_length(ctx);
    // The caller passes the reply's length. An exception reply over TCP has 7 header bytes, the
    // function and a code, 9 in all and below 12, so a refused write is not queued.
    if (length < h + 5) return;
    const int fc = q[h];
    const int addr = Word(q + h + 1);
    int count = 1;
    Table table = Table::Holding;
    switch (fc) {
      case MODBUS_FC_WRITE_SINGLE_COIL: table = Table::Coil; break;
      case MODBUS_FC_WRITE_MULTIPLE_COILS:
        table = Table::Coil;
        count = Word(q + h + 3);
        break;
      case MODBUS_FC_WRITE_SINGLE_REGISTER:
      case MODBUS_FC_MASK_WRITE_REGISTER: break;
      case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: count = Word(q + h + 3); break;
      case MODBUS_FC_WRITE_AND_READ_REGISTERS:
        if (length < h + 9) return;
        count = Word(q + h + 7);
        break;
      default: return;
    }
    std::lock_guard lock(m);
    for (size_t k = 0; k < map.entries.size(); ++k) {
      const Entry& e = map.entries[k];
      // Both ranges are half-open. A write of 2 registers at 10 touches a two-word entry at 11 (11
      // < 12 and 10 < 13) but not one at 12. A partly written entry is queued with its whole
      // present value, and bit entries sharing a written register are each queued, changed or not.
      if (e.table == table && e.address < addr + count && addr < e.address + e.Width())
        writes.emplace_back(k, Load(e));
    }
  }

  void Run() {
    std::vector<uint8_t> query(MODBUS_TCP_MAX_ADU_LENGTH);
    while (!stop) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(listenFd, &set);
      int top = listenFd;
      for (int fd : clients) {
        FD_SET(fd, &set);
        top = std::max(top, fd);
      }
      // The timeout lets an idle thread look at the stop flag again. Both the set and the timeout
      // are rebuilt each round because select may alter them.
      timeval tv{0, kSelectMs * 1000};
      if (select(top + 1, &set, nullptr, nullptr, &tv) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (FD_ISSET(listenFd, &set)) {
        int fd = accept(listenFd, nullptr, nullptr);
        // FD_SET on a descriptor of FD_SETSIZE or more would write outside the set, so such a
        // connection is refused even when there is room.
        if (fd >= 0 && (clients.size() >= kMaxClients || fd >= FD_SETSIZE))
          close(fd);
        else if (fd >= 0)
          clients.push_back(fd);
      }
      for (size_t i = 0; i < clients.size();) {
        const int fd = clients[i];
        // A client accepted just above is not in this round's set and waits for the next select.
        if (!FD_ISSET(fd, &set)) {
          ++i;
          continue;
        }
        // One context serves all clients in turn, so it must be pointed at this socket before
        // receiving and replying.
        modbus_set_socket(ctx, fd);
        int rc = modbus_receive(ctx, query.data());
        if (rc > 0) {
          {
            // Taken only after the request is in, so a slow sender does not hold up Put or
            // TakeWrites.
            std::lock_guard lock(m);
            rc = modbus_reply(ctx, query.data(), rc, mapping);
          }
          ++requests;
          NoteWrite(query.data(), rc > 0 ? rc : 0);
        }
        if (rc < 0) {
          close(fd);
          // The next client moves into slot i, so the index stays where it is.
          clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
    }
  }
};

Server::Server(Settings map, const std::string& address, int port) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.map = std::move(map);
  int ends[4] = {0, 0, 0, 0};
  // Each table reaches to the end of its last entry: a two-word entry at 100 needs 102 registers,
  // 0 to 101. Unmapped addresses below that end exist too and start at zero.
  for (const Entry& e : d.map.entries)
    ends[int(e.table)] = std::max(ends[int(e.table)], e.address + e.Width());
  d.mapping = modbus_mapping_new(ends[int(Table::Coil)], ends[int(Table::Discrete)],
                                 ends[int(Table::Holding)], ends[int(Table::Input)]);
  const std::string where = address + ":" + std::to_string(port);
  if (!d.mapping) throw std::runtime_error("Modbus server " + where + ": " + modbus_strerror(errno));
  d.ctx = modbus_new_tcp(address.c_str(), port);
  if (!d.ctx) {
    modbus_mapping_free(d.mapping);
    throw std::runtime_error("Modbus server " + where + ": " + modbus_strerror(errno));
  }
  d.listenFd = modbus_tcp_listen(d.ctx, static_cast<int>(kMaxClients));
  if (d.listenFd < 0) {
    // The text is taken before the cleanup calls, which may change errno. The cleanup is explicit
    // because a throwing constructor never reaches the destructor.
    const std::string why = modbus_strerror(errno);
    modbus_free(d.ctx);
    modbus_mapping_free(d.mapping);
    throw std::runtime_error("Modbus server " + where + ": cannot listen: " + why);
  }
  // With port 0 the system picks the port, so the real one is read back from the socket.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(d.listenFd, reinterpret_cast<sockaddr*>(&bound), &len);
  d.port = ntohs(bound.sin_port);
  // Started last, since Run uses the listener, context and mapping without checking them.
  d.thread = std::thread([&d] { d.Run(); });
}

Server::~Server() {
  Impl& d = *impl_;
  d.stop = true;
  // The join must come before the sockets and the mapping are released, as Run uses them until it
  // returns.
  d.thread.join();
  for (int fd : d.clients) close(fd);
  close(d.listenFd);
  // The context may still name a client socket closed above.
  modbus_set_socket(d.ctx, -1);
  modbus_free(d.ctx);
  modbus_mapping_free(d.mapping);
}

int Server::Port() const {
  return impl_->port;
}
uint64_t Server::Requests() const {
  return impl_->requests;
}

std::vector<std::pair<std::string, double>> Server::TakeWrites() {
  Impl& d = *impl_;
  std::vector<std::pair<size_t, double>> writes;
  {
    // Swapping keeps the lock short; the names are looked up afterwards, in a map that does not
    // change once the thread runs.
    std::lock_guard lock(d.m);
    writes.swap(d.writes);
  }
  std::vector<std::pair<std::string, double>> out;
  out.reserve(writes.size());
  for (const auto& [k, number] : writes) out.emplace_back(d.map.entries[k].variable, number);
  return out;
}

void Server::Put(const std::string& variable, const Variant& value) {
  Impl& d = *impl_;
  std::lock_guard lock(d.m);
  // A variable mapped at several places is stored at each. Encode throws before its entry is
  // touched, but entries stored earlier in the loop keep the new value. An unmapped name does
  // nothing.
  for (const Entry& e : d.map.entries)
    if (e.variable == variable) d.Store(e, Encode(e, value));
}

std::pair<std::string, int> ParseHostPort(const std::string& text) {
  const size_t colon = text.rfind(':');
  auto bad = [&]() -> std::pair<std::string, int> {
    throw LinkError("--serve-modbus \"" + text + "\": not ADDRESS:PORT (for example 127.0.0.1:1502)");
  };
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text.size() - colon > 6)
    return bad();
  const std::string port = text.substr(colon + 1);
  if (!std::all_of(port.begin(), port.end(), ::isdigit)) return bad();
  const int p = std::stoi(port);
  if (p > 65535) return bad();
  in_addr probe{};
  // Accepts dotted IPv4 only; host names and IPv6 addresses are refused.
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &probe) != 1) return bad();
  return {text.substr(0, colon), p};
}

namespace {

class ModbusPublisher final : public Publisher {
 public:
  ModbusPublisher(Settings map, const std::string& address, int port)
      : server_(std::move(map), address, port), where_(address + ":" + std::to_string(server_.Port())) {}

  void Publish(const std::vector<std::pair<std::string, Variant>>& changed) override {
    for (const auto& [name, value] : changed) {
      // Caught per value, so one that does not fit does not keep the rest from being published.
      try {
        server_.Put(name, value);
        ++accepted_;
      } catch (const Fault&) {
        // Out of the register's range: the register keeps its last value, as a controller's would.
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> TakeWrites() override {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, number] : server_.TakeWrites()) out.emplace_back(name, FormatDouble(number));
    return out;
  }
  // Nothing to do here: the connections and the thread end with the server_ member's destructor.
  void Stop() override {}
  std::string Describe() const override {
    return "Modbus TCP on " + where_ + " (" + std::to_string(server_.Requests()) + " requests answered)";
  }
  uint64_t Accepted() const override { return accepted_; }  // values set in its registers

 private:
  // Must stay declared before where_, whose initializer asks it for the port actually bound.
  Server server_;
  std::string where_;
  uint64_t accepted_ = 0;
};

}  // namespace

std::unique_ptr<Publisher> MakeModbusPublisher(host::Host&, const std::string& listen,
                                               const std::filesystem::path& project) {
  const auto [address, port] = ParseHostPort(listen);
  ChannelMap map = FirstChannelMap(LoadLinkFile(project), "--serve-modbus");
  // The server reports a failed start as std::runtime_error; callers get it as LinkError, the type
  // a malformed address already throws.
  try {
    return std::make_unique<ModbusPublisher>(std::move(map.settings), address, port);
  } catch (const std::runtime_error& e) {
    throw LinkError(e.what());
  }
}

}  // namespace q42::link::modbus
