// The console services on the emulated machine: output, control codes,
// wrapping and scrolling, colours, clearing, keys and Ctrl-Break.
#include "console/console.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Rig;

std::string Row(const pc::Machine& m, int line) {
  std::string out;
  for (int column = 1; column <= 80; ++column) out += static_cast<char>(m.Peek((line - 1) * 160 + (column - 1) * 2));
  return out;
}

std::uint8_t AttrAt(const pc::Machine& m, int column, int line) {
  return m.Peek((line - 1) * 160 + (column - 1) * 2 + 1);
}

TEST(ConsoleStart, TakesTheAttributeUnderTheCursorWithoutBlink) {
  Rig rig;
  EXPECT_EQ(ConsoleAttribute(), 0x07);
  rig.machine.SetCursorPosition(10, 5);
  // 9Eh is the blink bit 80h, background 1 and foreground 14. Start-up must drop only the blink
  // bit, which leaves 1Eh.
  rig.machine.Poke((5 - 1) * 160 + 9 * 2 + 1, 0x9E);
  ConsoleStartUp();
  EXPECT_EQ(ConsoleAttribute(), 0x1E);
}

TEST(ConsoleColours, ForegroundClearsBlinkAndBackgroundIsMasked) {
  Rig rig;
  ConsoleSetBackground(7);
  ConsoleSetForeground(9);
  EXPECT_EQ(ConsoleAttribute(), 0x79);
  ConsoleSetBackground(8 + 1);  // only the low three bits count
  EXPECT_EQ(ConsoleAttribute(), 0x19);
  // 31 is 15 + 16. The extra bit must reach neither the blink bit nor the background, so
  // background 1 stays under white.
  ConsoleSetForeground(31);
  EXPECT_EQ(ConsoleAttribute(), 0x1F);
}

TEST(ConsoleMove, PositionsOutsideTheWindowAreIgnored) {
  Rig rig;
  ConsoleMoveTo(80, 25);
  EXPECT_EQ(ConsoleColumn(), 80);
  EXPECT_EQ(ConsoleLine(), 25);
  // Each pair is outside on at least one side. The cursor must stay at 80,25, the last position
  // accepted, and not be clamped to the nearest edge.
  for (auto [c, l] : {std::pair{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-1, -1}}) {
    ConsoleMoveTo(c, l);
    EXPECT_EQ(ConsoleColumn(), 80) << c << "," << l;
    EXPECT_EQ(ConsoleLine(), 25) << c << "," << l;
  }
}

TEST(ConsoleWrite, WritesInTheCurrentAttributeAndWrapsAfterColumnEighty) {
  Rig rig;
  ConsoleSetForeground(14);
  ConsoleMoveTo(79, 3);
  // "a" and "b" fill columns 79 and 80, and "c" goes to column 1 of the next line, leaving the
  // cursor in column 2.
  ConsoleWrite("abc");
  EXPECT_EQ(Row(rig.machine, 3).substr(78), "ab");
  EXPECT_EQ(Row(rig.machine, 4).substr(0, 1), "c");
  EXPECT_EQ(AttrAt(rig.machine, 80, 3), 0x0E);
  EXPECT_EQ(ConsoleColumn(), 2);
  EXPECT_EQ(ConsoleLine(), 4);
}

TEST(ConsoleWrite, ControlCodes) {
  // In the first case "a" and "b" land in columns 5 and 6, the backspace returns to 6 and "X"
  // replaces "b", so the cursor ends in column 7. The line feed case writes "a" in column 3 and
  // "b" in column 4 one line down.
  struct Case {
    const char* name;
    int column, line;
    std::string text;
    int wantColumn, wantLine;
    std::string wantRow;  // the start of the line written on
  } cases[] = {
      {"backspace moves left", 5, 2, "ab\bX", 7, 2, "    aX"},
      {"backspace stops in column 1", 1, 2, "\b\bZ", 2, 2, "Z"},
      {"carriage return", 5, 2, "ab\rX", 2, 2, "X   ab"},
      {"line feed keeps the column", 3, 2, "a\nb", 5, 3, "   b"},
      {"bell writes nothing", 3, 2, "\a", 3, 2, "     "},
  };
  for (const Case& c : cases) {
    // A fresh machine for each case, since the rows are compared from column 1 and earlier text
    // would show up in them.
    Rig rig;
    ConsoleMoveTo(c.column, c.line);
    ConsoleWrite(c.text);
    EXPECT_EQ(ConsoleColumn(), c.wantColumn) << c.name;
    EXPECT_EQ(ConsoleLine(), c.wantLine) << c.name;
    EXPECT_EQ(Row(rig.machine, c.wantLine).substr(0, c.wantRow.size()), c.wantRow) << c.name;
  }
  Rig rig;
  ConsoleWrite(std::uint8_t{7});
  EXPECT_EQ(rig.machine.Bells(), 1u);
}

TEST(ConsoleWrite, ScrollsBelowLineTwentyFiveWithABlankLineInTheCurrentAttribute) {
  Rig rig;
  ConsoleMoveTo(1, 1);
  ConsoleWrite("top");
  ConsoleMoveTo(1, 25);
  ConsoleWrite("bottom");
  ConsoleSetBackground(1);
  ConsoleWrite("\r\n");
  EXPECT_EQ(Row(rig.machine, 24).substr(0, 6), "bottom");
  EXPECT_EQ(Row(rig.machine, 25), std::string(80, ' '));
  EXPECT_EQ(AttrAt(rig.machine, 40, 25), 0x17);
  EXPECT_EQ(Row(rig.machine, 1).substr(0, 3), "   ");
  EXPECT_EQ(ConsoleLine(), 25);
  // A character in the last cell of the screen scrolls at once.
  ConsoleMoveTo(80, 25);
  ConsoleWrite("!");
  EXPECT_EQ(Row(rig.machine, 24)[79], '!');
  EXPECT_EQ(ConsoleColumn(), 1);
  EXPECT_EQ(ConsoleLine(), 25);
}

TEST(ConsoleClear, ToEndOfLineAndWholeScreenUseTheCurrentAttribute) {
  Rig rig;
  ConsoleMoveTo(1, 4);
  ConsoleWrite(std::string(80, 'x'));
  ConsoleSetBackground(4);
  // Columns 70 to 80 are 11 cells, so 69 of the 80 letters remain with their old attribute.
  // Clearing does not move the cursor.
  ConsoleMoveTo(70, 4);
  ConsoleClearToEol();
  EXPECT_EQ(Row(rig.machine, 4), std::string(69, 'x') + std::string(11, ' '));
  EXPECT_EQ(AttrAt(rig.machine, 69, 4), 0x07);
  EXPECT_EQ(AttrAt(rig.machine, 70, 4), 0x47);
  EXPECT_EQ(AttrAt(rig.machine, 80, 4), 0x47);
  EXPECT_EQ(ConsoleColumn(), 70);

  ConsoleSetBackground(0);
  ConsoleSetForeground(2);
  ConsoleClearScreen();
  for (int line = 1; line <= 25; ++line) {
    EXPECT_EQ(Row(rig.machine, line), std::string(80, ' '));
    EXPECT_EQ(AttrAt(rig.machine, 1, line), 0x02);
  }
  EXPECT_EQ(ConsoleColumn(), 1);
  EXPECT_EQ(ConsoleLine(), 1);
}

TEST(ConsoleKeys, ExtendedKeysGiveZeroThenTheScanCodeAndKeysKeepTheirOrder) {
  // Four keys take six reads, because Up and F12 give two codes each. That is why six frames are
  // expected below, and asking whether a key waits must add none.
  Rig rig("a<Up>b<F12>");
  EXPECT_TRUE(ConsoleKeyWaiting());
  EXPECT_EQ(ConsoleReadKey(), 'a');
  EXPECT_EQ(ConsoleReadKey(), 0);
  EXPECT_TRUE(ConsoleKeyWaiting()) << "the scan code still waits";
  EXPECT_EQ(ConsoleReadKey(), 72);
  EXPECT_EQ(ConsoleReadKey(), 'b');
  EXPECT_EQ(ConsoleReadKey(), 0);
  EXPECT_EQ(ConsoleReadKey(), 134);
  EXPECT_FALSE(ConsoleKeyWaiting());
  // Every key read shows a frame first.
  EXPECT_EQ(rig.host.frames.size(), 6u);
  // No key will ever come: the run ends as a hung-up terminal ends it.
  try {
    ConsoleReadKey();
    FAIL() << "read past the end of the keys";
  } catch (const pc::ProgramEnd& end) {
    EXPECT_EQ(end.status, 255);
  }
}

TEST(ConsoleKeys, AReadWaitsForAHeldBackKeyWhileTheClockRuns) {
  // The key is held back until 500 ms on the machine's clock, which counts nanoseconds. The read
  // itself moves that clock on.
  Rig rig("<@500>x");
  EXPECT_FALSE(ConsoleKeyWaiting());
  EXPECT_EQ(ConsoleReadKey(), 'x');
  EXPECT_EQ(rig.machine.Now(), 500'000'000u);
}

TEST(ConsoleDelay, AdvancesTheClockAndTakesKeysThatArriveMeanwhile) {
  Rig rig("<@30>q");
  // The first delay ends at 20 ms, before the key is due at 30 ms; the second runs to 40 ms and
  // passes it. Each delay shows one frame.
  ConsoleDelay(20);
  EXPECT_EQ(rig.machine.Now(), 20'000'000u);
  EXPECT_FALSE(ConsoleKeyWaiting());
  ConsoleDelay(20);
  EXPECT_TRUE(ConsoleKeyWaiting());
  EXPECT_EQ(rig.host.frames.size(), 2u);
}

// Gives the status of the ProgramEnd that the call throws, or -1 if it returns normally, which
// cannot be mistaken for the 255 of a break. The plain function pointer accepts only lambdas
// without captures.
int BreakStatus(void (*what)()) {
  try {
    what();
  } catch (const pc::ProgramEnd& end) {
    return end.status;
  }
  return -1;
}

TEST(ConsoleBreak, AtAKeyReadDiscardsWaitingKeysAndWritesCaret) {
  Rig rig("<Break>abc");
  ConsoleMoveTo(10, 7);
  ConsoleSetForeground(9);
  EXPECT_EQ(BreakStatus([] { ConsoleReadKey(); }), 255);
  EXPECT_EQ(Row(rig.machine, 7).substr(9, 2), "^C");
  EXPECT_EQ(AttrAt(rig.machine, 10, 7), 0x09);
  EXPECT_EQ(ConsoleColumn(), 1);
  EXPECT_EQ(ConsoleLine(), 8);
  EXPECT_FALSE(rig.machine.KeyWaiting());
}

TEST(ConsoleBreak, AtAWriteActsAfterTheText) {
  Rig rig("<Break>");
  ConsoleMoveTo(30, 14);
  EXPECT_EQ(BreakStatus([] { ConsoleWrite("Apply as a Coder     "); }), 255);
  // The 21 characters fill columns 30 to 50, trailing blanks included, so the caret follows in
  // column 51.
  EXPECT_EQ(Row(rig.machine, 14).substr(29, 23), "Apply as a Coder     ^C");
  EXPECT_EQ(ConsoleLine(), 15);
}

TEST(ConsoleBreak, WhileAReadWaits) {
  Rig rig("<@100><Break>x");
  EXPECT_EQ(BreakStatus([] { ConsoleReadKey(); }), 255);
  EXPECT_EQ(rig.machine.Now(), 100'000'000u);
  EXPECT_FALSE(rig.machine.KeyWaiting()) << "keys typed with the break are dropped";
}

// A break acted on here would throw ProgramEnd and fail the test. It must still be pending after
// all four calls, for a later read or write to act on.
TEST(ConsoleBreak, ClearingAndMovingDoNotActOnIt) {
  Rig rig("<Break>");
  ConsoleMoveTo(5, 5);
  ConsoleClearToEol();
  ConsoleClearScreen();
  ConsoleDelay(5);
  EXPECT_TRUE(rig.machine.BreakPending());
}

}  // namespace
