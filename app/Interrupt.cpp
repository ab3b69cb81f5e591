#include "app/Interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/ScratchFolder.h"

namespace q42::app {

namespace {

// A step of the run is short; a single long script command (advance 24h) is not.
constexpr auto kGrace = std::chrono::seconds(5);

std::atomic<int> caught{0};

void Write(const char* text) {
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
}

[[noreturn]] void EndNow(int signal) {
  ScratchFolder::RemoveAllOwn();
  Write("mainpicture: stopped without a summary; the scratch copy is removed\n");
  ::_exit(InterruptedStatus(signal));
}

void Watch(sigset_t set) {
  int signal = 0;
  if (::sigwait(&set, &signal) != 0) return;
  caught.store(signal);
  // A second signal, or the grace period gone, ends the process here.
  timespec grace{static_cast<time_t>(kGrace.count()), 0};
  siginfo_t info{};
  if (::sigtimedwait(&set, &info, &grace) > 0) EndNow(info.si_signo);
  EndNow(signal);
}

}  // namespace

void CatchInterrupts() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(Watch, set).detach();
}

int InterruptSignal() {
  return caught.load();
}

}  // namespace q42::app
