#include "hosts/win32console/console.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <optional>
#include <string>

#include "app/program.h"
#include "hosts/messages/printable.h"
#include "hosts/messages/report.h"
#include "hosts/messages/save_failure.h"
#include "hosts/messages/saved_line.h"
#include "hosts/pacer/pacer.h"
#include "hosts/realtime/realtime.h"
#include "hosts/signals/signals.h"
#include "hosts/win32keys/keys.h"
#include "hosts/win32console/picture.h"
#include "platform/windows/win32.h"
#include "vga/scanout.h"

namespace win32console {

using win32keys::KeyAction;
using win32keys::KeyDecoder;

namespace {

constexpr int kLeastColumns = 80, kLeastLines = 24;
constexpr wchar_t kTitle[] = L"Vorna Apply Generator";

// What the console was like before the run, to give back.
struct SavedConsole {
  HANDLE input = INVALID_HANDLE_VALUE, output = INVALID_HANDLE_VALUE;
  DWORD inputMode = 0, outputMode = 0;
  UINT outputCodePage = 0;
  CONSOLE_CURSOR_INFO cursor{};
  WORD attributes = 0;
  bool colourTableSaved = false;
  std::array<COLORREF, 16> colourTable{};
  std::wstring title;
};

// The console's colour table, as the program's picture loads it.
bool SetColourTable(HANDLE output, const std::array<COLORREF, 16>& colours) {
  CONSOLE_SCREEN_BUFFER_INFOEX info{};
  info.cbSize = sizeof info;
  if (!::GetConsoleScreenBufferInfoEx(output, &info)) return false;
  std::copy(colours.begin(), colours.end(), info.ColorTable);
  // The window comes back one column and line short of what it is (the
  // set call takes its right and bottom edges as past the window).
  ++info.srWindow.Right;
  ++info.srWindow.Bottom;
  return ::SetConsoleScreenBufferInfoEx(output, &info) != 0;
}

SavedConsole Save(HANDLE input, HANDLE output) {
  SavedConsole saved;
  saved.input = input;
  saved.output = output;
  ::GetConsoleMode(input, &saved.inputMode);
  ::GetConsoleMode(output, &saved.outputMode);
  saved.outputCodePage = ::GetConsoleOutputCP();
  ::GetConsoleCursorInfo(output, &saved.cursor);
  CONSOLE_SCREEN_BUFFER_INFOEX info{};
  info.cbSize = sizeof info;
  if (::GetConsoleScreenBufferInfoEx(output, &info)) {
    saved.attributes = info.wAttributes;
    std::copy(std::begin(info.ColorTable), std::end(info.ColorTable), saved.colourTable.begin());
    saved.colourTableSaved = true;
  }
  wchar_t title[1024];
  DWORD length = ::GetConsoleTitleW(title, static_cast<DWORD>(std::size(title)));
  saved.title.assign(title, length);
  return saved;
}

void GiveBack(const SavedConsole& saved) {
  ::SetConsoleMode(saved.input, saved.inputMode);
  ::SetConsoleMode(saved.output, saved.outputMode);
  ::SetConsoleOutputCP(saved.outputCodePage);
  if (saved.colourTableSaved) SetColourTable(saved.output, saved.colourTable);
  if (saved.cursor.dwSize) ::SetConsoleCursorInfo(saved.output, &saved.cursor);
  if (saved.attributes) ::SetConsoleTextAttribute(saved.output, saved.attributes);
  ::SetConsoleTitleW(saved.title.c_str());
}

// The console's window: where in its buffer it is, and its size.
struct Window {
  SHORT left = 0, top = 0;
  int columns = 0, lines = 0;
  bool operator==(const Window&) const = default;
};

bool WindowOf(HANDLE output, Window& window) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(output, &info)) return false;
  window = {info.srWindow.Left, info.srWindow.Top, info.srWindow.Right - info.srWindow.Left + 1,
            info.srWindow.Bottom - info.srWindow.Top + 1};
  return true;
}

// Whether this process is the only one of its console: Windows opened it
// for the program (it was double-clicked), and it closes with it.
bool OwnsConsole() {
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
}

// The console made 80 x 25, its buffer as large as its window.
void MakeVgaSized(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(output, &info)) return;
  SMALL_RECT smaller{0, 0, static_cast<SHORT>(std::min<int>(info.srWindow.Right - info.srWindow.Left, 79)),
                     static_cast<SHORT>(std::min<int>(info.srWindow.Bottom - info.srWindow.Top, 24))};
  ::SetConsoleWindowInfo(output, TRUE, &smaller);
  ::SetConsoleScreenBufferSize(output, {80, 25});
  SMALL_RECT whole{0, 0, 79, 24};
  ::SetConsoleWindowInfo(output, TRUE, &whole);
}

class ConsoleHost : public hosts::PhasedDisplay {
 public:
  ConsoleHost(HANDLE input, HANDLE output, const Window& window) : input_(input), output_(output), window_(window) {}

  // What the machine is given as its host.
  pc::Host& driver() { return driver_; }
  int FailedSave() const { return driver_.FailedSave(); }

  void Start() {
    driver_.Start();
    BlackenOutside();
  }

  // ---- The display (hosts/realtime): real time follows the virtual clock,
  // and the pacer says which frames are shown. A frame goes to the console
  // the moment it is due; while the console takes it, real time runs on and
  // later frames give way to the newest. Keys, Ctrl-Break and the console's
  // closing keep coming in while a save waits for the file system.

  void Take(pc::Machine& machine) override { TakeEvents(machine); }

  void Wait(pc::Machine& machine, std::optional<pc::Nanos> nanos) override {
    WaitForInput(hosts::Pacer::MillisOf(nanos));
    TakeEvents(machine);
  }


  // After the run: the last frame (unless the console is going away), then
  // the cursor on a fresh line below the picture, and where the form went.
  // A console of the program's own keeps the last screen, with that line
  // on line 25, until a key is pressed.
  void Finish(pc::Machine& machine, bool owned) {
    pc::Screen last = pc::ScreenOf(machine);
    last.at = std::max(last.at, pacer().Now());
    const std::string& saved = driver_.Saved();
    const std::string line = saved.empty() ? std::string() : hosts::SavedLine(saved);
    if (ending_) return;
    Paint(last);
    if (owned) {
      if (!line.empty()) {
        // Light grey on black, as the DOS prompt wrote.
        pc::Screen shown = last;
        for (int column = 1; column <= pc::kColumns; ++column) {
          const std::size_t at = static_cast<std::size_t>(pc::CellOffset(column, pc::kLines));
          shown.text[at] = static_cast<std::uint8_t>(column <= static_cast<int>(line.size()) ? line[column - 1] : ' ');
          shown.text[at + 1] = 0x07;
        }
        Paint(shown);
      }
      AwaitAnyKey();
      return;
    }
    // The prompt goes on the line below the last one the picture uses.
    int below = pc::kLines;
    while (below > 1 && BlankLine(last, below)) --below;
    Write(below + 1, line.empty() ? L"" : platform::win32::Utf16Of(hosts::Printable(line)) + L"\r\n");
  }

 private:
  hosts::Pacer& pacer() { return driver_.pacer(); }

  static bool BlankLine(const pc::Screen& screen, int line) {
    for (int column = 1; column <= pc::kColumns; ++column) {
      const std::uint8_t code = screen.Code(column, line);
      if ((code != 0x20 && code != 0x00 && code != 0xFF) || (screen.Attribute(column, line) & 0x70)) return false;
    }
    return true;
  }

  // Text in the console's own colours from the start of line `line` of the
  // window (from 1): past the window's last line the console scrolls.
  void Write(int line, const std::wstring& text) {
    const SHORT last = static_cast<SHORT>(window_.top + window_.lines - 1);
    SHORT y = static_cast<SHORT>(window_.top + line - 1);
    DWORD n = 0;
    if (y > last) {
      ::SetConsoleCursorPosition(output_, {window_.left, last});
      ::SetConsoleTextAttribute(output_, 0x07);
      ::WriteConsoleW(output_, L"\r\n", 2, &n, nullptr);
      y = last;
    }
    ::SetConsoleCursorPosition(output_, {window_.left, y});
    if (!text.empty()) ::WriteConsoleW(output_, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  }

  // What lies outside the top-left 80 x 25 of a larger console is black, as
  // the VGA's border and the lines below its screen are.
  void BlackenOutside() {
    DWORD n = 0;
    for (int line = 0; line < window_.lines; ++line) {
      const int from = line < pc::kLines ? pc::kColumns : 0;
      if (from >= window_.columns) continue;
      const COORD at{static_cast<SHORT>(window_.left + from), static_cast<SHORT>(window_.top + line)};
      const DWORD length = static_cast<DWORD>(window_.columns - from);
      ::FillConsoleOutputCharacterW(output_, L' ', length, at, &n);
      ::FillConsoleOutputAttribute(output_, 0, length, at, &n);
    }
  }

  // Writes what changed since the last picture: the colour table, the rows
  // of cells from their first changed cell to their last, and the cursor.
  // Cells still as the PC powered on (blanks in light grey), never drawn
  // on, keep the user's own text, which the program's screen rises over.
  void Draw(const pc::Screen& screen) override {
    const Picture picture = PictureOf(screen);
    if (!coloursShown_ || picture.colours != shown_.colours) {
      coloursShown_ = SetColourTable(output_, picture.colours);
      shown_.colours = picture.colours;
    }
    for (int line = 0; line < pc::kLines && line < window_.lines; ++line) {
      int first = -1, last = -1;
      for (int column = 0; column < pc::kColumns && column < window_.columns; ++column) {
        const std::size_t i = static_cast<std::size_t>(line * pc::kColumns + column);
        const CHAR_INFO& cell = picture.cells[i];
        const bool powerOn = cell.Char.UnicodeChar == L' ' && cell.Attributes == 0x07;
        if (!repaintAll_ && (painted_[i] ? SameCell(cell, shown_.cells[i]) : powerOn)) continue;
        if (first < 0) first = column;
        last = column;
      }
      if (first < 0) continue;
      for (int column = first; column <= last; ++column) {
        const std::size_t i = static_cast<std::size_t>(line * pc::kColumns + column);
        shown_.cells[i] = picture.cells[i];
        painted_[i] = true;
      }
      SMALL_RECT region{static_cast<SHORT>(window_.left + first), static_cast<SHORT>(window_.top + line),
                        static_cast<SHORT>(window_.left + last), static_cast<SHORT>(window_.top + line)};
      ::WriteConsoleOutputW(output_, &shown_.cells[static_cast<std::size_t>(line * pc::kColumns)],
                            {pc::kColumns, 1}, {static_cast<SHORT>(first), 0}, &region);
    }
    repaintAll_ = false;
    const DWORD size = screen.cursorVisible ? CursorSizeOf(screen.cursorStart, screen.cursorEnd) : 0;
    const CONSOLE_CURSOR_INFO cursor{size ? size : 1, size != 0};
    if (cursor.dwSize != cursor_.dwSize || cursor.bVisible != cursor_.bVisible) {
      ::SetConsoleCursorInfo(output_, &cursor);
      cursor_ = cursor;
    }
    const COORD at{static_cast<SHORT>(window_.left + screen.cursorColumn - 1),
                   static_cast<SHORT>(window_.top + screen.cursorLine - 1)};
    if (at.X != cursorAt_.X || at.Y != cursorAt_.Y) {
      ::SetConsoleCursorPosition(output_, at);
      cursorAt_ = at;
    }
  }

  static bool SameCell(const CHAR_INFO& a, const CHAR_INFO& b) {
    return a.Char.UnicodeChar == b.Char.UnicodeChar && a.Attributes == b.Attributes;
  }

  // The console's window moved or changed size: the picture is drawn anew
  // at its new top left.
  void Resized() {
    Window now;
    if (!WindowOf(output_, now) || now == window_) return;
    window_ = now;
    // What the console shows after it is not known: every cell anew.
    repaintAll_ = true;
    coloursShown_ = false;
    cursorAt_ = {-1, -1};
    BlackenOutside();
    // The driver shows the frame due again.
    pacer().Redraw();
  }

  // The signals that came: Ctrl-Break is the PC's; the console closing or
  // the user logging off ends the run (the console is going: nothing more
  // is drawn).
  void TakeSignals(pc::Machine& machine) {
    while (int sig = hosts::NextSignal()) {
      if (sig == SIGINT) machine.PressBreak();
      if (hosts::Ending(sig)) {
        ending_ = true;
        throw pc::ProgramEnd{128 + sig};
      }
    }
  }

  // Takes the console's input records that came, without waiting. Keys go
  // straight to the machine's queue, which bounds them.
  void TakeEvents(pc::Machine& machine) {
    TakeSignals(machine);
    for (;;) {
      DWORD waiting = 0;
      if (!::GetNumberOfConsoleInputEvents(input_, &waiting) || waiting == 0) return;
      INPUT_RECORD records[64];
      DWORD read = 0;
      if (!::ReadConsoleInputW(input_, records, static_cast<DWORD>(std::size(records)), &read) || read == 0) return;
      for (DWORD i = 0; i < read; ++i) {
        if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) {
          Resized();
          continue;
        }
        if (records[i].EventType != KEY_EVENT) continue;
        KeyAction action = decoder_.Decode(records[i].Event.KeyEvent);
        if (action.kind == KeyAction::kBreak) machine.PressBreak();
        if (action.kind == KeyAction::kKey)
          for (int n = 0; n < action.repeat; ++n) machine.PushKey(action.key);
      }
    }
  }

  // Waits for console input or a signal, at most `millis` (-1: no limit).
  void WaitForInput(int millis) {
    HANDLE handles[2] = {input_, static_cast<HANDLE>(hosts::SignalEvent())};
    ::WaitForMultipleObjects(2, handles, FALSE, millis < 0 ? INFINITE : static_cast<DWORD>(millis));
  }

  // Until a key is pressed (not a modifier alone), or a signal comes.
  void AwaitAnyKey() {
    for (;;) {
      if (hosts::NextSignal()) return;
      DWORD waiting = 0;
      while (::GetNumberOfConsoleInputEvents(input_, &waiting) && waiting > 0) {
        INPUT_RECORD record;
        DWORD read = 0;
        if (!::ReadConsoleInputW(input_, &record, 1, &read) || read == 0) return;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
          const WORD vk = record.Event.KeyEvent.wVirtualKeyCode;
          if (vk != VK_SHIFT && vk != VK_CONTROL && vk != VK_MENU && vk != VK_CAPITAL) return;
        }
      }
      const pc::Nanos now = pacer().Now();
      Animate(now);
      WaitForInput(hosts::Pacer::SleepMillis(now, std::nullopt, NextChange()));
    }
  }

  HANDLE input_, output_;
  Window window_;
  hosts::RealTimeDriver driver_{*this};
  KeyDecoder decoder_;
  Picture shown_;
  std::array<bool, pc::kColumns * pc::kLines> painted_{};
  bool coloursShown_ = false;
  bool repaintAll_ = false;  // the next picture writes every cell
  CONSOLE_CURSOR_INFO cursor_{0, FALSE};
  COORD cursorAt_{-1, -1};
  bool ending_ = false;
};

int Refuse(const std::string& problem) {
  hosts::Report(problem);
  return 1;
}

}  // namespace

int RunConsole() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(input, &mode) || !::GetConsoleMode(output, &mode))
    return Refuse("standard input and output must be a console (or run with --plain or --headless)");
  const bool owned = OwnsConsole();
  if (owned) MakeVgaSized(output);
  Window window;
  if (!WindowOf(output, window)) return Refuse("cannot tell the size of this console");
  if (window.columns < kLeastColumns || window.lines < kLeastLines)
    return Refuse("this console is " + std::to_string(window.columns) + " x " + std::to_string(window.lines) +
                  "; it must be at least " + std::to_string(kLeastColumns) + " x " + std::to_string(kLeastLines));
  const SavedConsole saved = Save(input, output);
  // Keys one by one with Ctrl-C among them, resizes told, the mouse's
  // selection (which would stop the output) off; the closing line written
  // as plain text.
  ::SetConsoleMode(input, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
  ::SetConsoleMode(output, ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
  ::SetConsoleTitleW(kTitle);
  if (!hosts::TakeSignals(hosts::BreakAndEndingSignals())) {
    GiveBack(saved);
    return Refuse("cannot watch for Ctrl-Break");
  }
  hosts::HearSessionEnd();
  // Given back however the run ends.
  struct Release {
    const SavedConsole& saved;
    bool done = false;
    void Now() {
      if (done) return;
      done = true;
      GiveBack(saved);
      hosts::ReleaseSignals();
    }
    ~Release() { Now(); }
  } release{saved};

  int status = 0, failedSave = 0;
  {
    ConsoleHost host(input, output, window);
    pc::Machine machine(host.driver());
    host.Start();
    status = RunProgram(machine);
    host.Finish(machine, owned);
    failedSave = host.FailedSave();
  }
  // Once the console is the user's again, under the picture: what the
  // runtime error's number meant, in words.
  release.Now();
  hosts::ReportFailedSave(failedSave);
  return status;
}

}  // namespace win32console
