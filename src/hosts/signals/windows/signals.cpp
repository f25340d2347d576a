// Signals on Windows: the console's control events, taken through
// SetConsoleCtrlHandler, as the signals the program knows from Linux. Ctrl-C
// and Ctrl-Break are SIGINT; the console's closing, the user's logging off
// and the system's shutting down are SIGHUP's number. The handler runs on a
// thread of its own that Windows starts for each event; for the endings,
// Windows ends the process as soon as it returns, so it waits (at most as
// long as Windows gives it) until the run has come to its end and given
// back what it changed.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <mutex>
#include <vector>

#include "hosts/signals/fatal_signals.h"
#include "hosts/signals/signals.h"
#include "platform/platform.h"

namespace hosts {

namespace {

constexpr int kHangUp = 1;
constexpr int kEndingSignals[] = {SIGTERM, kHangUp};
constexpr int kFatalSignals[] = {SIGINT, kHangUp};

// How long the handler holds the process up after a closing event: Windows
// ends it after 5 s (the console closed) or 20 s (logging off) whatever the
// handler does.
constexpr DWORD kEndingWaitMillis = 4500;

struct Taken {
  int signal;
  void (*handler)(int);
};
// Set on the program's thread, read on the control thread.
std::mutex Lock;
std::vector<Taken> TakenSignals;
bool RemovingOnFatal = false;
std::vector<int> FatalExcept;
HANDLE RunEnded = nullptr;
bool HandlerSet = false;

int SignalOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return SIGINT;
    default:
      return kHangUp;
  }
}

BOOL WINAPI OnControl(DWORD event) {
  const int sig = SignalOf(event);
  void (*handler)(int) = nullptr;
  bool remove = false;
  HANDLE ended = nullptr;
  {
    std::lock_guard<std::mutex> hold(Lock);
    for (const Taken& taken : TakenSignals)
      if (taken.signal == sig) handler = taken.handler;
    remove = !handler && RemovingOnFatal &&
             std::find(FatalExcept.begin(), FatalExcept.end(), sig) == FatalExcept.end();
    ended = RunEnded;
  }
  if (handler == reinterpret_cast<void (*)(int)>(SIG_IGN)) return TRUE;
  if (handler) {
    handler(sig);
    if (sig == SIGINT) return TRUE;
    // The run ends at its next wait; Windows ends the process when this
    // returns, so the program gets its time to give back what it changed
    // and to return from main, which ends this thread with the process.
    if (ended && ::WaitForSingleObject(ended, kEndingWaitMillis) == WAIT_OBJECT_0) ::Sleep(kEndingWaitMillis);
    platform::RemoveNewFilesNow();
    return TRUE;
  }
  if (remove) platform::RemoveNewFilesNow();
  return FALSE;  // the next handler, or Windows' own: the process ends
}

void SetHandler() {
  if (HandlerSet) return;
  if (!RunEnded) RunEnded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::ResetEvent(RunEnded);
  HandlerSet = ::SetConsoleCtrlHandler(OnControl, TRUE) != 0;
}

void DropHandlerIfUnused() {
  if (!HandlerSet || !TakenSignals.empty() || RemovingOnFatal) return;
  ::SetConsoleCtrlHandler(OnControl, FALSE);
  HandlerSet = false;
  // A closing event that is waiting for the run may now let Windows end
  // the process; the program's thread returns from main meanwhile.
  ::SetEvent(RunEnded);
}

// A forwarded signal waits here for the host to take it.
std::atomic<unsigned> Forwarded{0};

}  // namespace

std::span<const int> EndingSignals() { return kEndingSignals; }
std::span<const int> FatalSignals() { return kFatalSignals; }

// Windows has no pipe a handler could write to and a console wait could
// watch together; a host there waits on its console and asks
// TakeForwardedSignals. The pipe stays closed.
bool OpenSignalPipe() {
  Forwarded.store(0);
  return true;
}
int SignalPipeReadEnd() { return -1; }
void CloseSignalPipe() {}

void ForwardSignal(int sig) {
  if (sig > 0 && sig < 32) Forwarded.fetch_or(1u << sig);
}

unsigned TakeForwardedSignals() { return Forwarded.exchange(0); }

void InstallHandler(int sig, void (*handler)(int)) {
  SetHandler();
  std::lock_guard<std::mutex> hold(Lock);
  for (Taken& taken : TakenSignals)
    if (taken.signal == sig) {
      taken.handler = handler;
      return;
    }
  TakenSignals.push_back({sig, handler});
}

void TakeSignal(int sig, void (*handler)(int)) {
  // Only what a console can send is taken; the rest never comes.
  if (sig != SIGINT && sig != kHangUp) return;
  InstallHandler(sig, handler);
}

void RestoreSignals() {
  {
    std::lock_guard<std::mutex> hold(Lock);
    TakenSignals.clear();
  }
  DropHandlerIfUnused();
}

void RemoveNewFilesOnFatalSignals(std::initializer_list<int> except) {
  SetHandler();
  std::lock_guard<std::mutex> hold(Lock);
  RemovingOnFatal = true;
  FatalExcept.assign(except.begin(), except.end());
}

void RestoreFatalSignals() {
  {
    std::lock_guard<std::mutex> hold(Lock);
    RemovingOnFatal = false;
  }
  DropHandlerIfUnused();
}

}  // namespace hosts
