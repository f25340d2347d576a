// The line a host shows after a save: where the application file went.
#pragma once

#include <string>

namespace hosts {

// "VORNA.APP saved in DIR" for the file saved as `fullName` (a full path).
// The directory's name comes from outside: its control characters (C0, DEL,
// C1), the characters that turn text's direction (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) and bytes that are not UTF-8 are shown as
// '?', so that the line can neither steer a terminal nor read as another
// name than the real one.
std::string SavedLine(const std::string& fullName);

}  // namespace hosts
