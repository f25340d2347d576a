#include "hosts/signals/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace hosts {

namespace {

int SignalPipe[2] = {-1, -1};

struct TakenSignal {
  int signal;
  struct sigaction previous;
};
std::vector<TakenSignal> TakenSignals;

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP};

}  // namespace

std::span<const int> EndingSignals() { return kEndingSignals; }

bool OpenSignalPipe() { return pipe2(SignalPipe, O_NONBLOCK | O_CLOEXEC) == 0; }

int SignalPipeReadEnd() { return SignalPipe[0]; }

void CloseSignalPipe() {
  for (int& end : SignalPipe) {
    if (end != -1) close(end);
    end = -1;
  }
}

void ForwardSignal(int sig) {
  int saved = errno;
  auto byte = static_cast<unsigned char>(sig);
  ssize_t ignored = write(SignalPipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void InstallHandler(int sig, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void TakeSignal(int sig, void (*handler)(int)) {
  TakenSignal taken{sig, {}};
  if (sigaction(sig, nullptr, &taken.previous) != 0 || taken.previous.sa_handler == SIG_IGN) return;
  TakenSignals.push_back(taken);
  InstallHandler(sig, handler);
}

void RestoreSignals() {
  for (const TakenSignal& taken : TakenSignals) sigaction(taken.signal, &taken.previous, nullptr);
  TakenSignals.clear();
}

}  // namespace hosts
