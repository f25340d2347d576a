// The terminal host: the program in the terminal on standard input and
// output, in colour, at the emulated PC's own pace.
#pragma once

namespace terminal {

// Runs the program in this terminal and returns the exit status; when the
// terminal cannot show it, says why on standard error and returns 1.
int RunTerminal();

}  // namespace terminal
