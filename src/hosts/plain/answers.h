// What the line mode makes of a line typed at one of the program's
// questions. Nothing is dropped silently: a line the question cannot take
// whole is refused with the reason, and asked again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pc/pc.h"

namespace plain {

// A line typed as the answer to a field that takes at most `maxLength`
// characters: the keys that type it (without the Enter that ends it), or,
// when it is refused, one line that says why. `line` is UTF-8 without its
// line break; each character is one code-page-437 code, as the field reader
// takes it.
struct Answer {
  std::vector<pc::Key> keys;
  std::string refusal;  // UTF-8, safe to show: empty when the answer is taken
};
Answer CheckAnswer(std::string_view line, int maxLength);

// The line that quits a form: "q" on its own.
inline constexpr std::string_view kQuitLine = "q";
// A line of one or more backslashes and then "q" is that answer with one
// backslash fewer ("\q" answers q, "\\q" answers \q); any other line is
// the answer as it stands.
std::string_view Unescaped(std::string_view line);

// A character as a refusal may name it: the character itself and its
// code point ("€ (U+20AC)"), or only the code point when showing it could
// act on the terminal or hide itself (control and format characters).
std::string Named(char32_t character);

}  // namespace plain
