// Painting the emulated screen on a terminal: the terminal's cells are kept
// as last sent, and each frame sends only what changed, in one piece.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pc/pc.h"
#include "pc/screen.h"

namespace terminal {

enum class ColourMode { kTrueColour, k256, k16 };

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

// A terminal cell. A blank (codes 00h, 20h, FFh) shows only its background,
// so its foreground and blink are kNoColour and false.
struct TermCell {
  std::uint8_t code = 0;  // the code-page-437 character; blanks as 20h
  TermColour foreground = kNoColour, background = kNoColour;
  bool blink = false;
  bool operator==(const TermCell&) const = default;
};

struct Renderer {
  ColourMode mode = ColourMode::kTrueColour;
  bool synchronized = false;  // wrap frames in synchronized-output mode 2026
  bool eraseRuns = true;      // blank runs sent as erases in the background
  // Changed cells sent pen by pen where that is shorter, with the shortest
  // cursor moves and unchanged cells re-sent in place of short moves; off,
  // they go left to right with plain moves, as a full repaint counts them.
  bool economical = true;
  int terminalColumns = pc::kColumns, terminalLines = pc::kLines;

  // What the terminal shows in the top-left 80 x 25, where `painted`.
  std::array<TermCell, pc::kColumns * pc::kLines> shown{};
  std::array<bool, pc::kColumns * pc::kLines> painted{};
  // At start the terminal holds the user's own text, and the program's
  // screen rises over it: cells still in their power-on state are left
  // alone until the program changes them.
  bool userText = true;
  // The pen and cursor as last sent; kNoColour or 0 when not known.
  TermColour penForeground = kNoColour, penBackground = kNoColour;
  bool penBlinkKnown = false, penBlink = false;
  int cursorColumn = 0, cursorLine = 0;
  int cursorShown = -1;  // -1: not known
  bool shapeSent = false;

  // Figures of the frames rendered so far.
  std::uint64_t frames = 0, bytes = 0, changedCells = 0, largestFrame = 0;
};

// Forgets what the terminal shows (after a resize, a return from a stop):
// the next frame paints every cell.
void ForgetTerminal(Renderer& renderer);
// The first bytes of a run: plain colours, and whatever lies outside the
// top-left 80 x 25 of a `columns` x `lines` terminal erased.
std::string StartBytes(Renderer& renderer, int columns, int lines);
// The bytes that bring the terminal from what it shows to `screen`; empty
// when nothing changed.
std::string RenderFrame(Renderer& renderer, const Screen& screen);
// The bytes that hand the terminal back: colours reset, the user's cursor
// style, the cursor visible at the emulated cursor's place.
std::string RestoreBytes(const Screen& screen);
// The cursor to (column, line), from 1.
std::string MoveBytes(int column, int line);

}  // namespace terminal
