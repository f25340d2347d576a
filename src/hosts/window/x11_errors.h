// What Xlib reports to the whole process, taken over before SDL starts
// (SDL keeps the handler it finds and puts it back before it closes its
// connections). Xlib's own handlers print a report and end the
// process with status 1, whatever the program's end was.
// - The X server going away (killed, or the session ends): Xlib calls its
//   I/O error handler, which must not return. Here the process ends with
//   the status it is owed, as a fatal signal ends it (hosts/signals): a new
//   file still being written is removed first.
// - SDL wakes its own event wait with a message to the window sent on a
//   second connection; one sent as the window closes can reach the server
//   after the window is gone, and the error comes back as SDL closes that
//   connection. It is harmless and is let go; every other error goes to
//   the handler that was there before (SDL's, then Xlib's).
#pragma once

namespace window {

// From now on, a lost X display ends the process at once: with 255 and one
// line on standard error while the program runs (the display went away as
// a terminal can), with the program's own status and silently once it has
// ended. Call before SDL_Init.
void TakeX11Errors();

// The program has ended with `status`; the window is only waiting to close.
void ProgramEnded(int status);

}  // namespace window
