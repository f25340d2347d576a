#include "hosts/window/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <cstdio>
#include <optional>

#include "hosts/messages/report.h"
#include "hosts/signals/signals.h"

namespace window {

namespace {

// The program's status once it has ended; set afresh for every window.
std::optional<int> EndStatus;
// The error handler before ours.
XErrorHandler EarlierHandler = nullptr;

int DisplayLost(Display*) {
  std::fflush(nullptr);
  if (!EndStatus) hosts::Report("the display went away");
  // A save under way is abandoned as a signal abandons it: its new file
  // goes, and VORNA.APP keeps its old file.
  hosts::ExitNow(EndStatus.value_or(255));
}

int Error(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return EarlierHandler ? EarlierHandler(display, error) : 0;
}

}  // namespace

void TakeX11Errors() {
  EndStatus.reset();
  XSetIOErrorHandler(DisplayLost);
  XErrorHandler earlier = XSetErrorHandler(Error);
  if (earlier != Error) EarlierHandler = earlier;
}

void ProgramEnded(int status) { EndStatus = status; }

}  // namespace window
