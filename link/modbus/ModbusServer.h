// The machine's side of a Modbus TCP link, for demos and tests: serves a
// host's variables at the addresses of a register map, as a controller would,
// with libmodbus's server side on a thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/Publisher.h"
#include "link/modbus/RegisterMap.h"
#include "platform/Variant.h"

namespace q42::host {
class Host;
}

namespace q42::link::modbus {

class Server {
 public:
  // Listens on address:port (port 0: a free one); std::runtime_error naming
  // the address when it cannot. Addresses outside the map answer "illegal data address".
  Server(Settings map, const std::string& address, int port);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();  // closes every connection and joins the thread

  int Port() const;
  uint64_t Requests() const;  // requests answered so far
  // The registers of `variable` take `value`; Fault 6 or 13 when it does not fit the entry's type.
  void Put(const std::string& variable, const Variant& value);
  // What clients wrote since the last call, in order: variable and the number it now holds.
  std::vector<std::pair<std::string, double>> TakeWrites();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "127.0.0.1:1502" -> {"127.0.0.1", 1502}; LinkError naming the text otherwise.
std::pair<std::string, int> ParseHostPort(const std::string& text);

// The simulated machine as a controller: a server on `listen` (ADDRESS:PORT)
// at the addresses of the project's register map, fed with the machine's values.
std::unique_ptr<Publisher> MakeModbusPublisher(host::Host& host, const std::string& listen,
                                               const std::filesystem::path& project);

}  // namespace q42::link::modbus
