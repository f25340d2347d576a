// What the process sets up before any host runs, the same for every host.
#pragma once

namespace hosts {

// A write over a file-size limit fails (and is reported as a full disk)
// rather than killing the program with the user's terminal in raw mode; a
// reader that goes away (`--frames /dev/stdout | head`) is a failed write to
// report, not a silent death that loses the form. On Windows the arguments
// are taken again from the wide command line, in UTF-8, so that a file name
// outside the ANSI code page reaches the program as it was typed.
void PrepareProcess(int& argc, char**& argv);

}  // namespace hosts
