// The line mode's input, output and signals on Windows. Standard input is
// read by a thread of its own (a console through ReadConsoleW, so that
// answers come as Unicode whatever the input code page; a pipe or a file
// as its bytes), so that Ctrl-C and the console's closing are heard while a
// line is awaited: the console's control handler runs on a thread too, and
// both wake the program's thread through one event. Output is UTF-8: the
// console's output code page is set to it for the run and given back.
#include "hosts/plain/line_io.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "hosts/messages/report.h"
#include "hosts/signals/signals.h"
#include "platform/windows/win32.h"

namespace plain {

namespace {

// What the reader thread and the control handler hand the program's thread.
struct Shared {
  std::mutex lock;
  std::string input;
  bool ended = false;
};
Shared* Incoming = nullptr;
HANDLE Woken = nullptr;  // set when input or its end came (a signal sets hosts::SignalEvent())
UINT OutputCodePage = 0;  // the console's, to give back; 0: not changed

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// A line of Ctrl-Z alone is the end of a console's input, as Windows' own
// programs take it.
bool IsEndOfConsoleInput(const std::wstring& line) { return line == L"\x1A\r\n" || line == L"\x1A"; }

void Deliver(std::string bytes, bool end) {
  {
    std::lock_guard<std::mutex> hold(Incoming->lock);
    Incoming->input += bytes;
    if (end) Incoming->ended = true;
  }
  ::SetEvent(Woken);
}

void ReadInput() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return Deliver({}, true);
  if (IsConsole(input)) {
    wchar_t chunk[2048];
    std::wstring carried;  // half of a surrogate pair
    for (;;) {
      DWORD n = 0;
      if (!::ReadConsoleW(input, chunk, static_cast<DWORD>(std::size(chunk)), &n, nullptr)) {
        // Ctrl-C breaks a read off; the line goes on being read.
        if (::GetLastError() == ERROR_OPERATION_ABORTED) continue;
        return Deliver({}, true);
      }
      std::wstring text = carried + std::wstring(chunk, n);
      carried.clear();
      if (IsEndOfConsoleInput(text)) return Deliver({}, true);
      if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
        carried = text.back();
        text.pop_back();
      }
      if (!text.empty()) Deliver(platform::win32::Utf8Of(text), false);
    }
  }
  char chunk[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(input, chunk, sizeof chunk, &n, nullptr) || n == 0) return Deliver({}, true);
    Deliver(std::string(chunk, n), false);
  }
}

bool WriteAll(HANDLE handle, std::string_view bytes) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(handle, bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent), &n, nullptr) || n == 0)
      return false;
    sent += n;
  }
  return true;
}

}  // namespace

bool StartLineIo() {
  if (!Woken) Woken = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!Woken) {
    hosts::Report("cannot watch for signals");
    return false;
  }
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (IsConsole(output) && ::GetConsoleOutputCP() != CP_UTF8) {
    OutputCodePage = ::GetConsoleOutputCP();
    ::SetConsoleOutputCP(CP_UTF8);
  }
  hosts::TakeSignals(hosts::BreakAndEndingSignals());
  // Through a pipe it is a script's, which the session's end may stop.
  if (IsConsole(::GetStdHandle(STD_INPUT_HANDLE))) hosts::HearSessionEnd();
  // The reader runs until its input ends or the process does: a console
  // read cannot be called off, and nothing is read once the run is over.
  if (!Incoming) {
    Incoming = new Shared;
    std::thread(ReadInput).detach();
  }
  return true;
}

void EndLineIo() {
  hosts::ReleaseSignals();
  if (OutputCodePage) ::SetConsoleOutputCP(OutputCodePage);
  OutputCodePage = 0;
}

bool WaitForInput(std::string& input) {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(Incoming->lock);
      if (!Incoming->input.empty()) {
        input += Incoming->input;
        Incoming->input.clear();
        return true;
      }
      if (Incoming->ended) return false;
    }
    // A signal wakes the wait too, and is taken by TakeSignals.
    HANDLE handles[2] = {Woken, static_cast<HANDLE>(hosts::SignalEvent())};
    if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) return true;
  }
}

bool WriteOutput(std::string_view bytes) { return WriteAll(::GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

bool InputIsTerminal() { return IsConsole(::GetStdHandle(STD_INPUT_HANDLE)); }
bool OutputIsTerminal() { return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE)); }

}  // namespace plain
