// The terminal host: the program in the terminal on standard input and
// output, in colour, at the emulated PC's own pace.
//
// The folder: terminal.cpp is the host, a display for the real-time driver
// (hosts/realtime) with what the terminal adds (the too-small hold, the
// Escape deadline, Ctrl-Z, the start-up queries and the hand-back at every
// end, a dying process's last bytes); render.h turns screens into the
// fewest bytes for the terminal at hand; capabilities.h says what that
// terminal can do, from terminfo and the environment; keys.h decodes what
// it sends into BIOS keys.
#pragma once

namespace terminal {

// Runs the program in this terminal and returns the exit status; when the
// terminal cannot show it, says why on standard error and returns 1.
int RunTerminal();

}  // namespace terminal
