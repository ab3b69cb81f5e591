#include "app/Interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app/FolderLock.h"
#include "app/ScratchFolder.h"

namespace q42::app {

namespace {

// A step of the run is short; a single long script command (advance 24h) is not.
constexpr auto kGrace = std::chrono::seconds(5);

std::atomic<int> caught{0};
std::atomic<bool> stateAccepted{false};
std::atomic<bool> stateAsked{false};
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

// The next SIGINT or SIGTERM within `timeoutMs` (-1: no end), or 0; a SIGUSR1
// on the way is answered and does not count.
int NextSignal(int timeoutMs) {
  pollfd fd{wakeUp[0], POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      wait = static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count()));
    }
    const int ready = ::poll(&fd, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    unsigned char byte = 0;
    if (::read(wakeUp[0], &byte, 1) != 1) {
      if (errno != EINTR) return 0;
      continue;
    }
    if (byte != SIGUSR1) return byte;
    if (stateAccepted) {
      stateAsked = true;
    } else {
      Write("mainpicture: SIGUSR1 asks for the state document, but this run has no --state FILE: ignored\n");
    }
  }
}

// Qt's runtime folder, when the program made one of its own (view/Renderer.cpp).
void RemoveOwnRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr) return;
  const std::filesystem::path folder(runtime);
  const std::string own = "q42-runtime-" + std::to_string(::getpid()) + "-";
  if (folder.filename().string().rfind(own, 0) != 0) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

[[noreturn]] void EndNow(int signal) {
  ScratchFolder::RemoveAllOwn();
  RemoveOwnRuntimeFolder();
  FolderLock::RemoveAllHeld();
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
  ::sigaction(SIGUSR1, &action, nullptr);
}

void AcceptStateRequests(bool accept) {
  stateAccepted = accept;
}

bool TakeStateRequest() {
  return stateAsked.exchange(false);
}

int InterruptSignal() {
  return caught.load();
}

}  // namespace q42::app
