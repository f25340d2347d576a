// The application file: one completed form written as "VORNA.APP" in the
// current directory, in code page 437 with CR LF line ends.
#pragma once

#include <span>
#include <string>
#include <string_view>

inline constexpr std::string_view APPLICATION_FILE_NAME = "VORNA.APP";

// The program's name and version, as the file's third line gives them.
inline constexpr std::string_view TITLE_LINE = "Vorna Apply Generator v1.02";

// Above and below the title and the contact line: 62 characters, the middle
// 45 of them box-drawing horizontals (C4h).
inline constexpr std::string_view SEPARATOR_LINE =
    "--   - "
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "-- -     -";

// Where to send the application: the home board and its number (the same
// number as the closing picture's), padded with spaces to 62 characters.
extern const std::string CONTACT_LINE;

// Writes the answers of a completed form of `type` (1-3), one per field in
// field order. A failure to create, write or close the file ends the run
// (pc::ProgramEnd with the DOS error number) after reporting it at the
// cursor; it never returns an error. The new file replaces the old one only
// when it is whole: after any failure, or anything else thrown through the
// save, the old VORNA.APP (or none) is left as it was.
void SaveApplication(int type, std::span<const std::string> answers);
