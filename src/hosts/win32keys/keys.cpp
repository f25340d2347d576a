#include "hosts/win32keys/keys.h"

#include <optional>

#include "pc/scan_codes.h"

namespace win32keys {

namespace {

using pc::ScanOfF;

constexpr pc::CodedKey<WORD> kKeys[] = {
    {VK_RETURN, pc::kKeyEnter},        {VK_ESCAPE, pc::kKeyEscape},       {VK_BACK, pc::kKeyBackspace},
    {VK_TAB, pc::kKeyTab},             {VK_UP, {0, pc::kScanUp}},         {VK_DOWN, {0, pc::kScanDown}},
    {VK_LEFT, {0, pc::kScanLeft}},     {VK_RIGHT, {0, pc::kScanRight}},   {VK_HOME, {0, pc::kScanHome}},
    {VK_END, {0, pc::kScanEnd}},       {VK_PRIOR, {0, pc::kScanPageUp}},  {VK_NEXT, {0, pc::kScanPageDown}},
    {VK_INSERT, {0, pc::kScanInsert}}, {VK_DELETE, {0, pc::kScanDelete}}, {VK_F1, {0, ScanOfF(1)}},
    {VK_F2, {0, ScanOfF(2)}},          {VK_F3, {0, ScanOfF(3)}},          {VK_F4, {0, ScanOfF(4)}},
    {VK_F5, {0, ScanOfF(5)}},          {VK_F6, {0, ScanOfF(6)}},          {VK_F7, {0, ScanOfF(7)}},
    {VK_F8, {0, ScanOfF(8)}},          {VK_F9, {0, ScanOfF(9)}},          {VK_F10, {0, ScanOfF(10)}},
    {VK_F11, {0, ScanOfF(11)}},        {VK_F12, {0, ScanOfF(12)}},
};

KeyAction Press(pc::Key key, WORD repeat) { return {KeyAction::kKey, key, repeat > 0 ? repeat : 1}; }

}  // namespace

KeyAction KeyDecoder::Decode(const KEY_EVENT_RECORD& event) {
  const DWORD state = event.dwControlKeyState;
  const WORD vk = event.wVirtualKeyCode;
  const wchar_t unit = event.uChar.UnicodeChar;
  // AltGr is Right Alt with Left Ctrl: it types characters, and is neither
  // Ctrl nor Alt to the program.
  const bool altGr = (state & RIGHT_ALT_PRESSED) && (state & LEFT_CTRL_PRESSED);
  const bool ctrl = !altGr && (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED));
  const bool alt = !altGr && (state & LEFT_ALT_PRESSED);
  const bool shift = (state & SHIFT_PRESSED) != 0;
  if (!event.bKeyDown) {
    // A character made with Alt and the keypad's digits comes as Alt is
    // let go; every other release is nothing.
    if (vk != VK_MENU || unit == 0) return {};
  } else {
    if (vk == VK_CANCEL || (ctrl && !alt && vk == 'C')) return {KeyAction::kBreak};
    if (vk == VK_TAB && shift) return Press({0, pc::kKeyTab.scan}, event.wRepeatCount);
    // Alt+Enter is the console's own (full screen): it is left to it.
    if (alt && vk == VK_RETURN) return {};
    if (std::optional<pc::Key> key = pc::KeyOfCode(kKeys, vk)) return Press(*key, event.wRepeatCount);
    if (vk >= 'A' && vk <= 'Z') {
      const char letter = static_cast<char>(vk - 'A' + 'a');
      if (ctrl && !alt) return Press({static_cast<std::uint8_t>(letter - 'a' + 1), 0}, event.wRepeatCount);
      if (alt && !ctrl) return Press({0, *pc::AltScanOf(letter)}, event.wRepeatCount);
    }
    if (alt && !ctrl && vk >= '0' && vk <= '9')
      return Press({0, *pc::AltScanOf(static_cast<char>(vk))}, event.wRepeatCount);
  }
  if (unit == 0) return {};
  // Text: the character the layout made, which may come in two halves.
  char32_t character = unit;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    high_ = unit;
    return {};
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (high_ == 0) return {};
    character = 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (unit - 0xDC00);
  }
  high_ = 0;
  std::optional<pc::Key> key = pc::KeyOfCharacter(character);
  if (!key || key->code < 0x20) return {};
  return Press(*key, event.bKeyDown ? event.wRepeatCount : 1);
}

}  // namespace win32keys
