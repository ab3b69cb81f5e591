// The machine's side of a link: what `mainpicture simulate` uses to offer a
// simulated machine's values as the machine would (to a broker, or as a
// Modbus server). Called on one thread; network work happens on the
// publisher's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Variant.h"

namespace q42::host {
class Host;
}

namespace q42::link {

class Publisher {
 public:
  Publisher() = default;
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;
  virtual ~Publisher() = default;

  // The machine's values that changed (every one the first time).
  virtual void Publish(const std::vector<std::pair<std::string, Variant>>& changed) = 0;
  // What panels asked the machine to take since the last call: variable and
  // payload, in arrival order. The caller applies what it accepts.
  virtual std::vector<std::pair<std::string, std::string>> TakeWrites() = 0;
  // Says goodbye as a machine that stops on purpose does.
  virtual void Stop() = 0;
  virtual std::string Describe() const = 0;
  // How many values the other side took so far (a broker: sent on its
  // connection), and whether it was ever reached; a server is always reached.
  virtual uint64_t Accepted() const = 0;
  virtual bool Reached() const { return true; }
};

// A publisher for `url` over the machine variables of `host` (declared from
// `project`, whose link file gives the channel and topics). By scheme; throws
// LinkError for what cannot work.
std::unique_ptr<Publisher> MakePublisher(host::Host& host, const std::string& url,
                                         const std::filesystem::path& project);

// The names of the machine's variables a publisher offers: the link file's
// first channel (Ch1 without one).
std::string MachineChannel(const std::filesystem::path& project);

}  // namespace q42::link
