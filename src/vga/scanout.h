// The picture a VGA card makes of colour text mode 3: 80 x 25 cells of
// 9 x 16 dots, 720 x 400 in all. Every host that shows pixels (a window, a
// browser page, screenshots and recordings) draws through this one copy.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/screen.h"

namespace vga {

inline constexpr int kCellWidth = 9, kCellHeight = 16;
inline constexpr int kWidth = pc::kColumns * kCellWidth;   // 720
inline constexpr int kHeight = pc::kLines * kCellHeight;   // 400

// Blink and cursor phases, from the frame count of the virtual clock
// (frames of 14,268 us from power-on): characters with attribute bit 7 show
// for 16 frames and hide for 16; the cursor shows for 8 and hides for 8.
bool BlinkOn(pc::Nanos at);
bool CursorPhaseOn(pc::Nanos at);

// Whether the picture of `screen` changes with time alone: a visible cursor
// on the screen, or a character with attribute bit 7.
bool ChangesWithTime(const pc::Screen& screen);
// The first time after `at` when either phase turns (every 8 frames): while
// nothing else happens, the only moments the picture can change.
pc::Nanos NextPhaseTurn(pc::Nanos at);

// A 720 x 400 picture, one pixel four bytes in memory order R, G, B, A (A
// always 255): what an SDL RGBA32 texture and a canvas ImageData take.
struct Image {
  std::vector<std::uint8_t> rgba = std::vector<std::uint8_t>(kWidth * kHeight * 4);
  std::uint8_t* Pixel(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4]; }
  const std::uint8_t* Pixel(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4]; }
};

namespace detail {
// What a cell shows, as drawn: the glyph (0, a blank, while a blinking
// character is hidden), its two colours, and the cursor's scan lines
// (none when cursorFrom > cursorTo).
struct CellLook {
  std::uint8_t glyph = 0;
  pc::Rgb foreground{}, background{};
  std::uint8_t cursorFrom = 0xFF, cursorTo = 0;
  bool operator==(const CellLook&) const = default;
};
}  // namespace detail

// Draws the whole of `screen` at its time `screen.at`. A cell shows its
// glyph in foreground colour (attribute bits 0-3) on background (bits 4-6);
// the ninth dot column repeats the eighth for C0h-DFh, so lines and blocks
// join, and is background for every other code. Bit 7 blinks the glyph away.
// The cursor, when visible and in its on phase, fills scan lines CH to CL
// (bits 0-4 of each) of its cell in the cell's foreground colour: an end past
// line 15 stops there, a start after the end shows no cursor, as on a VGA.
void Rasterize(const pc::Screen& screen, Image& image);

// The cell under the cursor as it looks in the cursor's on phase, for a
// host that draws the picture without the cursor and lets something else
// blink this over it: 9 x 16 dots, RGBA as in Image, at `column`, `line`
// (from 1).
struct CursorCell {
  int column = 0, line = 0;
  std::array<std::uint8_t, kCellWidth * kCellHeight * 4> rgba{};
};
// False when the cursor shows nowhere: hidden, off the screen, or a shape
// that shows no scan line.
bool DrawCursorCell(const pc::Screen& screen, CursorCell& cell);

// The columns of one line that a Draw redrew, from 0: first to last, or
// none when first > last.
struct RedrawnSpan {
  int first = pc::kColumns, last = -1;
  bool operator==(const RedrawnSpan&) const = default;
};

// Keeps a picture up to date, redrawing only the cells whose look changed
// since the last Draw (character, colours, blink phase, cursor).
class ScanOut {
 public:
  ScanOut();
  // Brings the picture to `screen`; returns how many cells were redrawn.
  int Draw(const pc::Screen& screen);
  const Image& image() const { return image_; }
  // Where on each line (from 0) the last Draw redrew cells: a host that
  // sends on only what changed sends these.
  const std::array<RedrawnSpan, pc::kLines>& redrawn() const { return redrawn_; }
  // The next Draw redraws every cell.
  void Invalidate();

 private:
  Image image_;
  // What each cell shows now, as drawn.
  std::array<detail::CellLook, pc::kColumns * pc::kLines> drawn_{};
  bool valid_ = false;
  std::array<RedrawnSpan, pc::kLines> redrawn_{};
  // The screen of the last Draw, as far as it decides which cells to look
  // at again: changed text, a new palette, a blink phase turn, the cursor.
  std::array<std::uint8_t, pc::kTextBytes> text_{};
  std::array<pc::Rgb, 16> colours_{};
  bool blinkOn_ = true;
  int cursorCell_ = -1;
};

}  // namespace vga
