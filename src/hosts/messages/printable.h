// What the program's hosts say on standard error may quote what came from
// outside (a file name, a key script, the environment): it goes out escaped,
// so that nothing of it can act on the user's terminal.
#pragma once

#include <string>
#include <string_view>

namespace hosts {

// `text` made safe for a one-line message on a terminal: control characters
// (C0, DEL and C1), the characters that turn the direction of the text
// around them (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), bytes
// that are not UTF-8 and the backslash come out as escapes ("\x00", "\x1B",
// "\u009B", "\u202E", "\\"); the rest stays as it is.
std::string Printable(std::string_view text);

}  // namespace hosts
