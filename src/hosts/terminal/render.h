// Painting the emulated screen on a terminal: the terminal's cells are kept
// as last sent, and each frame sends only what changed, in one piece.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pc/pc.h"
#include "pc/screen.h"

namespace terminal {

// kPalette: the 16 basic colours, with the terminal's own palette loaded
// with the text colours as the DAC has them, so that a change of a DAC
// entry recolours the cells that show it, as on the VGA.
enum class ColourMode { kTrueColour, k256, k16, kPalette };

// How a terminal's palette is loaded: the Linux console's own sequence
// (ESC ] P nrrggbb, reset with ESC ] R), or xterm's OSC 4.
enum class PaletteKind { kLinux, kOsc4 };

// The cursor's colour: left as the terminal has it; set (OSC 12); or, where
// the terminal draws the cursor in its default foreground whatever the cell
// (mlterm), the default foreground set (OSC 10), which no cell of the
// screen uses, as each has a colour of its own.
enum class CursorColouring { kNone, kCursorColour, kDefaultForeground };

// With OSC 4 the text colours go into palette entries 17-32 (selected as
// 256-colour indices), so that the user's 16 colours, and with them the
// colours of their own text and, in mlterm, their default background
// (entry 0 there), are never touched; entry 16, black, stands outside the
// screen in a larger terminal.
inline constexpr int kOsc4First = 17;

// The ANSI colour (bit 0 red, bit 1 green, bit 2 blue) that stands for
// VGA text colour `n` (bit 0 blue, bit 1 green, bit 2 red).
constexpr int AnsiOf(int n) { return (n & 8) | ((n & 1) << 2) | (n & 2) | ((n & 4) >> 2); }

using pc::Rgb;
using pc::RgbOf;
using pc::Screen;
using pc::ScreenOf;

// The nearest of the 256 colours (from the colour cube and the grey ramp,
// 16-255, whose values terminals agree on) and of the 16 ANSI colours.
int Nearest256(Rgb colour);
int Nearest16(Rgb colour);

// A colour as the terminal is told it: 0xRRGGBB, or a palette index.
using TermColour = std::uint32_t;
inline constexpr TermColour kNoColour = 0xFFFFFFFF;
// A terminal cell. A blank (codes 00h, 20h, FFh) is a space that does not
// blink, and shows its background alone: its foreground matters only under
// a visible cursor, which is drawn in it (on the VGA, and in terminals that
// draw it so). In what the terminal shows, a foreground not known (a blank
// erased) is kNoColour.
struct TermCell {
  std::uint8_t code = 0;  // the code-page-437 character; blanks as 20h
  TermColour foreground = kNoColour, background = kNoColour;
  bool blink = false;
  // A blank whose foreground does not matter; `foreground` is still its own.
  bool anyForeground = false;
  bool operator==(const TermCell&) const = default;
};

// Whether two cells to be shown look the same, and so are sent alike.
constexpr bool Alike(const TermCell& a, const TermCell& b) {
  return a.code == b.code && a.background == b.background && a.blink == b.blink &&
         a.anyForeground == b.anyForeground && (a.anyForeground || a.foreground == b.foreground);
}

// Whether a terminal cell showing `shown` shows `target`.
constexpr bool Shows(const TermCell& shown, const TermCell& target) {
  return shown.code == target.code && shown.background == target.background && shown.blink == target.blink &&
         (target.anyForeground || shown.foreground == target.foreground);
}

// What the renderer is told of the terminal: set up once (by the
// capabilities and the terminal's answers), read by every frame.
struct RenderSettings {
  ColourMode mode = ColourMode::kTrueColour;
  bool synchronized = false;  // wrap frames in synchronized-output mode 2026
  bool eraseRuns = true;      // blank runs sent as erases in the background
  // Erases (and scrolls and shifts) fill in the pen's background; without
  // it they fill in the terminal's default, and coloured blanks are sent
  // as characters.
  bool backColourErase = true;
  // The last character written can be repeated (REP, CSI n b).
  bool repeat = false;
  bool cursorStyle = true;  // the cursor's shape can be set (DECSCUSR)
  // How the cursor is made the colour of the foreground of the cell under
  // it, as the VGA draws it, in a terminal that draws it in a colour of its
  // own; the cell itself always has that foreground, for those that draw it
  // in the cell's.
  CursorColouring cursorColouring = CursorColouring::kNone;
  // The colour the terminal reported for what cursorColouring changes, to
  // put back; empty when not known, and then it is reset (OSC 112, 110).
  std::string userCursorColour;
  // The shape the user's cursor had (a DECSCUSR number), to put back; -1
  // when not known, and then it is left as it is.
  int userCursorStyle = -1;
  PaletteKind paletteKind = PaletteKind::kLinux;
  // With kOsc4, the colours the terminal reported at start for entries
  // kOsc4First ... kOsc4First + 15, to put back; empty entries are reset
  // with OSC 104.
  std::array<std::string, 16> reportedPalette{};
  // Changed cells sent pen by pen where that is shorter, with the shortest
  // cursor moves and unchanged cells re-sent in place of short moves; off,
  // they go left to right with plain moves, as a full repaint counts them.
  bool economical = true;
  int terminalColumns = pc::kColumns, terminalLines = pc::kLines;
};

// The pen and the cursor as last sent; kNoColour or 0 when not known.
struct PenAndCursor {
  TermColour penForeground = kNoColour, penBackground = kNoColour;
  bool penBlinkKnown = false, penBlink = false;
  int cursorColumn = 0, cursorLine = 0;
};

// The renderer's picture of the terminal: what it shows, as the bytes sent
// so far left it.
struct TerminalPicture : PenAndCursor {
  // The terminal's palette as last loaded, by text colour (kPalette).
  std::array<Rgb, 16> palette{};
  std::array<bool, 16> paletteLoaded{};

  // What the terminal shows in the top-left 80 x 25, where `painted`.
  std::array<TermCell, pc::kColumns * pc::kLines> shown{};
  std::array<bool, pc::kColumns * pc::kLines> painted{};
  // At start the terminal holds the user's own text, and the program's
  // screen rises over it: cells still in their power-on state are left
  // alone until the program changes them.
  bool userText = true;
  // Whether what lies outside the screen in a larger terminal is black.
  bool outsidePainted = false;
  int cursorShown = -1;  // -1: not known
  bool shapeSent = false;
  bool cursorColourSent = false;
  Rgb cursorColourShown{};  // when sent
};

// Figures of the frames rendered so far.
struct RenderFigures {
  std::uint64_t frames = 0, bytes = 0, changedCells = 0, largestFrame = 0;
};

// The settings, the picture of the terminal and the figures apart: a frame
// reads the first, brings the second up to date and adds to the third.
struct Renderer {
  RenderSettings settings;
  TerminalPicture picture;
  RenderFigures figures;
};

// Forgets what the terminal shows (after a resize, a return from a stop):
// the next frame paints every cell.
void ForgetTerminal(Renderer& renderer);
// The first bytes of a run: plain colours, and whatever lies outside the
// top-left 80 x 25 of a `columns` x `lines` terminal made black (the VGA's
// black, which no palette change reaches but the Linux console's).
std::string StartBytes(Renderer& renderer, int columns, int lines);
// The bytes that bring the terminal from what it shows to `screen`; empty
// when nothing changed.
std::string RenderFrame(Renderer& renderer, const Screen& screen);
// How many screen lines the terminal shows: all 25, or 24 on a terminal
// of 24 lines (line 25 holds nothing in any screen of the program).
int VisibleLines(const Renderer& renderer);
// The bytes that hand the terminal back, whatever was being sent when they
// come: a sequence cut off half-way cancelled, synchronized output ended,
// colours, margins and palette reset, bracketed paste off, the user's
// cursor shape, and the cursor visible at the start of a fresh line below
// what `screen` shows, for the shell's prompt.
std::string RestoreBytes(const Renderer& renderer, const Screen& screen);
// The same before anything of the program's is shown: the prompt goes on
// the line after the cursor.
std::string EmergencyRestoreBytes(const Renderer& renderer);
// The first of those bytes: what makes a terminal caught in the middle of a
// frame take what follows as it is meant.
std::string CancelBytes(const Renderer& renderer);
// What starts the picture anew after the bytes being sent were cut off
// half-way (the terminal's queue dropped): CancelBytes, then a character cut
// off half-way ended at the top left (a terminal may still wait for the rest
// of it and take the next character for it), and the terminal forgotten, so
// that the next frame paints every cell, that one too.
std::string RestartBytes(Renderer& renderer);
// What puts back the colour that cursorColouring changes: the terminal's own
// default (OSC 112 or 110), which some terminals ignore (urxvt, terminology);
// empty with kNone.
std::string CursorColourResetBytes(const Renderer& renderer);
// What sets that colour to `colour`, one the terminal reported.
std::string CursorColourBytes(const Renderer& renderer, const std::string& colour);
// The line a prompt starts on after the program: the first below what is
// shown, counting the user's text still standing; past the terminal's last
// line when something is shown there.
int LineBelowPicture(const Renderer& renderer, const Screen& screen);
// The cursor to (column, line), from 1.
std::string MoveBytes(int column, int line);
// The fewest bytes that take the cursor from (fromColumn, fromLine) to
// (column, line); a `fromLine` of 0 is a cursor whose place is not known,
// a `fromColumn` of 0 one that waits to wrap after the last column.
std::string CursorMove(int fromColumn, int fromLine, int column, int line);

using TermCells = std::array<TermCell, pc::kColumns * pc::kLines>;
// The cells of `screen` in the renderer's colours, as the terminal is to
// show them: a blank's foreground only where a visible cursor stands on it,
// and on the like blanks after it on its line, where the cursor goes as
// answers are typed (so that each letter typed is the letter alone); every
// blank's with `everyForeground`.
TermCells CellsOf(const Renderer& renderer, const Screen& screen, bool everyForeground = false);
// The SGR parameters that select `colour` as foreground or background.
std::string ColourParameters(const Renderer& renderer, TermColour colour, bool background);

}  // namespace terminal
