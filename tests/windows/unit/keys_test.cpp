// The console's key events as BIOS keys, as ReadConsoleInputW gives them:
// named keys by their virtual-key code, text by the character the keyboard
// layout made, whatever the layout.
#include <gtest/gtest.h>
#include <windows.h>

#include "hosts/win32keys/keys.h"
#include "pc/scan_codes.h"

namespace {

using win32keys::KeyAction;
using win32keys::KeyDecoder;

// The defaults describe a plain press: no modifiers or locks on, one repeat. Fields not set here,
// the virtual scan code among them, stay zero, so a case rests on its virtual-key code, character
// and modifier state alone.
KEY_EVENT_RECORD Event(bool down, WORD vk, wchar_t character, DWORD state = 0, WORD repeat = 1) {
  KEY_EVENT_RECORD e{};
  e.bKeyDown = down;
  e.wRepeatCount = repeat;
  e.wVirtualKeyCode = vk;
  e.uChar.UnicodeChar = character;
  e.dwControlKeyState = state;
  return e;
}

// A held key is one action with a count, not several actions: an event with wRepeatCount 3 must
// equal Key({'a', 0}, 3).
KeyAction Key(pc::Key key, int repeat = 1) { return {KeyAction::kKey, key, repeat}; }

TEST(ConsoleKeys, EachPressIsOneBiosKey) {
  struct Case {
    const char* what;
    KEY_EVENT_RECORD event;
    KeyAction action;
  };
  // A key is its character, then its scan code. Text expects scan code 0, and its character in
  // code page 437: U+00E5 becomes 0x86. Alt with a letter expects character 0 and the scan code,
  // 0x2D for X. Windows reports AltGr as right Alt plus left Ctrl, so that pair must give the
  // layout's character, not an Alt or Ctrl key. An empty {} expects a default KeyAction.
  const Case cases[] = {
      {"Up", Event(true, VK_UP, 0), Key({0, pc::kScanUp})},
      {"Down on the keypad, Num Lock off", Event(true, VK_DOWN, 0), Key({0, pc::kScanDown})},
      {"Escape, at once", Event(true, VK_ESCAPE, 0x1B), Key(pc::kKeyEscape)},
      {"Enter", Event(true, VK_RETURN, L'\r'), Key(pc::kKeyEnter)},
      {"Backspace", Event(true, VK_BACK, 0x08), Key(pc::kKeyBackspace)},
      {"Shift+Tab", Event(true, VK_TAB, 0, SHIFT_PRESSED), Key({0, pc::kKeyTab.scan})},
      {"F12", Event(true, VK_F12, 0), Key({0, pc::ScanOfF(12)})},
      {"a letter", Event(true, 'A', L'a'), Key({'a', 0})},
      {"a letter held down, three repeats", Event(true, 'A', L'a', 0, 3), Key({'a', 0}, 3)},
      {"a letter with no key of its own (a layout's, or the keypad's)", Event(true, 0, L'\u00e5'), Key({0x86, 0})},
      {"AltGr and a key: its character", Event(true, 'Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), Key({'@', 0})},
      {"Alt and a letter", Event(true, 'X', L'x', LEFT_ALT_PRESSED), Key({0, 0x2D})},
      {"Alt and a digit", Event(true, '1', L'1', LEFT_ALT_PRESSED), Key({0, 0x78})},
      {"Ctrl and a letter", Event(true, 'A', 0x01, LEFT_CTRL_PRESSED), Key({1, 0})},
      {"Ctrl+C", Event(true, 'C', 0x03, RIGHT_CTRL_PRESSED), {KeyAction::kBreak}},
      {"Ctrl+Break", Event(true, VK_CANCEL, 0, LEFT_CTRL_PRESSED), {KeyAction::kBreak}},
      {"Alt+Enter, the console's own", Event(true, VK_RETURN, L'\r', LEFT_ALT_PRESSED), {}},
      {"a key let go", Event(false, 'A', L'a'), {}},
      {"Shift alone", Event(true, VK_SHIFT, 0, SHIFT_PRESSED), {}},
      {"a dead key, waiting for its letter", Event(true, VK_OEM_7, 0), {}},
      {"a character code page 437 lacks", Event(true, 'E', L'\u20ac', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), {}},
      {"Alt and the keypad's digits: the character as Alt is let go", Event(false, VK_MENU, L'\u00e9'),
       Key({0x82, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new decoder for each row, so nothing kept from one event can change the next row's result.
    KeyDecoder decoder;
    EXPECT_EQ(decoder.Decode(c.event), c.action);
  }
}

// UTF-16 splits U+1F600 into 0xD83D and 0xDE00, and each half comes as its own event. One decoder
// takes all the events here, since the order matters.
TEST(ConsoleKeys, ACharacterInTwoHalvesIsOneCharacter) {
  // U+1F600 has no code-page-437 code: both halves give nothing, and the
  // key after them is itself.
  KeyDecoder decoder;
  EXPECT_EQ(decoder.Decode(Event(true, 0, 0xD83D)), KeyAction{});
  EXPECT_EQ(decoder.Decode(Event(true, 0, 0xDE00)), KeyAction{});
  EXPECT_EQ(decoder.Decode(Event(true, 'B', L'b')), Key({'b', 0}));
  // A lone second half is nothing.
  EXPECT_EQ(decoder.Decode(Event(true, 0, 0xDE00)), KeyAction{});
}

}  // namespace
