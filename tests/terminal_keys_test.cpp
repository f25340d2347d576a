// The terminal's bytes as BIOS keys: every sequence a key may arrive as,
// in one read and cut into single bytes, and what must never become text.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "hosts/terminal/keys.h"

namespace terminal {
void PrintTo(const KeyEvent& e, std::ostream* os) {
  if (e.kind == KeyEvent::kBreak) *os << "Break";
  if (e.kind == KeyEvent::kKey) *os << "Key(" << int{e.key.code} << "," << int{e.key.scan} << ")";
  if (e.kind == KeyEvent::kModeReport) *os << "Mode(" << e.mode << "," << e.value << ")";
  if (e.kind == KeyEvent::kColourReport) *os << "Colour(" << e.mode << "," << e.text << ")";
  if (e.kind == KeyEvent::kDynamicColour) *os << "Dynamic(" << e.mode << "," << e.text << ")";
  if (e.kind == KeyEvent::kVersion) *os << "Version(" << e.text << ")";
  if (e.kind == KeyEvent::kDeviceAttributes) *os << "Attributes";
  if (e.kind == KeyEvent::kSuspend) *os << "Suspend";
  if (e.kind == KeyEvent::kCursorStyle) *os << "CursorStyle(" << e.value << ")";
  if (e.kind == KeyEvent::kPasteStart) *os << "PasteStart";
  if (e.kind == KeyEvent::kPasteEnd) *os << "PasteEnd";
}
}  // namespace terminal

namespace {

using terminal::KeyEvent;

KeyEvent K(std::uint8_t code, std::uint8_t scan = 0) { return {KeyEvent::kKey, {code, scan}}; }
KeyEvent X(std::uint8_t scan) { return K(0, scan); }
const KeyEvent kBreak{KeyEvent::kBreak};
const KeyEvent kSuspend{KeyEvent::kSuspend};
KeyEvent CursorStyle(int style) { return {KeyEvent::kCursorStyle, {}, 0, style}; }
const KeyEvent kPasteStart{KeyEvent::kPasteStart}, kPasteEnd{KeyEvent::kPasteEnd};
// A bracketed paste of `text`, and the keys of `text` typed, or pasted.
std::string Paste(const std::string& text) { return "\x1b[200~" + text + "\x1b[201~"; }
std::vector<KeyEvent> Typed(const std::string& text) {
  std::vector<KeyEvent> keys;
  for (char c : text) keys.push_back(K(static_cast<std::uint8_t>(c)));
  return keys;
}
std::vector<KeyEvent> Pasted(std::vector<KeyEvent> keys, std::vector<KeyEvent> after = {}) {
  keys.insert(keys.begin(), kPasteStart);
  keys.push_back(kPasteEnd);
  keys.insert(keys.end(), after.begin(), after.end());
  return keys;
}
const KeyEvent kEnter = K(13, 0x1C), kEscape = K(27, 0x01), kBackspace = K(8, 0x0E);

std::vector<KeyEvent> Decode(const std::string& bytes) {
  terminal::KeyDecoder decoder;
  std::vector<KeyEvent> out;
  terminal::DecodeKeys(decoder, bytes, out);
  return out;
}

std::vector<KeyEvent> DecodeByteByByte(const std::string& bytes) {
  terminal::KeyDecoder decoder;
  std::vector<KeyEvent> out;
  for (char c : bytes) terminal::DecodeKeys(decoder, std::string(1, c), out);
  return out;
}

struct Case {
  std::string bytes;
  std::vector<KeyEvent> keys;
};

const Case kCases[] = {
    // Plain keys and control codes.
    {"\r", {kEnter}},
    {"\n", {kEnter}},
    {"\x7f", {kBackspace}},
    {"\x08", {kBackspace}},
    {"\t", {K(9, 0x0F)}},
    {"\x01\x11\x13", {K(1), K(17), K(19)}},
    {"\x03", {kBreak}},
    // Ctrl-Z stops the program, and is never a character; the arrow that
    // code page 437 shows for 1Ah still is one.
    {"a\x1a" "b\xe2\x86\x92", {K('a'), kSuspend, K('b'), K(0x1A)}},
    {"aZ 7~", {K('a'), K('Z'), K(' '), K('7'), K('~')}},
    {"\x1b\x1b[A", {kEscape, X(72)}},
    // Cursor and editing keys, CSI and SS3 forms, with modifiers too.
    {"\x1b[A\x1b[B\x1b[D\x1b[C", {X(72), X(80), X(75), X(77)}},
    {"\x1bOA\x1bOB\x1bOD\x1bOC", {X(72), X(80), X(75), X(77)}},
    {"\x1b[H\x1b[F\x1bOH\x1bOF", {X(71), X(79), X(71), X(79)}},
    {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {X(71), X(79), X(71), X(79)}},
    {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {X(73), X(81), X(82), X(83)}},
    {"\x1b[1;5A\x1b[1;3C\x1b[3;5~\x1b[5;2~", {X(72), X(77), X(83), X(73)}},
    // Function keys: xterm, VT220, the Linux console.
    {"\x1bOP\x1bOQ\x1bOR\x1bOS", {X(59), X(60), X(61), X(62)}},
    {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {X(59), X(60), X(61), X(62), X(63)}},
    {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {X(64), X(65), X(66), X(67), X(68)}},
    {"\x1b[23~\x1b[24~", {X(133), X(134)}},
    {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {X(59), X(60), X(61), X(62), X(63)}},
    {"\x1b[1;2P\x1b[1;5S\x1b[15;2~\x1b[24;5~", {X(59), X(62), X(63), X(134)}},
    // Alt with a key: code 0 and the key's scan code.
    {"\x1b" "a\x1bq\x1bZ\x1bm", {X(0x1E), X(0x10), X(0x2C), X(0x32)}},
    {"\x1b" "1\x1b" "0\x1b=", {X(0x78), X(0x81), X(0x83)}},
    {"\x1b\x7f\x1b\r", {X(0x0E), X(0x1C)}},
    // Escape then a control code of its own: Ctrl-C stays a break.
    {"\x1b\x03", {kEscape, kBreak}},
    // UTF-8 into code page 437, alternates included.
    {"\xc3\xb6\xc3\xa9", {K(0x94), K(0x82)}},
    {"\xe2\x98\xba\xe2\x8c\x82", {K(0x01), K(0x7F)}},
    {"\xce\xb2\xc2\xb5\xce\xbc", {K(0xE1), K(0xE6), K(0xE6)}},
    {"\xcf\x86\xc2\xb7\xe2\x95\x94\xc2\xa0", {K(0xED), K(0xFA), K(0xC9), K(0xFF)}},
    // No code-page-437 code: dropped.
    {"\xe2\x82\xac" "a\xf0\x9f\x98\x80", {K('a')}},
    // Malformed UTF-8 is swallowed, and what follows it still counts.
    {"\xc3" "A", {K('A')}},
    {"\xe2\x98" "b", {K('b')}},
    {"\x80\xbf\xff\xfe" "c", {K('c')}},
    {"\xc0\xaf\xe0\x80\xaf\xed\xa0\x80" "d", {K('d')}},
    {"\xc2\x9b" "e", {K('e')}},  // a C1 control
    // Unknown sequences are swallowed whole.
    {"\x1b[99~" "a\x1b[Z" "b\x1b[29~" "c\x1b]11;rgb:0/0/0\x1b\\" "d", {K('a'), K('b'), K('c'), K('d')}},
    {"\x1b[1;2$x" "a\x1bOM" "b\x1b[[Z" "c", {K('a'), K('b'), K('c')}},
    {"\x1b[1\x1b[A", {X(72)}},  // broken off by the next sequence
    {"\x1b\xc3\xb6" "a", {K('a')}},
    {std::string("\0a", 2), {K('a')}},
    // The terminal's answer about synchronized output is no key.
    {"\x1b[?2026;2$y" "a", {{KeyEvent::kModeReport, {}, 2026, 2}, K('a')}},
    // Nor are its colours (ended by ST or BEL) and its attributes.
    {"\x1b]4;1;rgb:aaaa/0000/0000\x1b\\" "a\x1b]4;15;rgb:ff/ff/ff\a" "b\x1b[?62;22c" "c",
     {{KeyEvent::kColourReport, {}, 1, 0, "rgb:aaaa/0000/0000"}, K('a'),
      {KeyEvent::kColourReport, {}, 15, 0, "rgb:ff/ff/ff"}, K('b'), {KeyEvent::kDeviceAttributes}, K('c')}},
    // Nor are the cursor's colour and the foreground (st ends them with BEL),
    // nor the terminal's name and version; another dynamic colour is
    // swallowed.
    {"\x1b]12;rgb:cccc/cccc/cccc\x1b\\" "a\x1b]10;rgb:e5e5/e5e5/e5e5\a" "b\x1b]11;rgb:0/0/0\a" "c"
     "\x1bP>|kitty(0.26.5)\x1b\\" "d",
     {{KeyEvent::kDynamicColour, {}, 12, 0, "rgb:cccc/cccc/cccc"}, K('a'),
      {KeyEvent::kDynamicColour, {}, 10, 0, "rgb:e5e5/e5e5/e5e5"}, K('b'), K('c'),
      {KeyEvent::kVersion, {}, 0, 0, "kitty(0.26.5)"}, K('d')}},
    // Alt-] before anything but a digit is the key.
    {"\x1b]a", {X(0x1B), K('a')}},
    // The cursor's shape as DECRQSS reports it (the 0 and 1 of old xterms
    // too), or that the terminal has none; Alt-P is still the key.
    {"\x1bP1$r2 q\x1b\\" "a\x1bP0$r4 q\x1b\\" "b\x1bP0$r\x1b\\" "c",
     {CursorStyle(2), K('a'), CursorStyle(4), K('b'), CursorStyle(-1), K('c')}},
    {"\x1bP1$r\"p\x1b\\" "a\x1bP1$r9 q\x1b\\" "b", {CursorStyle(-1), K('a'), CursorStyle(-1), K('b')}},
    {"\x1bPa", {X(0x19), K('a')}},
    // A paste is text for the answer: its line breaks, Escape, Ctrl-C,
    // Ctrl-Z, Backspace and Tab are no keys, and neither are the glyphs
    // that stand for the PC's control codes (the note is Enter's 0Dh, the
    // left arrow Escape's 1Bh). After it, keys act again.
    {Paste("Line1\r\nLine2\n") + "\r", Pasted(Typed("Line1Line2"), {kEnter})},
    {Paste("a\x1b\x03\x1a\x7f\x08\tb"), Pasted(Typed("ab"))},
    {Paste("\xe2\x99\xaa\xe2\x86\x90\xc3\xb6\xe2\x86\x92"), Pasted({K(0x94)})},
    // Inside it an escape sequence is the text after its Escape, and only
    // the whole end marker ends it.
    {Paste("\x1b[A\x1b[20y\x1b[201") + "z", Pasted(Typed("[A[20y[201"), {K('z')})},
    // Keys in a row keep their order.
    {"ab\x1b[Ac\r\x1bOPd", {K('a'), K('b'), X(72), K('c'), kEnter, X(59), K('d')}},
};

TEST(TerminalKeys, EachSequenceGivesItsKeysInOneReadAndByteByByte) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(Decode(c.bytes), c.keys);
    EXPECT_EQ(DecodeByteByByte(c.bytes), c.keys);
  }
}

TEST(TerminalKeys, LoneEscapeWaitsForSilenceThenIsEscape) {
  terminal::KeyDecoder decoder;
  std::vector<KeyEvent> out;
  terminal::DecodeKeys(decoder, "\x1b", out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(terminal::KeysPending(decoder));
  terminal::ExpireKeys(decoder, out);
  EXPECT_EQ(out, std::vector<KeyEvent>{kEscape});
  EXPECT_FALSE(terminal::KeysPending(decoder));
}

TEST(TerminalKeys, SilenceEndsUnfinishedSequences) {
  struct {
    const char* bytes;
    std::vector<KeyEvent> keys;
  } cases[] = {
      {"\x1b[", {X(0x1A)}},  // Alt-[
      {"\x1bO", {X(0x18)}},  // Alt-O
      {"\x1b[1;", {}},
      {"\xe2\x98", {}},
      {"\x1b\xe2", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    terminal::KeyDecoder decoder;
    std::vector<KeyEvent> out;
    terminal::DecodeKeys(decoder, c.bytes, out);
    EXPECT_TRUE(out.empty());
    terminal::ExpireKeys(decoder, out);
    EXPECT_EQ(out, c.keys);
    terminal::DecodeKeys(decoder, "a", out);
    EXPECT_EQ(out.back(), K('a'));
  }
}

TEST(TerminalKeys, APasteWithoutItsEndIsOverAfterALongerSilence) {
  terminal::KeyDecoder decoder;
  std::vector<KeyEvent> out;
  EXPECT_EQ(terminal::SilenceMillis(decoder), terminal::kEscapeWaitMillis);
  terminal::DecodeKeys(decoder, "\x1b[200~ab\r", out);
  EXPECT_EQ(out, (std::vector<KeyEvent>{kPasteStart, K('a'), K('b')}));
  EXPECT_TRUE(terminal::KeysPending(decoder));
  // A paste may come in pieces: the silence that ends it is longer than
  // the one that ends an Escape.
  EXPECT_EQ(terminal::SilenceMillis(decoder), terminal::kPasteWaitMillis);
  EXPECT_GT(terminal::kPasteWaitMillis, 10 * terminal::kEscapeWaitMillis);
  terminal::ExpireKeys(decoder, out);
  EXPECT_EQ(out.back(), kPasteEnd);
  EXPECT_FALSE(terminal::KeysPending(decoder));
  terminal::DecodeKeys(decoder, "\r", out);
  EXPECT_EQ(out.back(), kEnter);
}

TEST(TerminalKeys, APasteOfAMebibyteKeepsNothingButItsText) {
  terminal::KeyDecoder decoder;
  std::vector<KeyEvent> out;
  std::string piece(4096, 'x');
  for (std::size_t i = 0; i < piece.size(); i += 64) piece.replace(i, 5, "\xc3\xb6\r\n\x1b");
  terminal::DecodeKeys(decoder, "\x1b[200~", out);
  out.clear();
  std::size_t keys = 0;
  for (int i = 0; i < 256; ++i) {
    terminal::DecodeKeys(decoder, piece, out);
    keys += out.size();
    out.clear();
    ASSERT_LE(decoder.pending.size(), 8u);
  }
  EXPECT_EQ(keys, 256u * 64 * 60);
  terminal::DecodeKeys(decoder, "\x1b[201~\r", out);
  EXPECT_EQ(out, (std::vector<KeyEvent>{kPasteEnd, kEnter}));
}

// The terminal's decoder keeps the first kMostPasted keys of each paste,
// whatever comes in between, and the keys typed after the paste.
TEST(TerminalKeys, ADecoderWithALimitKeepsThatManyKeysOfEachPaste) {
  terminal::KeyDecoder decoder;
  decoder.mostPasted = 3;
  std::vector<KeyEvent> out;
  terminal::DecodeKeys(decoder, Paste("ab\rcdef") + "g" + Paste("hijk"), out);
  std::vector<KeyEvent> expected = Pasted(Typed("abc"), Typed("g")), second = Pasted(Typed("hij"));
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(out, expected);
}

TEST(TerminalKeys, OverlongSequenceIsSkippedWithoutBeingKept) {
  terminal::KeyDecoder decoder;
  std::vector<KeyEvent> out;
  terminal::DecodeKeys(decoder, "\x1b[", out);
  for (int i = 0; i < 1000; ++i) {
    terminal::DecodeKeys(decoder, "1;", out);
    ASSERT_LE(decoder.pending.size(), 64u);
  }
  terminal::DecodeKeys(decoder, "~x", out);
  EXPECT_EQ(out, std::vector<KeyEvent>{K('x')});
}

}  // namespace
