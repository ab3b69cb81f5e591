#include "app/Interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/ScratchFolder.h"

namespace q42::app {

namespace {

// A step of the run is short; a single long script command (advance 24h) is not.
constexpr auto kGrace = std::chrono::seconds(5);

std::atomic<int> caught{0};
int wakeUp[2] = {-1, -1};  // the handler writes the signal's number, the watcher reads it

void Write(const char* text) {
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
}

// Only what is safe in a signal handler: the watcher does the rest.
void OnSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t n = ::write(wakeUp[1], &byte, 1);
  errno = saved;
}

int NextSignal(int timeoutMs) {
  pollfd fd{wakeUp[0], POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&fd, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    unsigned char byte = 0;
    if (::read(wakeUp[0], &byte, 1) == 1) return byte;
    if (errno != EINTR) return 0;
  }
}

[[noreturn]] void EndNow(int signal) {
  ScratchFolder::RemoveAllOwn();
  Write("mainpicture: stopped without a summary; the scratch copy is removed\n");
  ::_exit(InterruptedStatus(signal));
}

void Watch() {
  const int signal = NextSignal(-1);
  if (signal == 0) return;
  caught.store(signal);
  // A second signal, or the grace period gone, ends the process here.
  const int second = NextSignal(static_cast<int>(std::chrono::milliseconds(kGrace).count()));
  EndNow(second != 0 ? second : signal);
}

}  // namespace

void CatchInterrupts() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  if (::pipe2(wakeUp, O_CLOEXEC) != 0) return;  // then the signals keep their default action
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  std::thread(Watch).detach();
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() {
  return caught.load();
}

}  // namespace q42::app
