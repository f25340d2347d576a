/*
 * Turns SDL's key presses and typed text into the keys the emulated PC reads. A press goes through
 * ActionOfKey, which tries its cases from the most particular to the most general and leaves plain
 * characters alone. Those come apart as text, which KeysOfText turns into keys one character at a
 * time. The two halves share no state: swallowsText tells the caller to drop the text that follows
 * a press already turned into a key.
 */
#include "hosts/window/window_keys.h"

#include <optional>
#include <string_view>

#include "pc/cp437.h"
#include "pc/scan_codes.h"

namespace window {

namespace {

using pc::ScanOfF;

// Keys that are the same with or without Num Lock.
constexpr pc::CodedKey<SDL_Keycode> kKeys[] = {
    {SDLK_RETURN, pc::kKeyEnter},        {SDLK_KP_ENTER, pc::kKeyEnter},
    {SDLK_ESCAPE, pc::kKeyEscape},       {SDLK_BACKSPACE, pc::kKeyBackspace},
    {SDLK_TAB, pc::kKeyTab},             {SDLK_UP, {0, pc::kScanUp}},
    {SDLK_DOWN, {0, pc::kScanDown}},     {SDLK_LEFT, {0, pc::kScanLeft}},
    {SDLK_RIGHT, {0, pc::kScanRight}},   {SDLK_HOME, {0, pc::kScanHome}},
    {SDLK_END, {0, pc::kScanEnd}},       {SDLK_PAGEUP, {0, pc::kScanPageUp}},
    {SDLK_PAGEDOWN, {0, pc::kScanPageDown}}, {SDLK_INSERT, {0, pc::kScanInsert}},
    {SDLK_DELETE, {0, pc::kScanDelete}}, {SDLK_F1, {0, ScanOfF(1)}},
    {SDLK_F2, {0, ScanOfF(2)}},          {SDLK_F3, {0, ScanOfF(3)}},
    {SDLK_F4, {0, ScanOfF(4)}},          {SDLK_F5, {0, ScanOfF(5)}},
    {SDLK_F6, {0, ScanOfF(6)}},          {SDLK_F7, {0, ScanOfF(7)}},
    {SDLK_F8, {0, ScanOfF(8)}},          {SDLK_F9, {0, ScanOfF(9)}},
    {SDLK_F10, {0, ScanOfF(10)}},        {SDLK_F12, {0, ScanOfF(12)}},
};

// The keypad's second meaning, with Num Lock off (with it on, its digits
// arrive as text).
constexpr pc::CodedKey<SDL_Keycode> kKeypadKeys[] = {
    {SDLK_KP_8, {0, pc::kScanUp}},       {SDLK_KP_2, {0, pc::kScanDown}},
    {SDLK_KP_4, {0, pc::kScanLeft}},     {SDLK_KP_6, {0, pc::kScanRight}},
    {SDLK_KP_7, {0, pc::kScanHome}},     {SDLK_KP_1, {0, pc::kScanEnd}},
    {SDLK_KP_9, {0, pc::kScanPageUp}},   {SDLK_KP_3, {0, pc::kScanPageDown}},
    {SDLK_KP_0, {0, pc::kScanInsert}},   {SDLK_KP_PERIOD, {0, pc::kScanDelete}},
};

KeyAction Press(pc::Key key, bool swallowsText = false) { return {KeyAction::kKey, key, swallowsText}; }

}  // namespace

// The lock keys count too, so Caps Lock pressed after the program's end does not close the window.
bool IsModifierKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL: case SDLK_LALT:
    case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI: case SDLK_MODE: case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR: case SDLK_SCROLLLOCK:
      return true;
    default:
      return false;
  }
}

KeyAction ActionOfKey(SDL_Keycode key, std::uint16_t modifiers) {
  const bool ctrl = (modifiers & KMOD_CTRL) != 0;
  // Right Alt is AltGr on many layouts, which types characters: only the
  // left one is Alt.
  const bool alt = (modifiers & KMOD_LALT) != 0;
  const bool shift = (modifiers & KMOD_SHIFT) != 0;
  // Comes before the table, which would take Alt+Enter for a plain Enter.
  if (key == SDLK_F11 || (alt && (key == SDLK_RETURN || key == SDLK_KP_ENTER))) return {KeyAction::kFullScreen};
  // Must precede the letters below, where Ctrl+C would become character 3.
  if (ctrl && (key == SDLK_c || key == SDLK_PAUSE)) return {KeyAction::kBreak, {}, true};
  // Shift+Tab has Tab's scan code but character 0; the table knows only the plain Tab.
  if (key == SDLK_TAB && shift) return Press({0, pc::kKeyTab.scan});
  if (std::optional<pc::Key> k = pc::KeyOfCode(kKeys, key)) return Press(*k);
  if ((modifiers & KMOD_NUM) == 0)
    if (std::optional<pc::Key> k = pc::KeyOfCode(kKeypadKeys, key)) return Press(*k);
  if (key >= SDLK_a && key <= SDLK_z) {
    auto letter = static_cast<char>(key);
    // SDL's letter keycodes are their ASCII codes, so Ctrl+A gives character 1 and Ctrl+Z 26. With
    // Ctrl and Alt both held, neither branch applies.
    if (ctrl && !alt) return Press({static_cast<std::uint8_t>(letter - 'a' + 1), 0}, true);
    if (alt && !ctrl) return Press({0, *pc::AltScanOf(letter)}, true);
  }
  // The result is dereferenced unchecked, so AltScanOf must know each digit, as it must each
  // letter above.
  if (alt && !ctrl && key >= SDLK_0 && key <= SDLK_9) return Press({0, *pc::AltScanOf(static_cast<char>(key))}, true);
  return {};
}

std::vector<pc::Key> KeysOfText(const char* utf8) {
  std::vector<pc::Key> keys;
  std::string_view text = utf8;
  while (!text.empty()) {
    std::optional<char32_t> glyph = cp437::NextUtf8(text);
    // An undecodable piece is skipped; the loop ends only because NextUtf8 shortens `text` even
    // then.
    if (!glyph) continue;
    if (std::optional<pc::Key> key = pc::KeyOfCharacter(*glyph)) keys.push_back(*key);
  }
  return keys;
}

}  // namespace window
