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
//     too slow to see a palette flash of 70 steps a second);
//   vorna_x_helper icon WINDOW-ID
//     writes the window's icon (_NET_WM_ICON, its first picture) to
//     standard output as a PPM picture;
//   vorna_x_helper damage WINDOW-ID SECONDS
//     prints "ready" once it watches the window, then after SECONDS how
//     many times the window was drawn in (DAMAGE reports, one for each
//     rectangle sent to it).
// xdotool types a character that no key holds by putting it on a key for a
// moment and taking it off at once; a program that reads the key after
// that finds nothing there. Bound before the program starts, the
// characters are on the keyboard all along, and xdotool presses their keys.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#ifdef VORNA_HAVE_XDAMAGE
#include <X11/extensions/Xdamage.h>
#endif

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

int Icon(Display* display, const char* id) {
  const Window window = static_cast<Window>(std::strtoul(id, nullptr, 0));
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 24, False,
                         XA_CARDINAL, &type, &format, &count, &left, &data) != Success ||
      format != 32 || count < 2) {
    std::fprintf(stderr, "vorna_x_helper: the window has no icon\n");
    if (data) XFree(data);
    return 1;
  }
  // Format 32 comes as longs, one value each.
  const long* values = reinterpret_cast<const long*>(data);
  const unsigned long width = static_cast<unsigned long>(values[0]), height = static_cast<unsigned long>(values[1]);
  if (count < 2 + width * height) {
    XFree(data);
    return 1;
  }
  std::printf("P6\n%lu %lu\n255\n", width, height);
  for (unsigned long i = 0; i < width * height; ++i) {
    const unsigned long argb = static_cast<unsigned long>(values[2 + i]);
    std::putchar(static_cast<int>((argb >> 16) & 0xFF));
    std::putchar(static_cast<int>((argb >> 8) & 0xFF));
    std::putchar(static_cast<int>(argb & 0xFF));
  }
  XFree(data);
  return 0;
}

int CountDamage(Display* display, const char* id, const char* seconds) {
#ifndef VORNA_HAVE_XDAMAGE
  (void)display, (void)id, (void)seconds;
  std::fprintf(stderr, "vorna_x_helper: built without libXdamage (Debian: libxdamage-dev)\n");
  return 1;
#else
  int eventBase = 0, errorBase = 0;
  if (!XDamageQueryExtension(display, &eventBase, &errorBase)) {
    std::fprintf(stderr, "vorna_x_helper: no DAMAGE extension\n");
    return 1;
  }
  const Window window = static_cast<Window>(std::strtoul(id, nullptr, 0));
  Damage damage = XDamageCreate(display, window, XDamageReportRawRectangles);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration<double>(std::atof(seconds));
  long reports = 0;
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == eventBase + XDamageNotify) ++reports;
    }
    const auto now = Clock::now();
    if (now >= end) break;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1);
  }
  XDamageDestroy(display, damage);
  std::printf("%ld\n", reports);
  return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc >= 3 ? argv[1] : "";
  bool close = argc == 3 && std::strcmp(mode, "close") == 0;
  bool bind = std::strcmp(mode, "bind") == 0;
  bool colours = argc == 6 && std::strcmp(mode, "colours") == 0;
  bool icon = argc == 3 && std::strcmp(mode, "icon") == 0;
  bool damage = argc == 4 && std::strcmp(mode, "damage") == 0;
  if (!close && !bind && !colours && !icon && !damage) {
    std::fprintf(stderr,
                 "usage: vorna_x_helper close WINDOW-ID | bind KEYSYM... | colours WINDOW-ID X Y MILLIS | "
                 "icon WINDOW-ID | damage WINDOW-ID SECONDS\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "vorna_x_helper: cannot open the display\n");
    return 1;
  }
  int status = close     ? Close(display, argv[2])
               : colours ? Colours(display, argv + 2)
               : icon    ? Icon(display, argv[2])
               : damage  ? CountDamage(display, argv[2], argv[3])
                         : Bind(display, argv + 2, argc - 2);
  XSync(display, False);
  XCloseDisplay(display);
  return status;
}
