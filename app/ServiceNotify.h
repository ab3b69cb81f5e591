// Telling systemd how the service is doing: ready, still alive (the watchdog),
// stopping. systemd's notification protocol is one datagram of text lines per
// message to the socket named by $NOTIFY_SOCKET; outside systemd (no such
// socket) every call does nothing.
#pragma once

#include <chrono>
#include <string>

namespace q42::app {

class ServiceNotifier {
 public:
  // Reads $NOTIFY_SOCKET, $WATCHDOG_USEC and $WATCHDOG_PID. A socket name that
  // is no absolute path or abstract name ("@..."), or too long for an address,
  // leaves the notifier off, with `problem()` saying why.
  ServiceNotifier();
  ~ServiceNotifier();
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  bool active() const { return fd_ >= 0; }
  // The watchdog's interval systemd asked for; zero when there is none (or it
  // watches another process).
  std::chrono::microseconds watchdog() const { return watchdog_; }
  const std::string& problem() const { return problem_; }

  // READY=1 with a status line for `systemctl status`; the watchdog is fed from then on.
  void Ready(const std::string& status);
  bool ready() const { return ready_; }
  // The loop went round: WATCHDOG=1, at most once per half the interval, so a
  // loop that stops turning is noticed within one interval.
  void Alive() {
    if (watchdog_.count() == 0 || !ready_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastAlive_ < watchdog_ / 2) return;
    lastAlive_ = now;
    Send("WATCHDOG=1");
  }
  void Stopping();

 private:
  bool Send(const std::string& message);

  int fd_ = -1;
  std::string address_;  // the socket's name, a leading '@' already made a NUL
  std::chrono::microseconds watchdog_{0};
  std::chrono::steady_clock::time_point lastAlive_{};
  std::string problem_;
  bool ready_ = false;
};

}  // namespace q42::app
