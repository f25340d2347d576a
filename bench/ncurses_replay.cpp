#include "ncurses_replay.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <string>

#include "pc/cp437.h"

// <curses.h> defines macros by the dozen (lines, columns, clear ...): it is
// kept to this file.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace ncurses_replay {

namespace {

SCREEN* Of(void* screen) { return static_cast<SCREEN*>(screen); }

// A 0-255 level as ncurses takes it (0-1000), so that its way back to 0-255
// gives the same level.
short Thousandths(int level) { return static_cast<short>((level * 1000 + 254) / 255); }

// The palette entry of text colour `n`.
int Entry(const terminal::Renderer& r, int n) {
  return r.settings.paletteKind == terminal::PaletteKind::kOsc4 ? terminal::kOsc4First + n : terminal::AnsiOf(n);
}

}  // namespace

Replay::Replay(const char* term, const terminal::Renderer& settings) : settings_(settings) {
  out_ = std::tmpfile();
  in_ = std::fopen("/dev/null", "r");
  if (!out_ || !in_) return;
  setenv("LINES", std::to_string(pc::kLines).c_str(), 1);
  setenv("COLUMNS", std::to_string(pc::kColumns).c_str(), 1);
  SCREEN* screen = newterm(term, out_, in_);
  if (!screen) return;
  screen_ = screen;
  set_term(screen);
  typeahead(-1);
  start_color();
  leaveok(stdscr, FALSE);
  idlok(stdscr, TRUE);
  idcok(stdscr, TRUE);
  // The terminal's palette starts with the VGA's colours (the Linux
  // console's own): only their changes are loaded.
  std::array<pc::DacEntry, 256> dac = pc::StandardDac();
  for (std::size_t n = 0; n < 16; ++n) settings_.picture.palette[n] = terminal::RgbOf(dac[pc::kAttributePalette[n]]);
  // Entries past the 16 start as something else.
  if (settings_.settings.paletteKind == terminal::PaletteKind::kOsc4) settings_.picture.palette.fill(terminal::Rgb{1, 2, 3});
}

Replay::~Replay() {
  if (screen_) {
    set_term(Of(screen_));
    endwin();
    delscreen(Of(screen_));
  }
  if (out_) std::fclose(out_);
  if (in_) std::fclose(in_);
}

void Replay::Frame(const terminal::Screen& screen) {
  if (!screen_) return;
  set_term(Of(screen_));
  bool palette = settings_.settings.mode == terminal::ColourMode::kPalette;
  if (palette) {
    for (std::size_t n = 0; n < 16; ++n) {
      int entry = Entry(settings_, static_cast<int>(n));
      terminal::Rgb colour = screen.colours[n];
      if (entry >= COLORS || settings_.picture.palette[n] == colour) continue;
      init_extended_color(entry, Thousandths(colour.red), Thousandths(colour.green), Thousandths(colour.blue));
      settings_.picture.palette[n] = colour;
    }
  }
  terminal::TermCells cells = terminal::CellsOf(settings_, screen, true);
  for (int line = 1; line <= pc::kLines; ++line) {
    cchar_t row[pc::kColumns];
    for (int column = 1; column <= pc::kColumns; ++column) {
      const terminal::TermCell& cell = cells[static_cast<std::size_t>((line - 1) * pc::kColumns + column - 1)];
      wchar_t glyph[2] = {static_cast<wchar_t>(cp437::kGlyph[cell.code]), 0};
      attr_t attributes = cell.blink ? A_BLINK : A_NORMAL;
      int foreground = static_cast<int>(cell.foreground), background = static_cast<int>(cell.background);
      // Bright colours where the terminal has only eight are bold ones.
      if (palette && foreground >= COLORS) {
        foreground -= 8;
        attributes |= A_BOLD;
      }
      int pair = alloc_pair(foreground, background);
      setcchar(&row[column - 1], glyph, attributes, 0, &pair);
    }
    mvwadd_wchnstr(stdscr, line - 1, 0, row, pc::kColumns);
  }
  int visible = screen.cursorVisible ? 1 : 0;
  if (visible != cursor_) curs_set(visible);
  cursor_ = visible;
  wmove(stdscr, screen.cursorLine - 1, screen.cursorColumn - 1);
  wrefresh(stdscr);
}

std::uint64_t Replay::Bytes() const {
  if (!out_) return 0;
  std::fflush(out_);
  struct stat status {};
  if (fstat(fileno(out_), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace ncurses_replay
