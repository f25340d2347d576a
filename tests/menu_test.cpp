// Whole runs of the program shell on the headless host: the opening, the
// menu, the close-down and Ctrl-Break, checked frame by frame.
#include <gtest/gtest.h>

#include "app/program.h"
#include "harness.h"
#include "pictures/pictures.h"

namespace {

using harness::Frame;
using harness::RunKeys;

constexpr std::uint8_t kBar = 0x79;     // light blue on light grey
constexpr std::uint8_t kItem = 0x09;    // light blue on black
constexpr std::uint64_t kFrameMicros = 14268;

// The item (1-4) whose label carries the bar in a frame, 0 for none.
int BarOn(const Frame& f) {
  int bar = 0;
  for (int item = 1; item <= 4; ++item) {
    const MenuItem& it = MenuItems[item];
    bool all = true;
    for (int column = 30; column < 51; ++column) all = all && f.Attr(column, it.line) == kBar;
    if (all) bar = bar == 0 ? item : -1;
  }
  return bar;
}

bool LabelsInPlace(const Frame& f) {
  for (int item = 1; item <= 4; ++item)
    if (f.Text(30, MenuItems[item].line, 21) != MenuItems[item].label) return false;
  return true;
}

// The frames shown at the menu's key reads: the menu is drawn and the
// cursor hidden, which marks them out from the opening.
std::vector<Frame> MenuFrames(const harness::Run& run) {
  std::vector<Frame> out;
  for (const Frame& f : run.frames)
    if (f.dac0 == pc::DacEntry{0, 0, 0} && LabelsInPlace(f) && BarOn(f) > 0) out.push_back(f);
  return out;
}

TEST(Opening, CurtainFadeToWhiteSlideInAndSnapBack) {
  auto run = RunKeys("<Esc>");
  ASSERT_EQ(run.status, 0);
  const auto& frames = run.frames;
  ASSERT_GT(frames.size(), 52u + 63u);
  // The cursor is hidden before anything moves.
  EXPECT_FALSE(frames[0].CursorVisible());
  // The curtain: 26 frames of a 2 ms wait and a retrace; at its end the
  // whole screen is character 0 on attribute 0.
  const Frame& afterCurtain = frames[52];
  for (int line = 1; line <= 25; ++line)
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(afterCurtain.Char(column, line), 0);
      ASSERT_EQ(afterCurtain.Attr(column, line), 0);
    }
  EXPECT_EQ(afterCurtain.micros, 26 * kFrameMicros);
  // The fade: 63 retraces, one frame apart, colour 0 one step brighter
  // after each.
  for (int i = 0; i < 63; ++i) {
    const Frame& f = frames[52 + static_cast<std::size_t>(i)];
    auto v = static_cast<std::uint8_t>(i);
    EXPECT_EQ(f.dac0, (pc::DacEntry{v, v, v})) << "fade step " << i;
    EXPECT_EQ(f.micros, (26 + static_cast<std::uint64_t>(i)) * kFrameMicros) << "fade step " << i;
  }
  // The slide-in runs on white; line 25 keeps the curtain throughout.
  int firstMenu = run.Find([](const Frame& f) { return f.dac0 == pc::DacEntry{0, 0, 0} && LabelsInPlace(f); }, 115);
  ASSERT_GT(firstMenu, 115);
  for (int i = 115; i < firstMenu; ++i) {
    EXPECT_EQ(frames[static_cast<std::size_t>(i)].dac0, (pc::DacEntry{63, 63, 63})) << "frame " << i;
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(frames[static_cast<std::size_t>(i)].Char(column, 25), 0);
      ASSERT_EQ(frames[static_cast<std::size_t>(i)].Attr(column, 25), 0);
    }
  }
  // Mid-slide, the menu's left part stands at the right edge.
  const Frame& mid = frames[static_cast<std::size_t>((115 + firstMenu) / 2)];
  bool someMenuCell = false;
  for (int column = 1; column <= 80; ++column) someMenuCell = someMenuCell || mid.Char(column, 13) == '[';
  EXPECT_TRUE(someMenuCell);
  // Colour 0 is back and the menu stands in place: lines 1-24 as the
  // picture, the bar on item 1.
  const Frame& menu = frames[static_cast<std::size_t>(firstMenu)];
  EXPECT_EQ(BarOn(menu), 1);
  for (int line = 1; line <= 24; ++line)
    for (int column = 1; column <= 80; ++column) {
      if (line >= 13 && line <= 16 && column >= 30 && column <= 50) continue;  // the console redrew the items
      std::size_t o = Frame::Offset(column, line);
      // Picture row R stands on line R, so one row of 160 bytes further in.
      ASSERT_EQ(menu.text[o], MenuPicture[o + 160]) << column << "," << line;
      ASSERT_EQ(menu.text[o + 1], MenuPicture[o + 161]) << column << "," << line;
    }
  EXPECT_FALSE(menu.CursorVisible());
}

TEST(Menu, UpAndDownMoveTheBarWithWrapAround) {
  struct Case {
    const char* keys;
    std::vector<int> bars;  // the bar at each key read of the menu
  } cases[] = {
      {"<Up><Esc>", {1, 1, 4}},
      {"<Up><Down><Esc>", {1, 1, 4, 4, 1}},
      {"<Down><Down><Down><Down><Esc>", {1, 1, 2, 2, 3, 3, 4, 4, 1}},
      {"<Up><Up><Esc>", {1, 1, 4, 4, 3}},
  };
  for (const Case& c : cases) {
    auto run = RunKeys(c.keys);
    EXPECT_EQ(run.status, 0) << c.keys;
    std::vector<int> bars;
    for (const Frame& f : MenuFrames(run)) bars.push_back(BarOn(f));
    EXPECT_EQ(bars, c.bars) << c.keys;
  }
}

TEST(Menu, ItemsOffTheBarAreLightBlueOnBlack) {
  auto run = RunKeys("<Up><Esc>");
  auto menu = MenuFrames(run);
  const Frame& last = menu.back();
  for (int item = 1; item <= 3; ++item)
    for (int column = 30; column < 51; ++column) EXPECT_EQ(last.Attr(column, MenuItems[item].line), kItem);
  for (int column = 30; column < 51; ++column) EXPECT_EQ(last.Attr(column, 16), kBar);
}

TEST(Menu, OtherKeysChangeNothing) {
  auto run = RunKeys("a1 Z<Left><Right><Home><F1><F12><Tab><Backspace><Del><x01><xFF><Esc>");
  EXPECT_EQ(run.status, 0);
  auto menu = MenuFrames(run);
  ASSERT_GT(menu.size(), 10u);
  for (const Frame& f : menu) {
    EXPECT_EQ(f.text, menu.front().text);
    EXPECT_EQ(f.dac0, menu.front().dac0);
  }
}

TEST(Menu, TheBarComesBackOnTheItemThatRanAForm) {
  // A quit form run: the bar returns to item 2, not item 1.
  auto run = RunKeys("<Down><Enter><Esc>y<Esc>");
  EXPECT_EQ(run.status, 0);
  auto menu = MenuFrames(run);
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(BarOn(menu.back()), 2);
}

std::vector<std::uint8_t> QuitAttributes(const harness::Run& run, std::vector<std::uint64_t>& times) {
  std::vector<std::uint8_t> attrs;
  for (const Frame& f : run.frames) {
    if (f.Text(30, 16, 21) != MenuItems[4].label) continue;
    std::uint8_t a = f.Attr(30, 16);
    if (a == kItem) continue;
    if (!attrs.empty() && attrs.back() == a && times.back() == f.micros) continue;
    attrs.push_back(a);
    times.push_back(f.micros);
  }
  return attrs;
}

TEST(Menu, EnterOnQuitFlashesItInFourStepsOverSeventyMilliseconds) {
  auto run = RunKeys("<Up><Enter>");
  EXPECT_EQ(run.status, 0);
  std::vector<std::uint64_t> times;
  auto attrs = QuitAttributes(run, times);
  // The bar (9 on 7) while the menu waits, then white, light cyan, white,
  // and back to the bar's colours.
  ASSERT_EQ(attrs, (std::vector<std::uint8_t>{kBar, 0x7F, 0x7B, 0x7F, kBar}));
  std::uint64_t start = times[1];
  EXPECT_EQ(times[2] - start, 10'000u);
  EXPECT_EQ(times[3] - start, 20'000u);
  EXPECT_EQ(times[4] - start, 40'000u);
  // The close-down's first wait starts 70 ms after the flash began.
  int flashEnd = run.Find([&](const Frame& f) { return f.micros == start + 40'000; });
  int closing = run.Find([](const Frame& f) { return f.Line(16).empty(); }, static_cast<std::size_t>(flashEnd));
  ASSERT_GT(closing, 0);
  EXPECT_EQ(run.frames[static_cast<std::size_t>(closing)].micros - start, 70'000u);
}

TEST(Menu, EscapeLeavesWithoutTheFlash) {
  auto run = RunKeys("<Up><Esc>");
  EXPECT_EQ(run.status, 0);
  std::vector<std::uint64_t> times;
  EXPECT_EQ(QuitAttributes(run, times), (std::vector<std::uint8_t>{kBar}));
}

TEST(CloseDown, ClosingPictureOnLinesOneToNineteenCursorOnLineTwenty) {
  for (const char* keys : {"<Esc>", "<Up><Enter>"}) {
    auto run = RunKeys(keys);
    EXPECT_EQ(run.status, 0) << keys;
    const Frame& last = run.Last();
    for (int line = 1; line <= 25; ++line)
      for (int column = 1; column <= 80; ++column) {
        std::size_t o = Frame::Offset(column, line);
        if (line <= 19) {
          ASSERT_EQ(last.text[o], ClosingPicture[o + 160]) << column << "," << line;
          ASSERT_EQ(last.text[o + 1], ClosingPicture[o + 161]) << column << "," << line;
        } else {
          ASSERT_EQ(last.Char(column, line), 0x20) << column << "," << line;
          ASSERT_EQ(last.Attr(column, line), 0x07) << column << "," << line;
        }
      }
    EXPECT_EQ(last.cursorColumn, 1);
    EXPECT_EQ(last.cursorLine, 20);
    EXPECT_EQ(last.shapeStart, 0x05);
    EXPECT_EQ(last.shapeEnd, 0x06);
    EXPECT_EQ(last.dac0, (pc::DacEntry{0, 0, 0}));
  }
}

TEST(CloseDown, TheClosingPictureRisesOverABlackScreen) {
  auto run = RunKeys("<Esc>");
  // The first frame of the rise: the screen cleared in light grey on black.
  int menu = run.Find([](const Frame& f) { return f.Text(30, 16, 4) == "Quit"; });
  int first = run.Find([](const Frame& f) { return f.Line(13).empty() && f.Attr(30, 13) == 0x07; },
                       static_cast<std::size_t>(menu));
  ASSERT_GE(first, 0);
  // 52 presents of the rise, and the last frame at the end.
  EXPECT_EQ(run.frames.size() - static_cast<std::size_t>(first), 53u);
}

int MenuEndMicros() {
  auto run = RunKeys("<Esc>");
  return static_cast<int>(run.Last().micros);
}

TEST(CtrlBreak, InTheMenuEndsAfterTheHighlightedLabel) {
  auto run = RunKeys("<Down><@5000><Break>");
  EXPECT_EQ(run.status, 255);
  const Frame& last = run.Last();
  EXPECT_EQ(last.Text(51, 14, 2), "^C");
  EXPECT_EQ(last.Attr(51, 14), kItem);
  EXPECT_EQ(last.Attr(52, 14), kItem);
  EXPECT_EQ(last.cursorColumn, 1);
  EXPECT_EQ(last.cursorLine, 15);
  EXPECT_FALSE(last.CursorVisible()) << "none of the program's own code runs";
  EXPECT_EQ(BarOn(last), 2);
}

TEST(CtrlBreak, DuringTheOpeningEndsAfterTheFirstLabelTheMenuDraws) {
  auto run = RunKeys("<Break><Down><Enter>");
  EXPECT_EQ(run.status, 255);
  const Frame& last = run.Last();
  EXPECT_EQ(last.Text(30, 14, 23), "Apply as a Coder     ^C");
  EXPECT_EQ(BarOn(last), 0) << "the bar was never drawn";
  EXPECT_EQ(last.cursorColumn, 1);
  EXPECT_EQ(last.cursorLine, 15);
  EXPECT_EQ(last.dac0, (pc::DacEntry{0, 0, 0}));
}

TEST(CtrlBreak, DuringTheClosingRiseActsWhenTheProgramEnds) {
  int end = MenuEndMicros();
  auto run = RunKeys("<Esc><@" + std::to_string(end / 1000 - 100) + "><Break>");
  EXPECT_EQ(run.status, 255);
  const Frame& last = run.Last();
  EXPECT_EQ(last.Text(1, 20, 2), "^C");
  EXPECT_EQ(last.cursorColumn, 1);
  EXPECT_EQ(last.cursorLine, 21);
  for (std::size_t o = 0; o < 19 * 160; ++o) ASSERT_EQ(last.text[o], ClosingPicture[o + 160]) << o;
  EXPECT_TRUE(last.CursorVisible());
}

TEST(HangUp, RunningOutOfKeysEndsWithStatus255AndNoCloseDown) {
  auto run = RunKeys("<Down>");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(BarOn(run.Last()), 2);
  EXPECT_FALSE(run.Last().CursorVisible());
}

}  // namespace
