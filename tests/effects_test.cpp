// The screen effects against the machine: palette ports, retrace timing,
// cursor shapes, and the four sweeps step by step.
#include <gtest/gtest.h>

#include <vector>

#include "effects/effects.h"
#include "harness.h"

namespace {

using harness::Frame;
using harness::Rig;

// A picture whose every cell tells where it came from: character = column,
// attribute = row + 1 (so no cell of it is a blank 20h/07h or 00h/00h).
std::vector<std::uint8_t> NumberedPicture(int rows) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(rows) * 160);
  for (int row = 0; row < rows; ++row)
    for (int column = 1; column <= 80; ++column) {
      p[static_cast<std::size_t>(row * 160 + (column - 1) * 2)] = static_cast<std::uint8_t>(column);
      p[static_cast<std::size_t>(row * 160 + (column - 1) * 2 + 1)] = static_cast<std::uint8_t>(row + 1);
    }
  return p;
}

struct ScreenCell {
  std::uint8_t ch, attr;
  bool operator==(const ScreenCell&) const = default;
};

ScreenCell At(const pc::Machine& m, int column, int line) {
  int o = (line - 1) * 160 + (column - 1) * 2;
  return {m.Peek(o), m.Peek(o + 1)};
}

constexpr ScreenCell kPowerOnBlank{0x20, 0x07};

// The picture cell that belongs at (column, line) when picture column
// `from` is shown there: row = line.
ScreenCell PictureCell(int from, int line) {
  return {static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(line + 1)};
}

TEST(Palette, SetAndGetGoThroughTheDacPorts) {
  Rig rig;
  SetDacColor(0, 10, 20, 30);
  EXPECT_EQ(rig.machine.Dac(0), (pc::DacEntry{10, 20, 30}));
  std::uint8_t r, g, b;
  GetDacColor(0, r, g, b);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(g, 20);
  EXPECT_EQ(b, 30);
  // The DAC steps on by itself after three values.
  rig.machine.Out(pc::kPortDacWriteIndex, 5);
  for (std::uint8_t v : {1, 2, 3, 4, 5, 6}) rig.machine.Out(pc::kPortDacData, v);
  EXPECT_EQ(rig.machine.Dac(5), (pc::DacEntry{1, 2, 3}));
  EXPECT_EQ(rig.machine.Dac(6), (pc::DacEntry{4, 5, 6}));
}

TEST(Palette, StandardTextColours) {
  Rig rig;
  std::uint8_t r, g, b;
  GetDacColor(0, r, g, b);
  EXPECT_EQ((pc::DacEntry{r, g, b}), (pc::DacEntry{0, 0, 0}));
  EXPECT_EQ(rig.machine.Dac(pc::kAttributePalette[6]), (pc::DacEntry{42, 21, 0}));   // brown
  EXPECT_EQ(rig.machine.Dac(pc::kAttributePalette[7]), (pc::DacEntry{42, 42, 42}));  // light grey
  EXPECT_EQ(rig.machine.Dac(pc::kAttributePalette[8]), (pc::DacEntry{21, 21, 21}));  // dark grey
  EXPECT_EQ(rig.machine.Dac(pc::kAttributePalette[9]), (pc::DacEntry{21, 21, 63}));  // light blue
  EXPECT_EQ(rig.machine.Dac(pc::kAttributePalette[15]), (pc::DacEntry{63, 63, 63}));
}

TEST(Retrace, ReturnsAtTheStartOfTheNextFrame) {
  struct Case {
    pc::Nanos start, expected;
  } cases[] = {
      {0, pc::kFrameNanos},                                          // inside a retrace: waits it out first
      {pc::kRetraceNanos - 1, pc::kFrameNanos},                      // last moment of a retrace
      {pc::kRetraceNanos, pc::kFrameNanos},                          // just after one
      {pc::kFrameNanos - 1, pc::kFrameNanos},                        // just before the next
      {5 * pc::kFrameNanos + 1000, 6 * pc::kFrameNanos},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.machine.AdvanceClock(c.start);
    WaitVerticalRetrace();
    EXPECT_EQ(rig.machine.Now(), c.expected) << "from " << c.start;
    EXPECT_EQ(rig.machine.In(pc::kPortInputStatus) & pc::kRetraceBit, pc::kRetraceBit);
    EXPECT_EQ(rig.host.frames.size(), 1u) << "one frame at the start of the wait";
  }
}

TEST(Timing, MillisecondWaitsGoThroughTheBios) {
  Rig rig;
  WaitMilliseconds(2);
  EXPECT_EQ(rig.machine.Now(), 2'000'000u);
  WaitMilliseconds(65535);  // 65,535,000 us does not fit 16 bits: CX carries the high word
  EXPECT_EQ(rig.machine.Now(), 2'000'000u + 65'535'000'000u);
  EXPECT_EQ(rig.host.frames.size(), 2u);
}

TEST(Cursor, OnAfterOffUsesScanLinesFiveToSix) {
  Rig rig;
  EXPECT_EQ(rig.machine.CursorStart(), 0x06);
  EXPECT_EQ(rig.machine.CursorEnd(), 0x07);
  CursorOff();
  EXPECT_FALSE(rig.machine.CursorVisible());
  EXPECT_EQ(rig.machine.CursorStart(), 0x26);
  EXPECT_EQ(rig.machine.CursorEnd(), 0x07);
  CursorOn();
  EXPECT_TRUE(rig.machine.CursorVisible());
  EXPECT_EQ(rig.machine.CursorStart(), 0x05);
  EXPECT_EQ(rig.machine.CursorEnd(), 0x06);
}

// A sweep called with width s leaves the screen as step s of any wider
// sweep does, so each step's result can be checked on its own.
TEST(Sweeps, SlideInFromRightStepByStep) {
  auto picture = NumberedPicture(25);
  for (int s : {1, 2, 3, 40, 79, 80}) {
    Rig rig;
    SlideInFromRight(1, static_cast<std::uint8_t>(s), 25, picture);
    for (int line = 1; line <= 25; ++line)
      for (int column = 1; column <= 80; ++column) {
        ScreenCell want = kPowerOnBlank;
        if (line <= 24 && column >= 81 - s) want = PictureCell(column - (80 - s), line);
        ASSERT_EQ(At(rig.machine, column, line), want) << "step " << s << " at " << column << "," << line;
      }
  }
}

TEST(Sweeps, SlideInWithNarrowWidthStillReckonsFromEightyColumns) {
  auto picture = NumberedPicture(25);
  Rig rig;
  SlideInFromRight(3, 2, 4, picture);  // rows 2..3 to lines 2..3, columns 79..80
  for (int line = 1; line <= 25; ++line)
    for (int column = 1; column <= 80; ++column) {
      ScreenCell want = kPowerOnBlank;
      if ((line == 2 || line == 3) && column >= 79) want = PictureCell(column - 78, line);
      ASSERT_EQ(At(rig.machine, column, line), want) << column << "," << line;
    }
}

TEST(Sweeps, WipesStepByStep) {
  struct Case {
    const char* name;
    void (*wipe)(std::uint8_t, std::uint8_t, std::uint8_t, PictureBytes);
    bool (*covered)(int column, int step);  // the columns done after a step
  } cases[] = {
      {"from left", WipeFromLeft, [](int column, int s) { return column <= s; }},
      {"from right", WipeFromRight, [](int column, int s) { return column >= 81 - s; }},
  };
  auto picture = NumberedPicture(25);
  for (const Case& c : cases)
    for (int s : {1, 2, 5, 80}) {
      Rig rig;
      c.wipe(0, static_cast<std::uint8_t>(s), 24, picture);
      for (int line = 1; line <= 25; ++line)
        for (int column = 1; column <= 80; ++column) {
          ScreenCell want = line <= 23 && c.covered(column, s) ? PictureCell(column, line) : kPowerOnBlank;
          ASSERT_EQ(At(rig.machine, column, line), want)
              << c.name << " step " << s << " at " << column << "," << line;
        }
    }
}

TEST(Sweeps, DegenerateArgumentsDrawNothingAndTakeNoTime) {
  auto picture = NumberedPicture(26);
  struct Case {
    const char* name;
    void (*sweep)(PictureBytes);
  } cases[] = {
      {"slide width 0", [](PictureBytes p) { SlideInFromRight(1, 0, 25, p); }},
      {"slide first row above last", [](PictureBytes p) { SlideInFromRight(10, 80, 9, p); }},
      {"wipe left width 0", [](PictureBytes p) { WipeFromLeft(0, 0, 24, p); }},
      {"wipe left top not below bottom", [](PictureBytes p) { WipeFromLeft(24, 80, 24, p); }},
      {"wipe right width 0", [](PictureBytes p) { WipeFromRight(0, 0, 24, p); }},
      {"wipe right top not below bottom", [](PictureBytes p) { WipeFromRight(24, 80, 24, p); }},
  };
  for (const Case& c : cases) {
    Rig rig;
    auto before = rig.machine.text();
    c.sweep(picture);
    EXPECT_EQ(rig.machine.text(), before) << c.name;
    EXPECT_EQ(rig.machine.Now(), 0u) << c.name;
  }
}

TEST(Sweeps, WipesNeverTouchLinesPastTheirBottomRow) {
  auto picture = NumberedPicture(26);
  Rig rig;
  WipeFromLeft(0, 80, 26, picture);  // rows 0..25: row 0 has no line, rows 1..25 land
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(At(rig.machine, column, 1), PictureCell(column, 1));
    EXPECT_EQ(At(rig.machine, column, 25), PictureCell(column, 25));
  }
}

TEST(Sweeps, FullWipeTakesAboutHalfASecondAndShowsFramesOnTheWay) {
  auto picture = NumberedPicture(25);
  Rig rig;
  WipeFromLeft(0, 80, 24, picture);
  // 3,240 columns of 23 cells.
  EXPECT_EQ(rig.machine.Now(), 3240u * 23u * pc::kSweepCellNanos);
  EXPECT_NEAR(static_cast<double>(rig.machine.Now()) / 1e9, 0.5, 0.01);
  EXPECT_EQ(rig.host.frames.size(), rig.machine.Now() / pc::kFrameNanos);
  // It slows down as it goes: the first half of the frames covers more
  // columns than the second half.
  const auto& frames = rig.host.frames;
  auto columnsDone = [](const Frame& f) {
    int n = 0;
    for (int column = 1; column <= 80; ++column) n += f.Char(column, 23) == column;
    return n;
  };
  int half = columnsDone(frames[frames.size() / 2]);
  EXPECT_GT(half, 40);
  EXPECT_LT(half, 80);
  // Every frame shows a state the sweep really passed through: each
  // frame has at least as many columns done as the one before.
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GE(columnsDone(frames[i]), columnsDone(frames[i - 1]));
}

TEST(Sweeps, RiseFromBottomOfNineteenRowsWaitsSixFramesFirst) {
  auto picture = NumberedPicture(20);
  Rig rig;
  const auto powerOn = rig.machine.text();
  RiseFromBottom(80, 19, picture);
  const auto& frames = rig.host.frames;
  ASSERT_EQ(frames.size(), 52u);  // each of 26 frames: a 2 ms wait, then a retrace wait
  // Frames k = 25 .. 20 draw nothing; k = 19 puts row 0 on line 19, seen
  // at the start of the next frame's wait.
  for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(frames[i].text, powerOn) << "present " << i;
  EXPECT_EQ(frames[14].Char(5, 19), 5);
  EXPECT_EQ(frames[14].Attr(5, 19), 1);  // row 0
  EXPECT_EQ(frames[14].Char(5, 18), 0x20);
  // The end: rows 1..19 on lines 1..19, lines 20..25 untouched.
  for (int line = 1; line <= 25; ++line)
    EXPECT_EQ(At(rig.machine, 7, line), line <= 19 ? PictureCell(7, line) : kPowerOnBlank) << line;
  // Each frame ends on a retrace: 26 frames of the display.
  EXPECT_EQ(rig.machine.Now(), 26 * pc::kFrameNanos);
}

TEST(Sweeps, RiseFromBottomReadsRowsInSequenceAtItsWidth) {
  // Width 40: the picture is read 40 cells a row, so its rows are 80 bytes.
  std::vector<std::uint8_t> picture(3 * 80);
  for (std::size_t i = 0; i < picture.size(); i += 2) {
    picture[i] = static_cast<std::uint8_t>(i / 80 + 'A');  // row letter
    picture[i + 1] = 0x1E;
  }
  Rig rig;
  RiseFromBottom(40, 2, picture);
  EXPECT_EQ(At(rig.machine, 1, 1), (ScreenCell{'B', 0x1E}));
  EXPECT_EQ(At(rig.machine, 40, 2), (ScreenCell{'C', 0x1E}));
  EXPECT_EQ(At(rig.machine, 41, 1), kPowerOnBlank);
  EXPECT_EQ(At(rig.machine, 1, 3), kPowerOnBlank);
}

TEST(Sweeps, LeaveTheConsoleCursorAlone) {
  auto picture = NumberedPicture(26);
  Rig rig;
  rig.machine.SetCursorPosition(33, 12);
  SlideInFromRight(1, 80, 25, picture);
  WipeFromRight(0, 80, 24, picture);
  RiseFromBottom(80, 25, picture);
  EXPECT_EQ(rig.machine.CursorColumn(), 33);
  EXPECT_EQ(rig.machine.CursorLine(), 12);
}

}  // namespace
