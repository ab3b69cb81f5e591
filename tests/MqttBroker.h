// A mosquitto broker of the test's own: a free port on 127.0.0.1, a generated
// configuration in a temporary folder, stopped by its process id (and the
// folder removed) when the helper goes, even when the test fails.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "ChildProcess.h"
#include "app/ScratchFolder.h"

namespace q42::testing {

// A port nobody listens on now, on the loopback address.
inline int FreeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

inline bool Accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

class MqttBroker {
 public:
  // `extra`: more configuration lines for the listener (TLS, passwords);
  // "{dir}" in them stands for dir().
  explicit MqttBroker(std::string extra = "allow_anonymous true\n")
      : extra_(std::move(extra)), scratch_("q42-broker"), dir_(scratch_.root()) {
    port_ = FreeLoopbackPort();
  }
  ~MqttBroker() { process_.Stop(); }
  MqttBroker(const MqttBroker&) = delete;
  MqttBroker& operator=(const MqttBroker&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  int port() const { return port_; }
  std::string Url(const std::string& prefix, bool tls = false) const {
    return std::string(tls ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port_) + "/" + prefix;
  }

  // Starts (or starts again, on the same port) and waits until it listens; false when it does not.
  bool Start() {
    {
      std::string extra = extra_;
      for (size_t at; (at = extra.find("{dir}")) != std::string::npos;) extra.replace(at, 5, dir_.string());
      std::ofstream conf(dir_ / "mosquitto.conf");
      // Run as root, mosquitto would change to its own user, who cannot read the test's files.
      const passwd* user = ::getpwuid(::getuid());
      if (user) conf << "user " << user->pw_name << "\n";
      conf << "persistence false\nper_listener_settings true\nlistener " << port_ << " 127.0.0.1\n" << extra;
    }
    process_.Start({"/usr/sbin/mosquitto", "-c", (dir_ / "mosquitto.conf").string()},
                   (dir_ / "broker.log").string());
    for (int i = 0; i < 300; ++i) {
      if (Accepts(port_)) return true;
      if (!process_.Running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Gone at once, as a crashed broker is (its retained values with it).
  void Kill() { process_.Kill(); }
  void Stop() { process_.Stop(); }
  // SIGSTOP freezes it with its connections held by the kernel; SIGCONT goes on.
  void Signal(int sig) { process_.Signal(sig); }

 private:
  std::string extra_;
  app::ScratchFolder scratch_;  // removed after the broker stopped
  std::filesystem::path dir_;
  int port_ = 0;
  ChildProcess process_;
};

}  // namespace q42::testing
