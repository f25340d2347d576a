// What the window shows once the program has ended after saving a form:
// where the form went, on line 25 under the closing picture (no screen of
// the program uses that line) and in the title. The window draws it over its
// own copy of the last screen; the program's text memory never holds it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pc/screen.h"

namespace window {

// Light grey on black, as DOS writes after a program.
inline constexpr std::uint8_t kSavedLineAttribute = 0x07;

// `line` (UTF-8, as hosts::SavedLine makes it) as the 80 character codes of
// a screen line, blank-filled: each character as its code page 437 code, a
// character that code page 437 lacks as '?'. A line longer than 80 loses
// its middle to "...": its first 38 and last 39 characters stay, the start
// of the path and its last folders.
std::array<std::uint8_t, pc::kColumns> SavedLineCodes(std::string_view line);

// `screen` with `line` on its line 25 in kSavedLineAttribute.
pc::Screen WithSavedLine(pc::Screen screen, std::string_view line);

}  // namespace window
