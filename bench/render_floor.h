// A lower bound for the bytes that bring a terminal through a run's frames,
// reckoned frame by frame by fixed rules rather than by any real encoding:
// - only the cells that changed are sent: a glyph costs its UTF-8 bytes, a
//   run of like blanks at most 3 bytes where erases fill in colour (else a
//   byte a blank);
// - between runs of changed cells the cursor moves by the shortest sequence
//   there is, or by re-sending the cells in between where that is shorter;
// - every colour a frame needs is set once, at its cheapest, all in one
//   sequence: its parameters and a separator each, and "ESC [" once;
// - a line may come from one up to 2 above or below, or from itself shifted
//   up to 8 columns, for 3 bytes;
// - the cursor is hidden or shown only when the screen's is, and put where
//   the screen's is, its colour set (where the terminal takes it) as the cell
//   under it changes colour; palette entries are loaded as they change, and a frame
//   that only loads them ends with one byte more (a carriage return), which
//   makes xterm show them.
// Blanks carry their foreground as every other cell does (`everyForeground`),
// or, cursor-aware, only the blank under a visible cursor needs its own (the
// cursor drawn on it takes its colour from it, as the VGA draws it): a blank
// sent once shows the foreground it had then, and one the cursor comes to is
// sent again where that differs.
#pragma once

#include <cstdint>

#include "hosts/terminal/render.h"

namespace render_floor {

struct Figures {
  std::uint64_t glyphs = 0, blanks = 0, moves = 0, colours = 0, lines = 0, cursor = 0, palette = 0;
  std::uint64_t Total() const { return glyphs + blanks + moves + colours + lines + cursor + palette; }
};

class Floor {
 public:
  // The terminal's colours, erases and size as `settings` has them.
  Floor(const terminal::Renderer& settings, bool everyForeground);
  void Frame(const terminal::Screen& screen);
  const Figures& figures() const { return figures_; }

 private:
  terminal::Renderer r_;  // the settings; and what the terminal shows
  bool everyForeground_;
  Figures figures_;
};

}  // namespace render_floor
