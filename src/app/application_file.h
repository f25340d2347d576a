// The application file: one completed form written as "VORNA.APP" in the
// current directory, in code page 437 with CR LF line ends.
#pragma once

#include <span>
#include <string>

// Writes the answers of a completed form of `type` (1-3), one per field in
// field order. A failure to create, write or close the file ends the run
// (pc::ProgramEnd with the DOS error number) after reporting it at the
// cursor; it never returns an error.
void SaveApplication(int type, std::span<const std::string> answers);
