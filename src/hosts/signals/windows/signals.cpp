// Signals on Windows (hosts/signals/signals.h): the console's control
// events, taken through SetConsoleCtrlHandler, as the signals the program
// knows from Linux. Ctrl-C and Ctrl-Break are SIGINT; the console's closing,
// the user's logging off and the system's shutting down are SIGHUP's number.
// The handler runs on a thread of its own that Windows starts for each
// event: a heard one is noted for NextSignal and wakes the host's wait
// (SignalEvent); for an ending one Windows ends the process as soon as the
// handler returns, so it waits (at most as long as Windows gives it) until
// the run has come to its end and given back what it changed. An event
// that is not heard ends the process, after the new files are removed and
// what the host changed is put back.
//
// Logging off and shutting down come to a process that loads user32 (this
// one does, for its window) not as console events but as WM_QUERYENDSESSION
// and WM_ENDSESSION, sent to its top-level windows: a hidden one, on a
// thread of its own so that it answers whatever the program's thread is
// doing, takes them as those events, for the hosts that have no window of
// their own (HearSessionEnd).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "hosts/signals/signals.h"
#include "platform/platform.h"

namespace hosts {

namespace {

constexpr int kHangUp = 1;
constexpr int kEndingSignals[] = {SIGTERM, kHangUp};
constexpr int kBreakAndEndingSignals[] = {SIGINT, SIGTERM, kHangUp};
// What a console can send.
constexpr int kFatalSignals[] = {SIGINT, kHangUp};

// How long the handler holds the process up after a closing event: Windows
// ends it after 5 s (the console closed) or 20 s (logging off) whatever the
// handler does.
constexpr DWORD kEndingWaitMillis = 4500;

// Set on the program's thread, read on the control thread.
std::mutex Lock;
std::vector<int> Heard;
bool HandlerSet = false;
HANDLE RunEnded = nullptr;  // set once the run has given back what it changed
HANDLE Woken = nullptr;     // set when a heard signal came
std::atomic<unsigned> Came{0};  // a bit for each heard signal that came

int SignalOf(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : kHangUp; }

BOOL WINAPI OnControl(DWORD event) {
  const int sig = SignalOf(event);
  bool heard;
  HANDLE ended;
  {
    std::lock_guard<std::mutex> hold(Lock);
    heard = std::find(Heard.begin(), Heard.end(), sig) != Heard.end();
    ended = RunEnded;
  }
  if (!heard) {
    PutBackNow();
    return FALSE;  // the next handler, or Windows' own: the process ends
  }
  Came.fetch_or(1u << sig);
  ::SetEvent(Woken);
  if (sig == SIGINT) return TRUE;
  // The run ends at its next wait; Windows ends the process when this
  // returns, so the program gets its time to give back what it changed and
  // to return from main, which ends this thread with the process.
  if (ended && ::WaitForSingleObject(ended, kEndingWaitMillis) == WAIT_OBJECT_0) ::Sleep(kEndingWaitMillis);
  platform::RemoveNewFilesNow();
  return TRUE;
}

// ---- The session's end.

LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // never held up
    case WM_ENDSESSION:
      // The session may end, and the process with it, once this returns.
      if (w) OnControl((l & ENDSESSION_LOGOFF) ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
      return 0;
    default:
      return ::DefWindowProcW(window, message, w, l);
  }
}

DWORD WINAPI WatchSession(void*) {
  WNDCLASSW type{};
  type.lpfnWndProc = OnSessionMessage;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.lpszClassName = L"VornaApplySession";
  if (!::RegisterClassW(&type)) return 0;
  // Top-level and never shown: a message-only window is sent no such
  // message.
  if (!::CreateWindowExW(0, type.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, type.hInstance,
                         nullptr))
    return 0;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}

}  // namespace

// The program does not wait for the window to be made.
void HearSessionEnd() {
  static bool watching = false;
  if (watching) return;
  if (HANDLE thread = ::CreateThread(nullptr, 0, WatchSession, nullptr, 0, nullptr)) {
    ::CloseHandle(thread);
    watching = true;
  }
}

std::span<const int> FatalSignals() { return kFatalSignals; }
std::span<const int> EndingSignals() { return kEndingSignals; }
std::span<const int> BreakAndEndingSignals() { return kBreakAndEndingSignals; }

bool TakeSignals(std::span<const int> heard, Restore restore) {
  if (!RunEnded) RunEnded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!Woken) Woken = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!RunEnded || !Woken) return false;
  ::ResetEvent(RunEnded);
  Came.store(0);
  SetRestore(restore);
  {
    std::lock_guard<std::mutex> hold(Lock);
    Heard.clear();
    // Only what a console can send is heard; the rest never comes.
    for (int sig : heard)
      if (std::ranges::find(FatalSignals(), sig) != FatalSignals().end())
        Heard.push_back(sig);
  }
  if (!HandlerSet) HandlerSet = ::SetConsoleCtrlHandler(OnControl, TRUE) != 0;
  return true;
}

void ReleaseSignals() {
  {
    std::lock_guard<std::mutex> hold(Lock);
    Heard.clear();
  }
  if (HandlerSet) ::SetConsoleCtrlHandler(OnControl, FALSE);
  HandlerSet = false;
  SetRestore(nullptr);
  // A closing event that is waiting for the run may now let Windows end
  // the process; the program's thread returns from main meanwhile.
  if (RunEnded) ::SetEvent(RunEnded);
}

bool Hears(int sig) {
  std::lock_guard<std::mutex> hold(Lock);
  return std::find(Heard.begin(), Heard.end(), sig) != Heard.end();
}

int SignalPipe() { return -1; }

void* SignalEvent() { return Woken; }

int NextSignal() {
  unsigned came = Came.load();
  if (came == 0) return 0;
  int sig = 0;
  while (!(came & (1u << sig))) ++sig;
  Came.fetch_and(~(1u << sig));
  return sig;
}

void RaiseDefault(int) {}

}  // namespace hosts
