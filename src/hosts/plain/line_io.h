// The line mode's standard input and output, and the signals it hears
// (through hosts/signals), on the platform's own calls: line_io.cpp on
// Linux, windows/ on Windows. The line mode itself (plain.cpp) is the same
// everywhere.
#pragma once

#include <string>
#include <string_view>

namespace plain {

// Sets up for a run: Ctrl-C, and the signals that end a run, heard while
// input is awaited; on Windows, UTF-8 output in the console. False, after a
// message on standard error, when it cannot.
bool StartLineIo();
// Gives back what StartLineIo changed.
void EndLineIo();

// Waits until input comes, appending it to `input` (true), or until a
// signal comes (true, nothing appended); false once the input has ended
// (or its terminal has gone).
bool WaitForInput(std::string& input);

// Writes all of `bytes` to standard output; false when the output has gone.
bool WriteOutput(std::string_view bytes);
// Whether standard input is a terminal (or console), whose echo of Ctrl-C
// stays on its line.
bool InputIsTerminal();
// Whether standard output is one too: with both, the answer is typed on
// its question's line, as the terminal echoes it.
bool OutputIsTerminal();

}  // namespace plain
