#include "app/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace q42::app {

namespace {

// A whole decimal number in `text`, or false.
bool Whole(const char* text, unsigned long long& value) {
  if (text == nullptr || *text == '\0') return false;
  const char* end = text + std::strlen(text);
  auto [stop, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && stop == end;
}

}  // namespace

ServiceNotifier::ServiceNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (socket == nullptr || *socket == '\0') return;
  std::string name = socket;
  if (name[0] != '/' && name[0] != '@') {
    problem_ = "$NOTIFY_SOCKET " + name + " is no absolute path or abstract socket name";
    return;
  }
  if (name.size() >= sizeof(sockaddr_un::sun_path)) {
    problem_ = "$NOTIFY_SOCKET is longer than a socket address holds";
    return;
  }
  if (name[0] == '@') name[0] = '\0';  // the abstract namespace
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    problem_ = std::string("no socket for systemd's notifications: ") + std::strerror(errno);
    return;
  }
  address_ = std::move(name);

  // The watchdog is ours unless it names another process.
  unsigned long long usec = 0, pid = 0;
  if (!Whole(std::getenv("WATCHDOG_USEC"), usec) || usec == 0) return;
  if (const char* p = std::getenv("WATCHDOG_PID"); p != nullptr && *p != '\0') {
    if (!Whole(p, pid) || pid != static_cast<unsigned long long>(::getpid())) return;
  }
  // Anything beyond a day is as good as none; the bound keeps the arithmetic in range.
  constexpr unsigned long long kDayUsec = 86'400'000'000ULL;
  watchdog_ = std::chrono::microseconds(static_cast<long long>(std::min(usec, kDayUsec)));
}

ServiceNotifier::~ServiceNotifier() {
  if (fd_ >= 0) ::close(fd_);
}

void ServiceNotifier::Ready(const std::string& status) {
  std::string message = "READY=1";
  if (!status.empty()) message += "\nSTATUS=" + status.substr(0, status.find('\n'));
  ready_ = true;
  if (Send(message)) lastAlive_ = std::chrono::steady_clock::now();
}

void ServiceNotifier::Stopping() {
  Send("STOPPING=1");
}

bool ServiceNotifier::Send(const std::string& message) {
  if (fd_ < 0) return false;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, address_.data(), address_.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() +
                                             (address_[0] == '\0' ? 0 : 1));
  // Never waits: a manager that does not read must not stop the picture.
  return ::sendto(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&to), length) == static_cast<ssize_t>(message.size());
}

}  // namespace q42::app
