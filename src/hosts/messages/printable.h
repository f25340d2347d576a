// Text from outside (a file name, an argument, a key script, the
// environment) on its way to a person's terminal: nothing of it may act on
// the terminal or make the line read as something else than it is.
#pragma once

#include <string>
#include <string_view>

namespace hosts {

// Whether `c` must never reach a terminal as it is: a control character
// (C0, DEL, C1), or one that turns the direction of the text around it
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), which could make
// a name read as another.
bool Hidden(char32_t c);

// `text` made safe and unambiguous for a one-line message: the characters
// Hidden names, bytes that are not UTF-8 and the backslash come out as
// escapes ("\x00", "\x1B", "\u009B", "\u202E", "\\"); the rest stays as it
// is.
std::string Printable(std::string_view text);

// The same but for the backslash, which stays: for a whole message whose
// parts from outside were made Printable already (their escapes stay as
// they are), so that nothing hidden gets through whoever built it.
std::string Shown(std::string_view text);

}  // namespace hosts
