// When the X server goes away under the window (killed, or the session
// ends), Xlib calls its I/O error handler, which must not return: by default
// it prints a report and ends the process with status 1, whatever the
// program's own end was. Here the process ends with the status it is owed.
#pragma once

namespace window {

// From now on, a lost X display ends the process at once: with 255 and one
// line on standard error while the program runs (the display went away as
// a terminal can), with the program's own status and silently once it has
// ended. Call once the window is open on an X display.
void WatchDisplayLoss();

// The program has ended with `status`; the window is only waiting to close.
void ProgramEnded(int status);

}  // namespace window
