// The machine's side of a Modbus TCP link, for demos and tests: serves a
// host's variables at the addresses of a register map, as a controller would,
// with libmodbus's server side on a thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  // On the host's thread: clients' writes since the last call go into the
  // host's variables, then every mapped variable's present value into the registers.
  void Exchange(host::Host& host);
  // Sets the registers of one entry directly (tests without a host).
  void Put(const std::string& variable, const Variant& value);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "127.0.0.1:1502" -> {"127.0.0.1", 1502}; std::runtime_error naming the text otherwise.
std::pair<std::string, int> ParseHostPort(const std::string& text);

}  // namespace q42::link::modbus
