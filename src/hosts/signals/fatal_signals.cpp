#include "hosts/signals/fatal_signals.h"

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace hosts {

namespace {

// Every signal whose default action ends the process (SIGKILL and SIGSTOP
// cannot be caught). Not every architecture has SIGSTKFLT (MIPS has none)
// or SIGEMT (only a few have it).
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS, SIGFPE,
                                 SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ,
                                 SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
                                 SIGSTKFLT,
#endif
#ifdef SIGEMT
                                 SIGEMT,
#endif
};

struct Taken {
  int signal;
  struct sigaction previous;
};
std::vector<Taken> TakenSignals;

// Only async-signal-safe calls.
void RemoveAndDie(int sig) {
  platform::RemoveNewFilesNow();
  signal(sig, SIG_DFL);
  raise(sig);
}

void Take(int sig) {
  Taken taken{sig, {}};
  if (sigaction(sig, nullptr, &taken.previous) != 0 || taken.previous.sa_handler != SIG_DFL ||
      (taken.previous.sa_flags & SA_SIGINFO))
    return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveAndDie;
  sigemptyset(&action.sa_mask);
  if (sigaction(sig, &action, nullptr) == 0) TakenSignals.push_back(taken);
}

}  // namespace

std::span<const int> FatalSignals() { return kFatalSignals; }

void RemoveNewFilesOnFatalSignals(std::initializer_list<int> except) {
  for (int sig : kFatalSignals)
    if (std::find(except.begin(), except.end(), sig) == except.end()) Take(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Take(sig);
}

void RestoreFatalSignals() {
  for (const Taken& taken : TakenSignals) sigaction(taken.signal, &taken.previous, nullptr);
  TakenSignals.clear();
}

}  // namespace hosts
