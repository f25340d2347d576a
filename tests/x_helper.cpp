// What the window tests need of X beyond xdotool, on the display in DISPLAY:
//   vorna_x_helper close WINDOW-ID
//     asks the window to close the way a window manager's close button
//     does: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW;
//   vorna_x_helper bind KEYSYM...
//     puts each keysym (aring, EuroSign, ...) on an unused key of its own,
//     for good (on an X server run with -noreset, which keeps the keyboard
//     as it is when the last client leaves);
//   vorna_x_helper colours WINDOW-ID X Y MILLIS
//     watches the dot at (X, Y) of the window for MILLIS milliseconds, as
//     fast as the server answers, and prints each colour it takes that it
//     had not taken before, as RRGGBB, one a line (a screenshot a time is
//     too slow to see a palette flash of 70 steps a second).
// xdotool types a character that no key holds by putting it on a key for a
// moment and taking it off at once; a program that reads the key after
// that finds nothing there. Bound before the program starts, the
// characters are on the keyboard all along, and xdotool presses their keys.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

int Close(Display* display, const char* id) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(std::strtoul(id, nullptr, 0));
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  return 0;
}

KeySym Named(const char* name) {
  KeySym sym = XStringToKeysym(name);
  if (sym == NoSymbol) std::fprintf(stderr, "vorna_x_helper: no keysym %s\n", name);
  return sym;
}

int Bind(Display* display, char** names, int count) {
  int low = 0, high = 0, perCode = 0;
  XDisplayKeycodes(display, &low, &high);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &perCode);
  auto unused = [&](int code) {
    for (int j = 0; j < perCode; ++j)
      if (map[(code - low) * perCode + j] != NoSymbol) return false;
    return true;
  };
  int code = low;
  int status = 0;
  for (int i = 0; i < count && status == 0; ++i) {
    KeySym sym = Named(names[i]);
    while (code <= high && !unused(code)) ++code;
    if (sym == NoSymbol) {
      status = 1;
    } else if (code > high) {
      std::fprintf(stderr, "vorna_x_helper: no unused key left\n");
      status = 1;
    } else {
      XChangeKeyboardMapping(display, code++, 1, &sym, 1);
    }
  }
  XFree(map);
  return status;
}

int Colours(Display* display, char** arguments) {
  auto window = static_cast<Window>(std::strtoul(arguments[0], nullptr, 0));
  int x = std::atoi(arguments[1]), y = std::atoi(arguments[2]);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(arguments[3]));
  std::set<unsigned long> seen;
  while (std::chrono::steady_clock::now() < until) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 1;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    if (seen.insert(pixel).second) {
      std::printf("%06lx\n", pixel);
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc >= 3 ? argv[1] : "";
  bool close = argc == 3 && std::strcmp(mode, "close") == 0;
  bool bind = std::strcmp(mode, "bind") == 0;
  bool colours = argc == 6 && std::strcmp(mode, "colours") == 0;
  if (!close && !bind && !colours) {
    std::fprintf(stderr, "usage: vorna_x_helper close WINDOW-ID | bind KEYSYM... | colours WINDOW-ID X Y MILLIS\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "vorna_x_helper: cannot open the display\n");
    return 1;
  }
  int status = close ? Close(display, argv[2]) : colours ? Colours(display, argv + 2) : Bind(display, argv + 2, argc - 2);
  XSync(display, False);
  XCloseDisplay(display);
  return status;
}
