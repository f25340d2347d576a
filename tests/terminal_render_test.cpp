// The renderer's bytes fed into a real terminal emulator (libvterm), frame
// by frame over whole runs: what the emulator then shows must be the
// emulated screen, cell for cell, in every colour mode.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "harness.h"
#include "hosts/headless/headless.h"
#include "hosts/terminal/render.h"
#include "pc/cp437.h"
#include "terminal_emulator.h"

namespace {

using terminal::ColourMode;
using terminal::Rgb;
using terminal_test::Difference;
using terminal_test::Emulator;
using terminal_test::OutsideDifference;

// A headless run whose every frame goes through the renderer into the
// emulator and is compared there.
class EmulatorHost : public headless::HeadlessHost {
 public:
  EmulatorHost(std::string_view keys, ColourMode mode, Emulator& emulator)
      : HeadlessHost(headless::ParseKeyScript(keys).steps, nullptr), emulator_(emulator) {
    renderer.mode = mode;
    renderer.terminalColumns = emulator.columns();
    renderer.terminalLines = emulator.lines();
  }
  void Present(pc::Machine& machine) override {
    HeadlessHost::Present(machine);
    std::string bytes = terminal::RenderFrame(renderer, terminal::ScreenOf(machine));
    emulator_.Feed(bytes);
    topLeft.push_back(emulator_.Cell(1, 1).chars[0]);
    ++frames;
    if (!firstDifference.empty()) return;
    if (checkEveryFrame)
      firstDifference = Difference(emulator_, terminal::ScreenOf(machine), renderer.mode, terminal::VisibleLines(renderer));
    if (firstDifference.empty()) firstDifference = OutsideDifference(emulator_, renderer.mode);
    if (!firstDifference.empty()) firstDifference = "frame " + std::to_string(frames - 1) + ": " + firstDifference;
  }
  terminal::Renderer renderer;
  bool checkEveryFrame = true;
  int frames = 0;
  std::string firstDifference;
  std::vector<std::uint32_t> topLeft;  // the glyph at column 1, line 1, frame by frame

 private:
  Emulator& emulator_;
};

TEST(TerminalRender, TextColoursComeFromTheDacThroughTheAttributePalette) {
  struct {
    pc::DacEntry dac;
    Rgb rgb;
  } levels[] = {{{0, 21, 42}, {0, 85, 170}}, {{63, 1, 62}, {255, 4, 251}}, {{32, 31, 33}, {130, 125, 134}}};
  for (const auto& l : levels) EXPECT_EQ(terminal::RgbOf(l.dac), l.rgb);

  harness::Rig rig;
  terminal::Screen s = terminal::ScreenOf(rig.machine);
  EXPECT_EQ(s.colours[6], (Rgb{170, 85, 0}));  // DAC 20, brown
  EXPECT_EQ(s.colours[8], (Rgb{85, 85, 85}));  // DAC 56
  EXPECT_EQ(s.colours[15], (Rgb{255, 255, 255}));
  rig.machine.Out(pc::kPortDacWriteIndex, 20);
  for (int i = 0; i < 3; ++i) rig.machine.Out(pc::kPortDacData, 63);
  EXPECT_EQ(terminal::ScreenOf(rig.machine).colours[6], (Rgb{255, 255, 255}));
}

TEST(TerminalRender, NearestColoursOfTheSmallerPalettes) {
  struct {
    Rgb rgb;
    int of256, of16;
  } cases[] = {
      {{0, 0, 0}, 16, 0},          {{255, 255, 255}, 231, 15}, {{170, 85, 0}, 130, 3},
      {{0, 0, 170}, 19, 4},        {{85, 85, 85}, 240, 8},     {{255, 85, 85}, 203, 9},
      {{170, 170, 170}, 248, 7},   {{4, 4, 4}, 16, 0},         {{130, 126, 134}, 244, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal::Nearest256(c.rgb), c.of256);
    EXPECT_EQ(terminal::Nearest16(c.rgb), c.of16);
  }
}

// A screen of power-on blanks in the standard colours.
terminal::Screen PlainScreen() {
  terminal::Screen s;
  for (std::size_t i = 0; i < s.text.size(); i += 2) {
    s.text[i] = 0x20;
    s.text[i + 1] = 0x07;
  }
  std::array<pc::DacEntry, 256> dac = pc::StandardDac();
  for (std::size_t i = 0; i < 16; ++i) s.colours[i] = terminal::RgbOf(dac[pc::kAttributePalette[i]]);
  return s;
}

void Put(terminal::Screen& s, int column, int line, std::uint8_t code, std::uint8_t attribute) {
  auto offset = static_cast<std::size_t>((line - 1) * 160 + (column - 1) * 2);
  s.text[offset] = code;
  s.text[offset + 1] = attribute;
}

TEST(TerminalRender, BlinkBlanksCursorAndPaletteChangesSendOnlyWhatChanged) {
  terminal::Screen s = PlainScreen();
  Put(s, 1, 1, 'A', 0x8F);   // blinking white
  Put(s, 2, 1, 0xFF, 0x1F);  // blanks on blue and green
  Put(s, 3, 1, 0x00, 0x2F);
  Put(s, 4, 1, 0x01, 0x1E);  // smiley, yellow on blue
  Put(s, 5, 1, 0xFA, 0x07);
  s.cursorColumn = 7;
  s.cursorLine = 3;
  for (ColourMode mode : {ColourMode::kTrueColour, ColourMode::k256, ColourMode::k16}) {
    SCOPED_TRACE(static_cast<int>(mode));
    terminal::Screen screen = s;
    Emulator e(pc::kLines, pc::kColumns);
    terminal::Renderer r;
    r.mode = mode;
    terminal::ForgetTerminal(r);
    e.Feed(terminal::RenderFrame(r, screen));
    EXPECT_EQ(Difference(e, screen, mode), "");
    EXPECT_TRUE(e.Cell(1, 1).attrs.blink);
    EXPECT_EQ(e.Cell(4, 1).chars[0], U'\u263A');
    EXPECT_EQ(e.Cell(5, 1).chars[0], U'\u00B7');
    EXPECT_EQ(e.cursorShape, VTERM_PROP_CURSORSHAPE_UNDERLINE);
    EXPECT_EQ(terminal::RenderFrame(r, screen), "");

    // Blue turns white: the two cells on blue are sent again, no others.
    std::uint64_t before = r.changedCells;
    screen.colours[1] = {255, 255, 255};
    e.Feed(terminal::RenderFrame(r, screen));
    EXPECT_EQ(Difference(e, screen, mode), "");
    EXPECT_EQ(r.changedCells - before, 2u);

    screen.cursorVisible = false;
    r.synchronized = true;
    Put(screen, 80, 25, 'Z', 0x70);
    std::string bytes = terminal::RenderFrame(r, screen);
    EXPECT_TRUE(bytes.starts_with("\x1b[?2026h"));
    EXPECT_TRUE(bytes.ends_with("\x1b[?2026l"));
    e.Feed(bytes);
    EXPECT_EQ(Difference(e, screen, mode), "");
  }
}

// The SGR sequences in `bytes`.
int PenChanges(std::string_view bytes) {
  int count = 0;
  for (std::size_t at = bytes.find("\x1b["); at != std::string_view::npos; at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
    count += end != std::string_view::npos && bytes[end] == 'm';
  }
  return count;
}

TEST(TerminalRender, InterleavedColoursAreSentPenByPen) {
  // Yellow on blue, the same blinking, white on red.
  constexpr std::uint8_t kPens[] = {0x1E, 0x9E, 0x4F};
  terminal::Screen s = PlainScreen();
  for (int line = 3; line <= 12; ++line)
    for (int column = 1; column <= 80; ++column)
      Put(s, column, line, static_cast<std::uint8_t>('a' + column % 26), kPens[column % 3]);
  for (ColourMode mode : {ColourMode::kTrueColour, ColourMode::k256, ColourMode::k16}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Emulator e(pc::kLines, pc::kColumns);
    terminal::Renderer r, plain;
    r.mode = plain.mode = mode;
    plain.economical = false;
    terminal::ForgetTerminal(r);
    terminal::ForgetTerminal(plain);
    std::string bytes = terminal::RenderFrame(r, s);
    e.Feed(bytes);
    EXPECT_EQ(Difference(e, s, mode), "");
    EXPECT_LE(PenChanges(bytes), 4);  // the plain blanks and the three pens
    EXPECT_LT(bytes.size(), terminal::RenderFrame(plain, s).size());
  }
}

// Cells changed at two places, and the cursor put at a third: every way
// the cursor is moved between them must land where the next cell goes.
TEST(TerminalRender, CursorMovesLandWhereTheCellsGo) {
  struct Case {
    int column1, line1, column2, line2, cursorColumn, cursorLine;
  } cases[] = {
      {80, 5, 1, 6, 2, 6},     // from the wait to wrap to the next line's start
      {80, 5, 79, 9, 80, 9},   // from the wait to wrap, down and to one column before
      {80, 5, 3, 2, 1, 1},     // from the wait to wrap, up to the top corner
      {10, 5, 14, 5, 13, 5},   // over unchanged cells, then one back
      {10, 5, 30, 5, 2, 5},    // far along, then far back
      {10, 5, 10, 7, 40, 25},  // down two lines, then to the last line
      {40, 24, 41, 25, 40, 20},
      {1, 1, 80, 25, 80, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.column1 << "," << c.line1 << " " << c.column2 << "," << c.line2);
    terminal::Screen s = PlainScreen();
    Put(s, 14, 5, 'u', 0x1E);  // a cell the second frame leaves as it is
    Emulator e(pc::kLines, pc::kColumns);
    terminal::Renderer r;
    terminal::ForgetTerminal(r);
    e.Feed(terminal::RenderFrame(r, s));
    Put(s, c.column1, c.line1, 'x', 0x1E);
    Put(s, c.column2, c.line2, 'y', 0x1E);
    s.cursorColumn = c.cursorColumn;
    s.cursorLine = c.cursorLine;
    e.Feed(terminal::RenderFrame(r, s));
    EXPECT_EQ(Difference(e, s, ColourMode::kTrueColour), "");
  }
}

constexpr std::string_view kFormSession =
    "<Down><Down><Up><Up><Enter>Zed<Enter>20<Enter>Town<Enter>z@x.se<Enter>none<Enter>old<Enter>"
    "long<Enter>gimp<Enter><Down><Down><Down><Enter>";
constexpr std::string_view kBreakSession = "<Down><@2500><Break>";

struct Session {
  const char* name;
  std::string_view keys;
  ColourMode mode;
  int status;
  int lines = pc::kLines;             // the terminal's
  bool backColourErase = true;        // whether the renderer may erase in colour
};

void PrintTo(const Session& s, std::ostream* os) { *os << s.name; }

class TerminalRenderRun : public testing::TestWithParam<Session> {};

TEST_P(TerminalRenderRun, ShowsTheEmulatedScreenFrameByFrame) {
  const Session& s = GetParam();
  harness::ScratchDirectory scratch;
  Emulator emulator(s.lines, pc::kColumns);
  EmulatorHost host(s.keys, s.mode, emulator);
  host.renderer.backColourErase = s.backColourErase;
  terminal::ForgetTerminal(host.renderer);  // nothing of the user's to keep
  pc::Machine machine(host);
  host.Deliver(machine);
  EXPECT_EQ(RunProgram(machine), s.status);
  EXPECT_EQ(host.firstDifference, "");
  EXPECT_GT(host.frames, 100);
}

INSTANTIATE_TEST_SUITE_P(Sessions, TerminalRenderRun,
                         testing::Values(Session{"FormTrueColour", kFormSession, ColourMode::kTrueColour, 0},
                                         Session{"Form256", kFormSession, ColourMode::k256, 0},
                                         Session{"Form16", kFormSession, ColourMode::k16, 0},
                                         Session{"BreakTrueColour", kBreakSession, ColourMode::kTrueColour, 255},
                                         Session{"Break16", kBreakSession, ColourMode::k16, 255},
                                         Session{"Form16WithoutErases", kFormSession, ColourMode::k16, 0, 25, false},
                                         Session{"FormIn24Lines", kFormSession, ColourMode::kTrueColour, 0, 24},
                                         Session{"BreakIn24Lines", kBreakSession, ColourMode::k256, 255, 24}),
                         [](const testing::TestParamInfo<Session>& info) { return info.param.name; });

TEST(TerminalRender, InALargerTerminalTheScreenRisesOverTheUsersTextAndNothingSpillsOutside) {
  Emulator emulator(31, 97);
  for (int line = 1; line <= 31; ++line)
    emulator.Feed(terminal::MoveBytes(1, line) + "\x1b[44mUSER " + std::string(92, 'u') + "\x1b[0m");
  EmulatorHost host("<Esc>", ColourMode::kTrueColour, emulator);
  host.checkEveryFrame = false;
  emulator.Feed(terminal::StartBytes(host.renderer, 97, 31));
  EXPECT_EQ(OutsideDifference(emulator, ColourMode::kTrueColour), "");
  EXPECT_EQ(emulator.Cell(1, 1).chars[0], U'U');

  pc::Machine machine(host);
  host.Deliver(machine);
  EXPECT_EQ(RunProgram(machine), 0);
  EXPECT_EQ(host.firstDifference, "");
  EXPECT_EQ(Difference(emulator, terminal::ScreenOf(machine), ColourMode::kTrueColour), "");
  // The curtain's first frames cover the bottom lines only; the top kept
  // the user's text until the curtain reached it.
  std::size_t covered = 0;
  while (covered < host.topLeft.size() && host.topLeft[covered] == U'U') ++covered;
  EXPECT_GE(covered, 40u);
  EXPECT_LT(covered, 60u);
}

}  // namespace
