#include "hosts/signals/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>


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

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP};
constexpr int kBreakAndEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handlers read: plain globals, set before the handlers are
// installed.
int Pipe[2] = {-1, -1};
volatile sig_atomic_t Arrived = 0;  // a heard signal's number may wait in the pipe

struct Taken {
  int signal;
  bool heard;
  struct sigaction previous;
};
std::vector<Taken> TakenSignals;

void Forward(int sig) {
  int saved = errno;
  auto byte = static_cast<unsigned char>(sig);
  ssize_t ignored = write(Pipe[1], &byte, 1);
  (void)ignored;
  Arrived = 1;
  errno = saved;
}

void Die(int sig) {
  PutBackNow();
  signal(sig, SIG_DFL);
  raise(sig);
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void Take(int sig, bool heard) {
  Taken taken{sig, heard, {}};
  if (sigaction(sig, nullptr, &taken.previous) != 0) return;
  if (!(taken.previous.sa_flags & SA_SIGINFO) && taken.previous.sa_handler == SIG_IGN) return;
  TakenSignals.push_back(taken);
  Install(sig, heard ? Forward : Die);
}

}  // namespace

std::span<const int> EndingSignals() { return kEndingSignals; }

std::span<const int> BreakAndEndingSignals() { return kBreakAndEndingSignals; }

std::span<const int> FatalSignals() {
  static const std::vector<int> all = [] {
    std::vector<int> signals(std::begin(kFatalSignals), std::end(kFatalSignals));
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
    return signals;
  }();
  return all;
}

bool TakeSignals(std::span<const int> heard, Restore restore) {
  if (pipe2(Pipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  Arrived = 0;
  SetRestore(restore);
  for (int sig : heard) Take(sig, true);
  for (int sig : FatalSignals())
    if (std::find(heard.begin(), heard.end(), sig) == heard.end()) Take(sig, false);
  return true;
}

void ReleaseSignals() {
  for (const Taken& taken : TakenSignals) sigaction(taken.signal, &taken.previous, nullptr);
  TakenSignals.clear();
  SetRestore(nullptr);
  for (int& end : Pipe) {
    if (end != -1) close(end);
    end = -1;
  }
  Arrived = 0;
}

bool Hears(int sig) {
  return std::any_of(TakenSignals.begin(), TakenSignals.end(),
                     [sig](const Taken& taken) { return taken.signal == sig && taken.heard; });
}

int SignalPipe() { return Pipe[0]; }

void* SignalEvent() { return nullptr; }

int NextSignal() {
  if (!Arrived || Pipe[0] == -1) return 0;
  // Cleared before the pipe is read: a signal that comes meanwhile sets it
  // again, and one already in the pipe is read now.
  Arrived = 0;
  unsigned char byte;
  ssize_t n;
  do {
    n = read(Pipe[0], &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return 0;
  Arrived = 1;  // more may wait behind it
  return byte;
}

void RaiseDefault(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
  Install(sig, Forward);
}

void HearSessionEnd() {}

}  // namespace hosts
