// The Windows keyboard as BIOS keys, for the console host (ReadConsoleInputW's
// key events) and the window (its WM_KEYDOWN and WM_CHAR, made into the same
// events). Named keys come by their virtual-key code, so Escape is a key of
// its own the moment it is pressed (no escape sequence to wait out); typed
// text comes as the Unicode character the keyboard layout made (AltGr, dead
// keys and Alt with the keypad's digits included) in code page 437.
#pragma once

#include <windows.h>

#include "pc/pc.h"

namespace win32keys {

struct KeyAction {
  enum Kind {
    kNone,   // nothing for the program (a key let go, a modifier, a half-made character)
    kKey,    // a key for the BIOS queue, `repeat` times
    kBreak,  // Ctrl-C, Ctrl-Break: Ctrl-Break
  } kind = kNone;
  pc::Key key{};
  int repeat = 1;
  bool operator==(const KeyAction&) const = default;
};

// Turns key events into actions; it keeps the first half of a character
// that comes in two (a UTF-16 surrogate pair).
class KeyDecoder {
 public:
  KeyAction Decode(const KEY_EVENT_RECORD& event);

 private:
  wchar_t high_ = 0;
};

}  // namespace win32keys
