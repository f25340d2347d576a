// The window host on Windows: a Win32 window drawn with GDI. The picture is
// scaled on the CPU into a DIB section the size of the window (scaling.h),
// and only the rectangles of cells that changed are scaled and repainted, so
// a blinking cursor costs its one cell however large the window. The
// program's pace, the saved line, the ended title and the shape (4:3 or
// square pixels) are the Linux window's; Alt+Enter and F11 switch full
// screen, the icon is cut from the menu screen, and keys are the Windows
// keyboard's (hosts/win32keys/keys.h).
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "hosts/icon/icon.h"
#include "hosts/pacer/pacer.h"
#include "hosts/realtime/realtime.h"
#include "hosts/signals/signals.h"
#include "hosts/win32keys/keys.h"
#include "hosts/window/layout.h"
#include "hosts/window/picture_window.h"
#include "hosts/window/refusal.h"
#include "hosts/window/scaling.h"
#include "hosts/window/window.h"
#include "pc/screen.h"
#include "platform/windows/win32.h"
#include "vga/scanout.h"

namespace window {

namespace {

using platform::win32::Utf16Of;
using win32keys::KeyAction;
using win32keys::KeyDecoder;

constexpr wchar_t kClassName[] = L"VornaApplyGenerator";

// The control keys held now, as a console's key event tells them.
DWORD ControlKeyState() {
  DWORD state = 0;
  auto held = [](int vk) { return (::GetKeyState(vk) & 0x8000) != 0; };
  if (held(VK_LCONTROL)) state |= LEFT_CTRL_PRESSED;
  if (held(VK_RCONTROL)) state |= RIGHT_CTRL_PRESSED;
  if (held(VK_LMENU)) state |= LEFT_ALT_PRESSED;
  if (held(VK_RMENU)) state |= RIGHT_ALT_PRESSED;
  if (held(VK_SHIFT)) state |= SHIFT_PRESSED;
  return state;
}

KEY_EVENT_RECORD KeyEvent(WORD vk, wchar_t character, WORD repeat) {
  KEY_EVENT_RECORD event{};
  event.bKeyDown = TRUE;
  event.wRepeatCount = repeat;
  event.wVirtualKeyCode = vk;
  event.uChar.UnicodeChar = character;
  event.dwControlKeyState = ControlKeyState();
  return event;
}

class WindowHost : public PictureWindow {
 public:
  explicit WindowHost(bool square) : square_(square) {}

  ~WindowHost() override {
    if (bitmap_) ::DeleteObject(bitmap_);
    if (memory_) ::DeleteDC(memory_);
    if (window_) ::DestroyWindow(window_);
    for (HICON icon : icons_)
      if (icon) ::DestroyIcon(icon);
  }

  // Makes the window, hidden until the first frame; false when it cannot.
  bool Open() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    MakeIcons();
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    // A device context of its own, kept: a blink costs no fetching of one.
    type.style = CS_OWNDC;
    type.lpfnWndProc = Procedure;
    type.hInstance = instance;
    type.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.hIcon = icons_[0];
    type.hIconSm = icons_[1];
    type.lpszClassName = kClassName;
    if (!::RegisterClassExW(&type) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    RECT usable{0, 0, 960, 720};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &usable, 0);
    const Size first = FirstWindowSize({usable.right - usable.left, usable.bottom - usable.top}, square_);
    RECT frame{0, 0, first.width, first.height};
    ::AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    window_ = ::CreateWindowExW(0, kClassName, Utf16Of(kTitle).c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (!window_) return false;
    dc_ = ::GetDC(window_);
    Resize();
    ::ShowWindow(window_, SW_SHOW);
    return true;
  }

  // ---- The display (hosts/realtime), as the Linux window's: real time
  // follows the virtual clock, and the pacer says which frames are shown.
  // Messages, Ctrl-Break and a close keep coming in while a save waits for
  // the file system, and the picture keeps turning.

  void Take(pc::Machine& machine) override {
    TakeMessages(&machine);
    while (int sig = hosts::NextSignal()) {
      if (sig == SIGINT) machine.PressBreak();
      if (hosts::Ending(sig)) closed_ = true;
    }
    if (closed_) throw pc::ProgramEnd{255};
  }

  // Sleeps until a message, a signal or the time given.
  void Wait(pc::Machine& machine, std::optional<pc::Nanos> nanos) override {
    Wait(hosts::Pacer::MillisOf(nanos));
    Take(machine);
  }

  // After the program's end: the title says so, the form's place is on
  // line 25 too, and the window waits for a key or to be closed.
  void AwaitClose(pc::Machine& machine, int status) override {
    status_ = status;
    ended_ = true;
    const std::string line = EndedSavedLine();
    ::SetWindowTextW(window_, Utf16Of(EndedTitle(line)).c_str());
    PaintEnded(machine, line);
    while (!closed_ && !keyAfterEnd_) {
      const pc::Nanos now = pacer().Now();
      Animate(now);
      Wait(hosts::Pacer::SleepMillis(now, std::nullopt, NextChange()));
      TakeMessages(nullptr);
      if (hosts::NextSignal()) return;
    }
  }

 private:
  static constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
      auto* made = static_cast<WindowHost*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
      made->window_ = window;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made));
    }
    auto* host = reinterpret_cast<WindowHost*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (host) {
      if (std::optional<LRESULT> result = host->Message(message, w, l)) return *result;
    }
    return ::DefWindowProcW(window, message, w, l);
  }

  // What the window does with a message; nothing: Windows' own handling.
  std::optional<LRESULT> Message(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
      case WM_CLOSE:
        closed_ = true;
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;  // the program never holds up a log-off or a shutdown
      case WM_ENDSESSION:
        // The session ends as soon as this returns, and this process with
        // it: what a close does happens now. The run cannot be unwound
        // from here (the message comes through a system callback, which no
        // exception may cross), so the process ends here with the status a
        // close gives, the new files removed first.
        if (w) hosts::ExitNow(ended_ ? status_ : 255);
        return 0;
      case WM_SIZE:
        Resize();
        return 0;
      case WM_ERASEBKGND:
        return 1;  // the whole client area is painted, borders included
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(window_, &paint);
        const RECT& r = paint.rcPaint;
        ::BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, memory_, r.left, r.top, SRCCOPY);
        ::EndPaint(window_, &paint);
        return 0;
      }
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        return Key(static_cast<WORD>(w), l);
      case WM_CHAR:
        if (swallowChar_) {
          swallowChar_ = false;
          return 0;
        }
        if (ended_) return 0;
        Take(decoder_.Decode(KeyEvent(0, static_cast<wchar_t>(w), static_cast<WORD>(l & 0xFFFF))));
        return 0;
      case WM_SYSCHAR:
        return 0;  // Alt and a key was a key of its own; no menu, no beep
      default:
        return std::nullopt;
    }
  }

  std::optional<LRESULT> Key(WORD vk, LPARAM l) {
    const bool alt = (::GetKeyState(VK_MENU) & 0x8000) != 0;
    const bool repeat = (l & (1 << 30)) != 0;
    if (vk == VK_F11 || (alt && vk == VK_RETURN)) {
      if (!repeat) ToggleFullScreen();
      swallowChar_ = vk == VK_RETURN;
      return 0;
    }
    // F10 and Alt alone would open the system menu; the program has none.
    if (vk == VK_MENU || vk == VK_F10) {
      if (vk == VK_F10 && !ended_) Take(decoder_.Decode(KeyEvent(vk, 0, 1)));
      return 0;
    }
    if (ended_) {
      if (vk != VK_SHIFT && vk != VK_CONTROL && vk != VK_CAPITAL && !repeat) keyAfterEnd_ = true;
      return 0;
    }
    const KeyAction action = decoder_.Decode(KeyEvent(vk, 0, static_cast<WORD>(l & 0xFFFF)));
    // The character Windows makes of a key that was a key of its own (Enter,
    // Backspace, Escape, Ctrl and a letter) is not typed again.
    if (action.kind != KeyAction::kNone) swallowChar_ = true;
    Take(action);
    return action.kind == KeyAction::kNone ? std::nullopt : std::optional<LRESULT>(0);
  }

  void Take(const KeyAction& action) {
    if (!machine_) return;
    if (action.kind == KeyAction::kBreak) machine_->PressBreak();
    if (action.kind == KeyAction::kKey)
      for (int n = 0; n < action.repeat; ++n) machine_->PushKey(action.key);
  }

  // The icon: the logo's V cut from the menu screen, at the sizes Windows
  // asks for (the big one for Alt+Tab, the small one for the title bar).
  void MakeIcons() {
    const std::optional<hosts::IconPicture> icon = hosts::ProgramIcon();
    if (!icon) return;
    const int sizes[2] = {::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CXSMICON)};
    for (int i = 0; i < 2; ++i) icons_[i] = IconOf(*icon, sizes[i] > 0 ? sizes[i] : 32);
  }

  static HICON IconOf(const hosts::IconPicture& icon, int side) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = side;
    header.bV5Height = -side;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_RGB;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP colour = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                        nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (!colour) return nullptr;
    auto* pixels = static_cast<std::uint32_t*>(bits);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const std::size_t at = (static_cast<std::size_t>(y * icon.side / side) * icon.side + x * icon.side / side) * 3;
        pixels[y * side + x] = 0xFF000000u | (icon.rgb[at] << 16) | (icon.rgb[at + 1] << 8) | icon.rgb[at + 2];
      }
    HBITMAP mask = ::CreateBitmap(side, side, 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, colour};
    HICON made = ::CreateIconIndirect(&info);
    ::DeleteObject(mask);
    ::DeleteObject(colour);
    return made;
  }

  // A new client size (the first, a drag, full screen): a DIB section of
  // that size, black, with the picture scaled into its place.
  void Resize() {
    RECT client;
    ::GetClientRect(window_, &client);
    const Size size{std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1)};
    if (size == size_ && bitmap_) return;
    size_ = size;
    if (bitmap_) ::DeleteObject(bitmap_);
    if (!memory_) memory_ = ::CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.width;
    info.bmiHeader.biHeight = -size.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = ::CreateDIBSection(memory_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    pixels_ = static_cast<std::uint8_t*>(bits);
    ::SelectObject(memory_, bitmap_);
    if (pixels_) std::fill(pixels_, pixels_ + static_cast<std::size_t>(size.width) * size.height * 4, 0);
    place_ = PictureRect(size_, square_);
    scaling_ = ScalingFor({place_.width, place_.height});
    if (Shown()) ShowWhole();
    ::InvalidateRect(window_, nullptr, FALSE);
  }

  // Scales `areas` (of the shown picture) into the DIB and copies them to
  // the window at once (a paint message would cost a round of messages
  // for every blink of the cursor).
  void ScaleAndShow(const std::vector<Rect>& areas) {
    if (!pixels_ || !dc_) return;
    for (const Rect& area : areas) {
      if (area.width <= 0 || area.height <= 0) continue;
      std::uint8_t* at = pixels_ + (static_cast<std::size_t>(place_.y + area.y) * size_.width + place_.x + area.x) * 4;
      ScaleArea(picture(), scaling_, area, PixelLayout{}, at, size_.width * 4);
      ::BitBlt(dc_, place_.x + area.x, place_.y + area.y, area.width, area.height, memory_, place_.x + area.x,
               place_.y + area.y, SRCCOPY);
    }
  }

  void ShowWhole() override { ScaleAndShow({{0, 0, place_.width, place_.height}}); }

  void ShowChanged(const std::vector<Rect>& changed) override {
    std::vector<Rect> areas;
    for (const Rect& dots : changed) areas.push_back(Reach(scaling_, dots));
    ScaleAndShow(areas);
  }

  void ToggleFullScreen() {
    if (!full_) {
      placement_.length = sizeof placement_;
      ::GetWindowPlacement(window_, &placement_);
      MONITORINFO monitor{};
      monitor.cbSize = sizeof monitor;
      ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
      ::SetWindowLongPtrW(window_, GWL_STYLE, WS_POPUP | WS_VISIBLE);
      const RECT& r = monitor.rcMonitor;
      ::SetWindowPos(window_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    } else {
      ::SetWindowLongPtrW(window_, GWL_STYLE, kStyle | WS_VISIBLE);
      ::SetWindowPlacement(window_, &placement_);
      ::SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
    full_ = !full_;
  }

  // Handles the messages that came, without waiting; keys go to `machine`.
  void TakeMessages(pc::Machine* machine) {
    machine_ = machine;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    machine_ = nullptr;
  }

  // Waits for a message or a signal (Ctrl-Break from the console the
  // program was started from, and its closing), at most `millis` (-1: no
  // limit).
  void Wait(int millis) {
    HANDLE signal = static_cast<HANDLE>(hosts::SignalEvent());
    ::MsgWaitForMultipleObjectsEx(1, &signal, millis < 0 ? INFINITE : static_cast<DWORD>(millis), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
  }

  bool square_;
  HWND window_ = nullptr;
  HDC dc_ = nullptr;  // the window's own (CS_OWNDC)
  HICON icons_[2] = {nullptr, nullptr};
  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  std::uint8_t* pixels_ = nullptr;  // the DIB's, blue, green, red, unused
  Size size_;
  Rect place_;
  Scaling scaling_;
  KeyDecoder decoder_;
  pc::Machine* machine_ = nullptr;  // while messages are taken during the run
  bool swallowChar_ = false;
  bool closed_ = false, ended_ = false, keyAfterEnd_ = false;
  int status_ = 0;  // the program's, once it has ended
  bool full_ = false;
  WINDOWPLACEMENT placement_{};
};

// A console that Windows opened for the program alone (it was started
// from Explorer or a shortcut with --window) is of no use beside the
// window: it goes.
void LeaveOwnConsole() {
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
}

}  // namespace

int RunWindow(const WindowOptions& options) {
  // The pixels are the window's own, whatever the display's scaling.
  ::SetProcessDPIAware();
  if (!hosts::TakeSignals(hosts::BreakAndEndingSignals())) return Refuse("cannot watch for signals");
  struct Release {
    ~Release() { hosts::ReleaseSignals(); }
  } release;
  WindowHost host(options.square);
  if (!host.Open()) return Refuse("Windows could not make one (error " + std::to_string(::GetLastError()) + ")");
  // A failed save is told in the console the program was started from,
  // once the window has gone; one of its own is left now.
  LeaveOwnConsole();
  return host.Run();
}

}  // namespace window
