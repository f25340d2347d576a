#include "hosts/window/display_loss.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace window {

namespace {

// The program's status once it has ended; set afresh for every window.
std::optional<int> EndStatus;

int DisplayLost(Display*) {
  if (EndStatus) {
    std::fflush(nullptr);
    std::_Exit(*EndStatus);
  }
  std::fputs("vorna-apply: the display went away\n", stderr);
  std::fflush(nullptr);
  std::_Exit(255);
}

}  // namespace

void WatchDisplayLoss() {
  EndStatus.reset();
  XSetIOErrorHandler(DisplayLost);
}

void ProgramEnded(int status) { EndStatus = status; }

}  // namespace window
