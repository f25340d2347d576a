// The window's keyboard: SDL key presses as BIOS keys (arrows, function
// keys, Enter, ...) and typed text (SDL_TEXTINPUT, UTF-8) as code page 437
// characters, as the terminal host has them.
#pragma once

#include <SDL_keycode.h>

#include <cstdint>
#include <vector>

#include "pc/pc.h"

namespace window {

struct KeyAction {
  enum Kind {
    kNone,        // the key gives nothing itself (its text, if any, comes apart)
    kKey,         // a key for the BIOS queue
    kBreak,       // Ctrl-C, Ctrl-Break: Ctrl-Break
    kFullScreen,  // Alt+Enter, F11: full screen on or off
  } kind = kNone;
  pc::Key key{};
  // The text SDL sends for this press is part of the key already (Alt and
  // Ctrl combinations), and is not typed again.
  bool swallowsText = false;
  bool operator==(const KeyAction&) const = default;
};

// What a key press (SDL_KEYDOWN) does, from its key and the modifiers held.
KeyAction ActionOfKey(SDL_Keycode key, std::uint16_t modifiers);

// Whether a key press is only a modifier (Shift, Ctrl, Alt, ...), which
// presses no key of its own.
bool IsModifierKey(SDL_Keycode key);

// The code page 437 characters of typed UTF-8 text, one key each;
// characters that code page 437 lacks are dropped.
std::vector<pc::Key> KeysOfText(const char* utf8);

}  // namespace window
