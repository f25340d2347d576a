// The window's keys and layout without a display: SDL key presses and
// typed text as BIOS keys, and where the picture goes at any window size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/window/layout.h"
#include "hosts/window/window_keys.h"
#include "pc/scan_codes.h"

namespace {

using window::KeyAction;

// One row of the key table: an SDL key with the KMOD bits held during the press, and the action
// expected. The name labels the row when it fails.
struct KeyCase {
  const char* name;
  SDL_Keycode key;
  std::uint16_t modifiers;
  KeyAction action;
};

// The key pair is character code first, scan code second. The flag takes part in the comparison,
// so the Ctrl and Alt rows must pass true explicitly.
KeyAction Press(pc::Key key, bool swallows = false) { return {KeyAction::kKey, key, swallows}; }
// A default KeyAction has to mean "no key": it is what a press gives when its character arrives as
// text instead.
const KeyAction kNothing{};
const KeyAction kBreak{KeyAction::kBreak, {}, true};
const KeyAction kFullScreen{KeyAction::kFullScreen};

TEST(WindowKeys, KeyPressesGiveBiosKeysBreaksAndFullScreen) {
  // Num Lock must change the keypad digits but not Enter or Down, and Right Alt must not count as
  // Alt, or AltGr characters would be lost. Scan codes run on from F1 (59) to F10 (59 + 9 = 68),
  // but F12 is 134. Alt+1 is 0x78 and Alt+0 comes last in that row, at 0x78 + 9 = 0x81.
  const KeyCase cases[] = {
      {"Enter", SDLK_RETURN, 0, Press(pc::kKeyEnter)},
      {"keypad Enter", SDLK_KP_ENTER, KMOD_NUM, Press(pc::kKeyEnter)},
      {"Esc", SDLK_ESCAPE, 0, Press(pc::kKeyEscape)},
      {"Backspace", SDLK_BACKSPACE, 0, Press(pc::kKeyBackspace)},
      {"Tab", SDLK_TAB, 0, Press(pc::kKeyTab)},
      {"Shift+Tab", SDLK_TAB, KMOD_LSHIFT, Press({0, 0x0F})},
      {"Up", SDLK_UP, 0, Press({0, pc::kScanUp})},
      {"Down with Num Lock", SDLK_DOWN, KMOD_NUM, Press({0, pc::kScanDown})},
      {"PgDn", SDLK_PAGEDOWN, 0, Press({0, pc::kScanPageDown})},
      {"Del", SDLK_DELETE, 0, Press({0, pc::kScanDelete})},
      {"F1", SDLK_F1, 0, Press({0, 59})},
      {"F10", SDLK_F10, 0, Press({0, 68})},
      {"F12", SDLK_F12, 0, Press({0, 134})},
      {"keypad 8 without Num Lock is Up", SDLK_KP_8, 0, Press({0, pc::kScanUp})},
      {"keypad 8 with Num Lock is text", SDLK_KP_8, KMOD_NUM, kNothing},
      {"a letter is text", SDLK_a, 0, kNothing},
      {"Shift+letter is text", SDLK_a, KMOD_RSHIFT, kNothing},
      {"Right Alt (AltGr) + letter is text", SDLK_q, KMOD_RALT, kNothing},
      {"Ctrl+C", SDLK_c, KMOD_LCTRL, kBreak},
      {"Ctrl+Break", SDLK_PAUSE, KMOD_RCTRL, kBreak},
      {"Pause alone", SDLK_PAUSE, 0, kNothing},
      {"Ctrl+A", SDLK_a, KMOD_LCTRL, Press({1, 0}, true)},
      {"Alt+X", SDLK_x, KMOD_LALT, Press({0, 0x2D}, true)},
      {"Alt+Q", SDLK_q, KMOD_LALT, Press({0, 0x10}, true)},
      {"Alt+1", SDLK_1, KMOD_LALT, Press({0, 0x78}, true)},
      {"Alt+0", SDLK_0, KMOD_LALT, Press({0, 0x81}, true)},
      {"F11", SDLK_F11, 0, kFullScreen},
      {"Alt+Enter", SDLK_RETURN, KMOD_LALT, kFullScreen},
      {"Alt+keypad Enter", SDLK_KP_ENTER, KMOD_LALT, kFullScreen},
      {"Shift alone", SDLK_LSHIFT, KMOD_LSHIFT, kNothing},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window::ActionOfKey(c.key, c.modifiers), c.action);
  }
  // ActionOfKey gives the same empty action for Shift alone and for a plain letter, so this
  // separate test is what tells them apart.
  EXPECT_TRUE(window::IsModifierKey(SDLK_LALT));
  EXPECT_TRUE(window::IsModifierKey(SDLK_RSHIFT));
  EXPECT_FALSE(window::IsModifierKey(SDLK_RETURN));
  EXPECT_FALSE(window::IsModifierKey(SDLK_a));
}

// Takes ints because codes such as 0x94 would not fit a signed char without narrowing. The scan
// code is 0, as typed text carries none.
std::vector<pc::Key> Codes(std::initializer_list<int> codes) {
  std::vector<pc::Key> keys;
  for (int c : codes) keys.push_back({static_cast<std::uint8_t>(c), 0});
  return keys;
}

TEST(WindowKeys, TypedTextIsCodePage437AndWhatItLacksIsDropped) {
  EXPECT_EQ(window::KeysOfText("Zed 19"), Codes({'Z', 'e', 'd', ' ', '1', '9'}));
  EXPECT_EQ(window::KeysOfText("\xC3\xB6"), Codes({0x94}));              // o umlaut
  EXPECT_EQ(window::KeysOfText("Ume\xC3\xA5"), Codes({'U', 'm', 'e', 0x86}));
  // Two bytes, then three, with nothing between them: the decoder has to advance by the length of
  // each sequence.
  EXPECT_EQ(window::KeysOfText("\xCF\x86\xE2\x96\x91"), Codes({0xED, 0xB0}));  // phi, light shade
  EXPECT_EQ(window::KeysOfText("5\xE2\x82\xAC!"), Codes({'5', '!'}));   // no euro sign in 437
  EXPECT_EQ(window::KeysOfText("\xF0\x9F\x98\x80"), Codes({}));          // nor emoji
  // The literal is split because \xFFb would be read as one hex escape. Just the bad byte is lost,
  // and the text after it survives.
  EXPECT_EQ(window::KeysOfText("a\xFF" "b"), Codes({'a', 'b'}));         // broken UTF-8
  EXPECT_EQ(window::KeysOfText("\r\t"), Codes({}));                      // control codes are keys, not text
}

TEST(WindowLayout, FirstSizeIsTheLargestWholeStepThatFits) {
  // An exact fit counts, as 960 x 720 shows. Square pixels go up in multiples of 720 x 400: 1280
  // is too narrow for 1440, so it stays at one. Below the smallest step the shape is kept and
  // rounded down: 700 * 400 / 720 gives 388.
  struct Case {
    window::Size usable;
    bool square;
    window::Size first;
  } cases[] = {
      {{1920, 1080}, false, {960, 720}}, {{1024, 768}, false, {960, 720}},  {{960, 720}, false, {960, 720}},
      {{1000, 700}, false, {800, 600}},  {{800, 560}, false, {640, 480}},   {{100, 100}, false, {100, 75}},
      {{1920, 1080}, true, {1440, 800}}, {{1280, 1024}, true, {720, 400}},  {{700, 500}, true, {700, 388}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.usable.width) + "x" + std::to_string(c.usable.height) + (c.square ? " square" : ""));
    EXPECT_EQ(window::FirstWindowSize(c.usable, c.square), c.first);
  }
}

TEST(WindowLayout, ThePictureKeepsItsShapeCentredInAnyWindow) {
  // The tighter side sets the scale and the rest is halved, both rounding down. At 800 x 600
  // square, the height is 800 * 400 / 720 = 444 and the top (600 - 444) / 2 = 78. A 1 x 1 window
  // gives a height of 0, which callers must expect.
  struct Case {
    window::Size window;
    bool square;
    window::Rect picture;
  } cases[] = {
      {{960, 720}, false, {0, 0, 960, 720}},     {{1200, 720}, false, {120, 0, 960, 720}},
      {{960, 1000}, false, {0, 140, 960, 720}},  {{1920, 1080}, false, {240, 0, 1440, 1080}},
      {{721, 541}, false, {0, 0, 721, 540}},     {{720, 400}, true, {0, 0, 720, 400}},
      {{1000, 400}, true, {140, 0, 720, 400}},   {{800, 600}, true, {0, 78, 800, 444}},
      {{1, 1}, false, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.window.width) + "x" + std::to_string(c.window.height) + (c.square ? " square" : ""));
    EXPECT_EQ(window::PictureRect(c.window, c.square), c.picture);
  }
}

TEST(WindowLayout, SharpScalingEnlargesByWholeDotsToAtLeastTheShownSize) {
  // Large enough that the limit plays no part in the rows that use it.
  const window::Size big{16384, 16384};
  EXPECT_EQ(window::SharpSize({720, 400}, big), (window::Size{720, 400}));
  EXPECT_EQ(window::SharpSize({960, 720}, big), (window::Size{1440, 800}));
  // Width and height are enlarged independently: twice 720 is enough for 1440, but 1080 needs
  // three times 400.
  EXPECT_EQ(window::SharpSize({1440, 1080}, big), (window::Size{1440, 1200}));
  EXPECT_EQ(window::SharpSize({360, 200}, big), (window::Size{720, 400}));
  EXPECT_EQ(window::SharpSize({2880, 2160}, {4096, 4096}), (window::Size{2880, 2400}));
  // The limit wins over the shown size: 7 * 720 = 5040 exceeds 4096, so the width falls back to 5
  // * 720 = 3600, while 8 * 400 = 3200 still fits.
  EXPECT_EQ(window::SharpSize({5000, 3000}, {4096, 4096}), (window::Size{3600, 3200}));
}

}  // namespace
