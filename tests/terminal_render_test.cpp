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

int HexDigit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Takes the palette loads (the Linux console's ESC ] P nrrggbb and OSC 4,
// neither of which libvterm knows) out of `bytes`, into `palette`, by
// entry; `endsWithLoad` tells whether nothing came after the last one.
std::string TakePalette(std::string_view bytes, std::array<Rgb, 256>& palette, bool& endsWithLoad) {
  std::string rest;
  endsWithLoad = false;
  for (std::size_t i = 0; i < bytes.size();) {
    auto hex = [&](std::size_t at) { return static_cast<std::uint8_t>(HexDigit(bytes[at]) * 16 + HexDigit(bytes[at + 1])); };
    if (bytes.substr(i, 3) == "\x1b]P" && i + 10 <= bytes.size()) {
      palette[static_cast<std::size_t>(HexDigit(bytes[i + 3]))] = {hex(i + 4), hex(i + 6), hex(i + 8)};
      i += 10;
      endsWithLoad = true;
    } else if (bytes.substr(i, 4) == "\x1b]4;") {
      std::size_t end = bytes.find("\x1b\\", i);
      std::string_view load = bytes.substr(i + 4, end - i - 4);  // N;rgb:rr/gg/bb
      std::size_t rgb = load.find(";rgb:");
      palette[static_cast<std::size_t>(std::stoi(std::string(load.substr(0, rgb))))] = {
          hex(i + 4 + rgb + 5), hex(i + 4 + rgb + 8), hex(i + 4 + rgb + 11)};
      i = end + 2;
      endsWithLoad = true;
    } else {
      rest += bytes[i++];
      endsWithLoad = false;
    }
  }
  return rest;
}

// A headless run whose every frame goes through the renderer into the
// emulator and is compared there: cells, cursor, what lies outside the
// screen and, in palette modes, the palette the frame has loaded.
class EmulatorHost : public headless::HeadlessHost {
 public:
  EmulatorHost(std::string_view keys, ColourMode mode, Emulator& emulator)
      : HeadlessHost(headless::ParseKeyScript(keys).steps, nullptr), emulator_(emulator) {
    renderer.settings.mode = mode;
    renderer.settings.terminalColumns = emulator.columns();
    renderer.settings.terminalLines = emulator.lines();
  }
  void Present(pc::Machine& machine) override {
    HeadlessHost::Present(machine);
    terminal::Screen screen = terminal::ScreenOf(machine);
    bool endsWithLoad = false;
    std::string bytes = TakePalette(terminal::RenderFrame(renderer, screen), palette, endsWithLoad);
    emulator_.Feed(bytes);
    sent.push_back(bytes);
    topLeft.push_back(emulator_.Cell(1, 1).chars[0]);
    ++frames;
    if (!firstDifference.empty()) return;
    if (checkEveryFrame)
      firstDifference = Difference(emulator_, screen, renderer.settings.mode, terminal::VisibleLines(renderer), renderer.settings.paletteKind);
    if (firstDifference.empty()) firstDifference = OutsideDifference(emulator_, renderer.settings.mode, false, renderer.settings.paletteKind);
    if (firstDifference.empty() && renderer.settings.mode == ColourMode::kPalette) {
      for (int n = 0; n < 16; ++n) {
        int entry = renderer.settings.paletteKind == terminal::PaletteKind::kOsc4 ? terminal::kOsc4First + n : terminal::AnsiOf(n);
        if (palette[static_cast<std::size_t>(entry)] != screen.colours[static_cast<std::size_t>(n)])
          firstDifference = "palette entry " + std::to_string(entry);
      }
      // xterm shows a palette change only once something follows it.
      if (endsWithLoad) firstDifference = "a palette load ends the frame";
    }
    if (!firstDifference.empty()) firstDifference = "frame " + std::to_string(frames - 1) + ": " + firstDifference;
  }
  std::array<Rgb, 256> palette{};
  std::vector<std::string> sent;  // each frame's bytes, palette loads taken out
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
    r.settings.mode = mode;
    terminal::ForgetTerminal(r);
    e.Feed(terminal::RenderFrame(r, screen));
    EXPECT_EQ(Difference(e, screen, mode), "");
    EXPECT_TRUE(e.Cell(1, 1).attrs.blink);
    EXPECT_EQ(e.Cell(4, 1).chars[0], U'\u263A');
    EXPECT_EQ(e.Cell(5, 1).chars[0], U'\u00B7');
    EXPECT_EQ(e.cursorShape, VTERM_PROP_CURSORSHAPE_UNDERLINE);
    EXPECT_EQ(terminal::RenderFrame(r, screen), "");

    // Blue turns white: the two cells on blue are sent again, no others.
    std::uint64_t before = r.figures.changedCells;
    screen.colours[1] = {255, 255, 255};
    e.Feed(terminal::RenderFrame(r, screen));
    EXPECT_EQ(Difference(e, screen, mode), "");
    EXPECT_EQ(r.figures.changedCells - before, 2u);

    screen.cursorVisible = false;
    r.settings.synchronized = true;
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
  s.cursorVisible = false;  // no blanks that need their foreground
  for (ColourMode mode : {ColourMode::kTrueColour, ColourMode::k256, ColourMode::k16}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Emulator e(pc::kLines, pc::kColumns);
    terminal::Renderer r, plain;
    r.settings.mode = plain.settings.mode = mode;
    plain.settings.economical = false;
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
  host.renderer.settings.backColourErase = s.backColourErase;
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

// The whole run of the render bench (the opening, the three forms typed,
// Quit), in every colour mode the host picks, in terminals of 80 x 25, of
// 80 x 24 and larger: however few the bytes, every frame must show exactly.
struct WholeRun {
  const char* name;
  ColourMode mode;
  terminal::PaletteKind kind = terminal::PaletteKind::kLinux;
  bool backColourErase = true;
  int columns = pc::kColumns, lines = pc::kLines;
};

void PrintTo(const WholeRun& w, std::ostream* os) { *os << w.name; }

class TerminalRenderWholeRun : public testing::TestWithParam<WholeRun> {};

TEST_P(TerminalRenderWholeRun, EveryFrameShowsExactly) {
  const WholeRun& w = GetParam();
  std::string keys = harness::ReadFile(std::string(VORNA_TEST_SOURCE_DIR) + "/whole_run.keys");
  harness::ScratchDirectory scratch;
  Emulator emulator(w.lines, w.columns);
  EmulatorHost host(keys, w.mode, emulator);
  host.renderer.settings.paletteKind = w.kind;
  host.renderer.settings.backColourErase = w.backColourErase;
  host.renderer.settings.cursorColouring = terminal::CursorColouring::kCursorColour;
  terminal::ForgetTerminal(host.renderer);  // nothing of the user's to keep
  emulator.Feed(terminal::StartBytes(host.renderer, w.columns, w.lines));
  pc::Machine machine(host);
  host.Deliver(machine);
  EXPECT_EQ(RunProgram(machine), 0);
  EXPECT_EQ(host.firstDifference, "");
  EXPECT_GT(host.frames, 800);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalRenderWholeRun,
    testing::Values(WholeRun{"TrueColour", ColourMode::kTrueColour}, WholeRun{"Colours256", ColourMode::k256},
                    WholeRun{"Colours16", ColourMode::k16},
                    WholeRun{"Colours16WithoutErases", ColourMode::k16, terminal::PaletteKind::kLinux, false},
                    WholeRun{"LinuxPalette", ColourMode::kPalette},
                    WholeRun{"Osc4Palette", ColourMode::kPalette, terminal::PaletteKind::kOsc4},
                    WholeRun{"TrueColourIn24Lines", ColourMode::kTrueColour, terminal::PaletteKind::kLinux, true, 80, 24},
                    WholeRun{"Colours16WithoutErasesIn24Lines", ColourMode::k16, terminal::PaletteKind::kLinux, false,
                             80, 24},
                    WholeRun{"LinuxPaletteIn24Lines", ColourMode::kPalette, terminal::PaletteKind::kLinux, true, 80, 24},
                    WholeRun{"TrueColourLarger", ColourMode::kTrueColour, terminal::PaletteKind::kLinux, true, 100, 30},
                    WholeRun{"Colours256Larger", ColourMode::k256, terminal::PaletteKind::kLinux, true, 81, 26},
                    WholeRun{"Colours16WithoutErasesLarger", ColourMode::k16, terminal::PaletteKind::kLinux, false, 97,
                             31},
                    WholeRun{"LinuxPaletteLarger", ColourMode::kPalette, terminal::PaletteKind::kLinux, true, 132, 43},
                    WholeRun{"Osc4PaletteLarger", ColourMode::kPalette, terminal::PaletteKind::kOsc4, true, 100, 30}),
    [](const testing::TestParamInfo<WholeRun>& info) { return info.param.name; });

// In a light theme as in a dark one: the cell under the cursor carries the
// VGA's foreground (so the cursor drawn in it is the VGA's grey in a form),
// a frame that only loads the palette ends with a carriage return that makes
// xterm show it, and what lies outside the screen is black.
TEST(TerminalRender, CursorCellPaletteOnlyFramesAndTheOutsideInLightAndDarkThemes) {
  struct Theme {
    const char* name;
    Rgb foreground, background;
  } themes[] = {{"light", {0, 0, 0}, {255, 255, 255}}, {"dark", {229, 229, 229}, {30, 30, 30}}};
  for (const Theme& theme : themes) {
    SCOPED_TRACE(theme.name);
    VTermColor fg, bg;
    vterm_color_rgb(&fg, theme.foreground.red, theme.foreground.green, theme.foreground.blue);
    vterm_color_rgb(&bg, theme.background.red, theme.background.green, theme.background.blue);

    // The VGA artist's form, its first field waiting, in a terminal larger
    // than the screen.
    harness::ScratchDirectory scratch;
    Emulator emulator(30, 100);
    emulator.SetDefaultColours(fg, bg);
    EmulatorHost host("<Enter>", ColourMode::kTrueColour, emulator);
    terminal::ForgetTerminal(host.renderer);
    emulator.Feed(terminal::StartBytes(host.renderer, 100, 30));
    pc::Machine machine(host);
    host.Deliver(machine);
    EXPECT_EQ(RunProgram(machine), 255);  // the script runs out in the form
    EXPECT_EQ(host.firstDifference, "");
    EXPECT_EQ(OutsideDifference(emulator, ColourMode::kTrueColour), "");
    VTermPos at = emulator.Cursor();
    EXPECT_EQ(at.col + 1, 19);
    EXPECT_EQ(at.row + 1, 10);
    VTermScreenCell cell = emulator.Cell(19, 10);
    ASSERT_TRUE(VTERM_COLOR_IS_RGB(&cell.fg));
    EXPECT_EQ((Rgb{cell.fg.rgb.red, cell.fg.rgb.green, cell.fg.rgb.blue}), (Rgb{170, 170, 170}));

    // Colour 0 changes, and nothing else: the load, then a carriage return.
    for (terminal::PaletteKind kind : {terminal::PaletteKind::kLinux, terminal::PaletteKind::kOsc4}) {
      terminal::Renderer r;
      r.settings.mode = ColourMode::kPalette;
      r.settings.paletteKind = kind;
      terminal::ForgetTerminal(r);
      terminal::Screen s = PlainScreen();
      s.cursorVisible = false;
      terminal::RenderFrame(r, s);
      s.colours[0] = {130, 130, 130};
      std::string bytes = terminal::RenderFrame(r, s);
      EXPECT_EQ(bytes, kind == terminal::PaletteKind::kLinux ? "\x1b]P0828282\r" : "\x1b]4;17;rgb:82/82/82\x1b\\\r");
    }
  }
}

// A letter typed at the cursor is the letter alone: the cursor stays shown
// (it moves on with the letter, as on the VGA), and so it does for
// Backspace and for the quit question written on line 23, where the cursor
// goes; the answer's "No" on line 23, with the cursor back in the field,
// hides it while it goes.
TEST(TerminalRender, TypingAtTheCursorSendsTheLettersAloneWithTheCursorShown) {
  harness::ScratchDirectory scratch;
  Emulator emulator(pc::kLines, pc::kColumns);
  EmulatorHost host("<Enter>Tavii<Backspace><Esc>n", ColourMode::kTrueColour, emulator);
  terminal::ForgetTerminal(host.renderer);
  pc::Machine machine(host);
  host.Deliver(machine);
  EXPECT_EQ(RunProgram(machine), 255);
  EXPECT_EQ(host.firstDifference, "");
  // The frames of "avi" (after the first letter has set the pen), then
  // "i" again and Backspace, then the quit question on line 23.
  std::size_t n = host.sent.size();
  int typed = -1;
  for (std::size_t i = 0; i < n; ++i)
    if (host.sent[i] == "a") typed = static_cast<int>(i);
  ASSERT_GE(typed, 0);
  auto at = [&](int k) { return host.sent[static_cast<std::size_t>(typed + k)]; };
  EXPECT_EQ(at(1), "v");
  EXPECT_EQ(at(2), "i");
  EXPECT_EQ(at(3), "i");
  EXPECT_EQ(at(4).find("\x1b[?25"), std::string::npos) << at(4);  // Backspace
  int question = -1, no = -1;
  for (std::size_t i = static_cast<std::size_t>(typed + 5); i < n; ++i) {
    if (host.sent[i].find("Quit (y/n)?") != std::string::npos) question = static_cast<int>(i);
    if (host.sent[i].find("No") != std::string::npos) no = static_cast<int>(i);
  }
  ASSERT_GE(question, 0);
  ASSERT_GT(no, question);
  EXPECT_EQ(host.sent[static_cast<std::size_t>(question)].find("\x1b[?25l"), std::string::npos);
  std::string answer;
  for (std::size_t i = static_cast<std::size_t>(no); i < n; ++i) answer += host.sent[i];
  EXPECT_NE(answer.find("\x1b[?25l"), std::string::npos);
}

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

// A terminal that stopped reading loses the frames queued for it, cut off at
// any byte: in an escape sequence, a colour, or half-way through a character
// of several bytes (libvterm then takes the next character for the rest of
// it). Wherever the cut fell, the picture started anew shows whole.
TEST(TerminalRender, APictureStartedAnewAfterAFrameCutOffAnywhereShowsWhole) {
  const terminal::Screen menu = terminal_test::HeadlessScreen("");
  const terminal::Screen closing = terminal_test::HeadlessScreen("<Esc>");
  terminal::Renderer sent;
  terminal::ForgetTerminal(sent);
  const std::string frame = terminal::RenderFrame(sent, menu);
  ASSERT_GT(frame.size(), 2000u);
  // It believes the whole frame went.
  std::string anew = terminal::RestartBytes(sent);
  anew += terminal::RenderFrame(sent, closing);
  // The frame's first kilobyte holds sequences, colours and characters of
  // two and three bytes.
  const std::string_view cuts = std::string_view(frame).substr(0, 1024);
  ASSERT_NE(cuts.find('\xc2'), std::string_view::npos);
  ASSERT_NE(cuts.find('\xe2'), std::string_view::npos);
  std::string failed;
  for (std::size_t cut = 0; cut <= cuts.size() && failed.empty(); ++cut) {
    Emulator e(pc::kLines, pc::kColumns);
    e.Feed(frame.substr(0, cut));
    e.Feed(anew);
    std::string difference = Difference(e, closing, ColourMode::kTrueColour);
    if (!difference.empty()) failed = "cut after " + std::to_string(cut) + " bytes: " + difference;
  }
  EXPECT_EQ(failed, "");
}

}  // namespace
