// Ctrl-C and `timeout` for the commands: SIGINT and SIGTERM ask the run to
// stop at its next step, so that it prints its summary and removes its
// scratch copy itself. A run that does not stop within a grace period, or a
// second signal, has its scratch folders removed for it and ends at once.
#pragma once

namespace q42::app {

// Takes SIGINT, SIGTERM and SIGUSR1 over for this process: the handler only
// wakes a thread of its own that does the rest. Calling it again does nothing.
void CatchInterrupts();

// SIGUSR1 asks for the state document. A run with a state file says so here;
// without one, SIGUSR1 is ignored with one line saying so.
void AcceptStateRequests(bool accept);
// True once after each SIGUSR1 while requests are accepted.
bool TakeStateRequest();

// The signal that asked the run to stop, or 0.
int InterruptSignal();
inline bool Interrupted() {
  return InterruptSignal() != 0;
}

// The exit status for a run ended by `signal`: 128 + its number, as shells report it.
inline int InterruptedStatus(int signal) {
  return 128 + signal;
}

}  // namespace q42::app
