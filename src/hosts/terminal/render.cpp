


#include "hosts/terminal/render.h"

#include <climits>
#include <vector>

#include "pc/cp437.h"

namespace terminal {

namespace {

constexpr int kCells = pc::kColumns * pc::kLines;

// The ANSI colours in their own order (bit 0 red, bit 1 green, bit 2 blue),
// valued as the VGA shows the text colours they stand for.
constexpr Rgb kAnsi[16] = {
    {0, 0, 0},       {170, 0, 0},     {0, 170, 0},     {170, 85, 0},
    {0, 0, 170},     {170, 0, 170},   {0, 170, 170},   {170, 170, 170},
    {85, 85, 85},    {255, 85, 85},   {85, 255, 85},   {255, 255, 85},
    {85, 85, 255},   {255, 85, 255},  {85, 255, 255},  {255, 255, 255},
};
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

Rgb Colour256(int index) {
  if (index >= 232) {
    auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return {grey, grey, grey};
  }
  int i = index - 16;
  return {static_cast<std::uint8_t>(kCubeLevels[i / 36]), static_cast<std::uint8_t>(kCubeLevels[i / 6 % 6]),
          static_cast<std::uint8_t>(kCubeLevels[i % 6])};
}

int Distance(Rgb a, Rgb b) {
  int r = a.red - b.red, g = a.green - b.green, bl = a.blue - b.blue;
  return r * r + g * g + bl * bl;
}

bool IsBlank(std::uint8_t code) { return code == 0x00 || code == 0x20 || code == 0xFF; }

TermColour ColourFor(ColourMode mode, Rgb colour) {
  switch (mode) {
    case ColourMode::kTrueColour:
      return (TermColour{colour.red} << 16) | (TermColour{colour.green} << 8) | colour.blue;
    case ColourMode::k256:
      return static_cast<TermColour>(Nearest256(colour));
    case ColourMode::k16:
      return static_cast<TermColour>(Nearest16(colour));
    case ColourMode::kPalette:
      break;  // by colour number, not by value
  }
  return kNoColour;
}

}  // namespace

std::string ColourParameters(const Renderer& r, TermColour colour, bool background) {
  switch (r.settings.mode) {
    case ColourMode::kTrueColour:
      return std::string(background ? "48;2;" : "38;2;") + std::to_string(colour >> 16) + ";" +
             std::to_string((colour >> 8) & 0xFF) + ";" + std::to_string(colour & 0xFF);
    case ColourMode::k256:
      return std::string(background ? "48;5;" : "38;5;") + std::to_string(colour);
    case ColourMode::kPalette:
      if (r.settings.paletteKind == PaletteKind::kOsc4)
        return std::string(background ? "48;5;" : "38;5;") + std::to_string(colour);
      // The Linux console takes 90-97 as bold, which then sticks through
      // 30-37: the intensity is set with every foreground.
      if (!background)
        return (colour < 8 ? "22;3" : "1;3") + std::to_string(colour & 7);
      [[fallthrough]];
    case ColourMode::k16:
      return std::to_string((colour < 8 ? 30 : 90 - 8) + (background ? 10 : 0) + static_cast<int>(colour));
  }
  return "";
}

namespace {

std::string Csi(int count, char final) {
  return "\x1b[" + (count == 1 ? std::string() : std::to_string(count)) + final;
}

bool BlankCell(const TermCell& cell) { return cell.code == 0x20; }

// The most bytes a blank's own foreground may add to a pen change (below).
constexpr std::size_t kCheapForeground = 5;

// Whether the pen, changing for blank `cell` anyway, takes its own
// foreground too: where that costs a few bytes (16 colours, palettes), so
// that a cursor coming to the blank later finds it as it needs it.
bool TakesOwnForeground(const Renderer& r, const TermCell& cell) {
  if (!cell.anyForeground || r.picture.penForeground == cell.foreground) return false;
  return r.picture.penBackground != cell.background &&
         ColourParameters(r, cell.foreground, false).size() <= kCheapForeground;
}

// The SGR parameters that bring the pen to `cell`. A blank needs neither
// its blink nor, unless it has one, its foreground.
std::string PenParameters(const Renderer& r, const TermCell& cell) {
  std::string parameters;
  auto add = [&](const std::string& p) {
    if (!parameters.empty()) parameters += ';';
    parameters += p;
  };
  bool blank = BlankCell(cell);
  bool foreground = !cell.anyForeground || TakesOwnForeground(r, cell);
  // Of the 16 colours, the bright ones may turn bold on, which stays through
  // 30-37 and 40-47 until it is ended: many terminals (the Linux console,
  // VT102-class emulators) take 90-97 as bold as well, and some (pyte) take
  // 100-107 as bold too. So a dark foreground, a blank's too, is set with
  // bold ended after the background: after every pen sent, bold is off
  // where the foreground is dark.
  bool sixteen = r.settings.mode == ColourMode::k16;
  bool boldOff = r.picture.penForeground < 8;
  if (r.picture.penBackground != cell.background) {
    add(ColourParameters(r, cell.background, true));
    if (cell.background >= 8) boldOff = false;
  }
  if (sixteen && foreground && cell.foreground < 8 && !boldOff) add("22");
  if (foreground && r.picture.penForeground != cell.foreground) add(ColourParameters(r, cell.foreground, false));
  if (!blank && (!r.picture.penBlinkKnown || r.picture.penBlink != cell.blink)) add(cell.blink ? "5" : "25");
  return parameters;
}

// Whether writing `cell` with the pen as it stands shows it as it is.
bool PenFits(const Renderer& r, const TermCell& cell) {
  if (r.picture.penBackground != cell.background) return false;
  if (!cell.anyForeground && r.picture.penForeground != cell.foreground) return false;
  return BlankCell(cell) || (r.picture.penBlinkKnown && r.picture.penBlink == cell.blink);
}

// The fewest bytes that take the cursor to (column, line) from where the
// renderer knows it to be. A column of 0 is the wait to wrap after the
// last column, from which only absolute columns are sure.
std::string CursorBytes(const Renderer& r, int column, int line) {
  std::string best = MoveBytes(column, line);
  if (r.picture.cursorLine == line && r.picture.cursorColumn != 0 && column > r.picture.cursorColumn && !r.settings.economical)
    return Csi(column - r.picture.cursorColumn, 'C');
  if (r.picture.cursorLine == 0 || !r.settings.economical) return best;
  std::string horizontal;
  if (r.picture.cursorColumn != column) {
    horizontal = column == 1 ? "\r" : "\x1b[" + std::to_string(column) + "G";
    if (r.picture.cursorColumn != 0 && column != 1) {
      int gap = column - r.picture.cursorColumn;
      std::string relative = gap > 0 ? Csi(gap, 'C') : gap == -1 ? "\b" : Csi(-gap, 'D');
      if (relative.size() < horizontal.size()) horizontal = relative;
    }
  }
  // The terminal is raw: a line feed only moves down, and never from the
  // last line, so it never scrolls; nor does a reverse index, as the top
  // margin is always line 1.
  int down = line - r.picture.cursorLine;
  std::string feeds = down > 0 ? std::string(static_cast<std::size_t>(down), '\n') : std::string();
  std::string vertical = down > 0    ? (feeds.size() <= Csi(down, 'B').size() ? feeds : Csi(down, 'B'))
                         : down == -1 ? "\x1bM"
                         : down < 0   ? Csi(-down, 'A')
                                      : std::string();
  std::string absolute = "\x1b[" + std::to_string(line) + "d";
  if (down != 0 && absolute.size() < vertical.size()) vertical = absolute;
  // The column first: a carriage return or an absolute column ends the
  // wait to wrap before the line changes.
  if (horizontal.size() + vertical.size() < best.size()) best = horizontal + vertical;
  return best;
}

// A change of the picture's cells, with what the cell was before, so that
// a way of sending a frame can be tried on the picture itself and undone.
struct CellChange {
  std::size_t at;
  TermCell cell;
  bool painted;
};
using Journal = std::vector<CellChange>;

struct Painter {
  Renderer& r;
  std::string out;
  Journal* journal = nullptr;  // where the cells it paints are noted, if anywhere

  // Cell `at` shows `cell` from now on.
  void Paint(std::size_t at, const TermCell& cell) {
    if (journal) journal->push_back({at, r.picture.shown[at], r.picture.painted[at]});
    r.picture.shown[at] = cell;
    r.picture.painted[at] = true;
  }

  // `cell` as the terminal holds it once written with the pen: a blank in
  // the pen's foreground.
  TermCell Written(const TermCell& cell) const {
    TermCell written = cell;
    if (written.anyForeground) written.foreground = r.picture.penForeground;
    written.anyForeground = false;
    return written;
  }

  void MoveTo(int column, int line) {
    if (r.picture.cursorLine == line && r.picture.cursorColumn == column) return;
    out += CursorBytes(r, column, line);
    r.picture.cursorColumn = column;
    r.picture.cursorLine = line;
  }

  void Pen(const TermCell& cell) {
    std::string parameters = PenParameters(r, cell);
    if (parameters.empty()) return;
    bool foreground = !cell.anyForeground || TakesOwnForeground(r, cell);
    out += "\x1b[" + parameters + "m";
    if (foreground) {
      r.picture.penForeground = cell.foreground;
    } else if (r.settings.mode == ColourMode::k16 || r.settings.mode == ColourMode::kPalette) {
      // A bright background may have turned bold on (see PenParameters),
      // which the foreground left as it was does not show.
      if (r.picture.penBackground != cell.background && cell.background >= 8) r.picture.penForeground = kNoColour;
    }
    r.picture.penBackground = cell.background;
    if (!BlankCell(cell)) {
      r.picture.penBlinkKnown = true;
      r.picture.penBlink = cell.blink;
    }
  }

  // Writes `cell` at the cursor with the pen as it stands.
  void Write(const TermCell& cell, std::size_t at) {
    out += cp437::ToUtf8(cell.code);
    Paint(at, Written(cell));
    // Past the last column the terminal waits to wrap: place it anew.
    r.picture.cursorColumn = r.picture.cursorColumn == pc::kColumns ? 0 : r.picture.cursorColumn + 1;
  }

  void Cursor(bool show) {
    if (show && !r.picture.shapeSent && r.settings.cursorStyle) {
      out += "\x1b[3 q";  // a blinking underline, as the VGA draws it
      r.picture.shapeSent = true;
    }
    if (r.picture.cursorShown == (show ? 1 : 0)) return;
    out += show ? "\x1b[?25h" : "\x1b[?25l";
    r.picture.cursorShown = show ? 1 : 0;
  }
};

// Stands in the shown cells for what the terminal filled in itself after a
// shift: no screen cell is ever this, so it is painted over.
constexpr TermCell kFilledIn{0, kNoColour, kNoColour, false};

// A blank as an erase leaves it: its foreground is not known (some terminals
// give erased cells the pen's, others their default one).
TermCell Erased(const TermCell& blank) {
  TermCell erased = blank;
  erased.foreground = kNoColour;
  erased.anyForeground = false;
  return erased;
}

using Cells = TermCells;

std::size_t At(int column, int line) { return static_cast<std::size_t>((line - 1) * pc::kColumns + column - 1); }

// Whether screen line `line` of `target` is what the terminal shows on
// line `from`.
bool LineShown(const Renderer& r, const Cells& target, int line, int from) {
  for (int column = 1; column <= pc::kColumns; ++column)
    if (!r.picture.painted[At(column, from)] || !Shows(r.picture.shown[At(column, from)], target[At(column, line)])) return false;
  return true;
}

// Whether the terminal is wider or taller than the screen.
bool LargerTerminal(const Renderer& r) { return r.settings.terminalColumns > pc::kColumns || r.settings.terminalLines > pc::kLines; }

// The black that stands outside the screen in a larger terminal: a colour
// no palette change of the program's reaches (but for the Linux console's
// palette, whose entry 0 is the only black it has, as the VGA's border).
TermCell OutsideCell(const Renderer& r) {
  TermColour black = r.settings.mode == ColourMode::k256 || (r.settings.mode == ColourMode::kPalette && r.settings.paletteKind == PaletteKind::kOsc4)
                         ? 16
                         : 0;
  return {0x20, black, black, false};
}

// Terminal-side shifts and scrolls fill in blanks in the pen's colours
// (where erases do: else in the terminal's default, and then not at all in
// a larger terminal), and in a larger terminal some land outside the
// screen: the pen is made the outside's black for them, and as some
// terminals (pyte, VT220-class ones) fill in their default all the same,
// what lands outside is erased again in black (RepairOutside).
bool ShiftsAllowed(Painter& p) {
  if (!LargerTerminal(p.r)) return true;
  if (!p.r.settings.backColourErase) return false;
  p.Pen(OutsideCell(p.r));
  return true;
}

// Erases the cells from (column, line) to the end of the terminal's line
// in the pen's black, where a shift filled them in.
void RepairOutside(Painter& p, int column, int line) {
  if (!LargerTerminal(p.r)) return;
  p.MoveTo(column, line);
  p.out += "\x1b[K";
}

// Without erases in colour, the blanks outside the screen in a larger
// terminal are written one by one: up to this many, as many as a terminal of
// 200 x 100 has (and sixteen times the screen's own). Beyond that the work
// would grow with the terminal whatever the screen shows (a terminal of 65535
// x 65535 has 4 G cells), and the outside is left as the terminal's clear left
// it, in its own background.
constexpr long kMostBlanksOutside = 200L * 100 - pc::kColumns * pc::kLines;

// Paints what lies outside the screen in a larger terminal black.
void PaintOutside(Painter& p) {
  Renderer& r = p.r;
  r.picture.outsidePainted = true;
  if (!LargerTerminal(r)) return;
  p.Pen(OutsideCell(r));
  const int columns = r.settings.terminalColumns, lines = r.settings.terminalLines;
  const int screenLines = lines < pc::kLines ? lines : pc::kLines;
  if (r.settings.backColourErase) {
    if (columns > pc::kColumns)
      for (int line = 1; line <= screenLines; ++line) {
        p.MoveTo(pc::kColumns + 1, line);
        p.out += "\x1b[K";
      }
    // Below the screen, one erase to the end of the display.
    if (lines > pc::kLines) {
      p.MoveTo(1, pc::kLines + 1);
      p.out += "\x1b[J";
    }
    return;
  }
  long outside = static_cast<long>(columns) * lines - static_cast<long>(pc::kColumns) * screenLines;
  if (outside > kMostBlanksOutside) return;
  // Blanks written one by one; each line ends waiting to wrap, from which
  // only absolute moves go on.
  for (int line = 1; line <= lines; ++line) {
    int from = line <= pc::kLines ? pc::kColumns + 1 : 1;
    if (from > columns) continue;
    p.MoveTo(from, line);
    p.out.append(static_cast<std::size_t>(columns - from + 1), ' ');
    r.picture.cursorColumn = 0;
  }
}

// A screen all of one blank (the palette flash) is one erase, where the
// terminal is no larger than the screen, erases fill in the pen's colour,
// and none of the user's text is to be left standing.
void ClearUniformScreen(Painter& p, const Cells& target, int lines, bool userTextLeft) {
  Renderer& r = p.r;
  if (!r.settings.eraseRuns || !r.settings.backColourErase || userTextLeft) return;
  if (r.settings.terminalColumns != pc::kColumns || r.settings.terminalLines != lines) return;
  if (!BlankCell(target[0]) || !target[0].anyForeground) return;
  auto cells = static_cast<std::size_t>(lines * pc::kColumns);
  bool changes = false;
  for (std::size_t i = 0; i < cells; ++i) {
    if (!Alike(target[i], target[0])) return;
    changes = changes || !r.picture.painted[i] || !Shows(r.picture.shown[i], target[i]);
  }
  if (!changes) return;
  p.MoveTo(1, 1);
  p.Pen(target[0]);
  p.out += "\x1b[J";
  for (std::size_t i = 0; i < cells; ++i) {
    r.picture.shown[i] = Erased(target[i]);
    r.picture.painted[i] = true;
  }
}

// A picture rising from the bottom moves whole lines up by one: the
// terminal deletes the line above them, which pulls up everything below,
// and inserts one under them, which puts back what lies further down; only
// the new bottom line is then sent, where the deletion's fill at the
// terminal's last line is not all it needs.
void ScrollRisingLines(Painter& p, const Cells& target, int lines) {
  Renderer& r = p.r;
  for (int line = 1; line < lines;) {
    auto rises = [&](int l) { return !LineShown(r, target, l, l) && LineShown(r, target, l, l + 1); };
    if (!rises(line)) {
      ++line;
      continue;
    }
    int last = line;
    while (last + 1 < lines && rises(last + 1)) ++last;
    if (last > line && ShiftsAllowed(p)) {
      int bottom = last + 1;
      bool toTheEnd = bottom == r.settings.terminalLines && !LargerTerminal(r);
      const TermCell& first = target[At(1, bottom)];
      bool uniform = toTheEnd && BlankCell(first) && first.anyForeground && r.settings.backColourErase;
      for (int column = 2; uniform && column <= pc::kColumns; ++column) uniform = Alike(target[At(column, bottom)], first);
      if (uniform) p.Pen(first);
      p.MoveTo(1, line);
      p.out += "\x1b[M";
      if (!toTheEnd) {
        p.MoveTo(1, bottom);
        p.out += "\x1b[L";
        RepairOutside(p, pc::kColumns + 1, bottom);
      }
      for (int l = line; l <= last; ++l)
        for (int column = 1; column <= pc::kColumns; ++column) r.picture.shown[At(column, l)] = r.picture.shown[At(column, l + 1)];
      for (int column = 1; column <= pc::kColumns; ++column) r.picture.shown[At(column, bottom)] = uniform ? Erased(first) : kFilledIn;
    }
    line = last + 1;
  }
}

// A picture sliding in from the right moves the cells of a line sideways,
// and a sweep caught between two steps moves parts of it by different
// amounts: the terminal deletes (or inserts) cells to move them, and only
// what comes in is sent. A part that moves further than the rest is
// deleted from at its start and inserted into at its end, which puts what
// follows it back in place.
void ShiftSlidingLines(Painter& p, const Cells& target, int lines) {
  // How far a shift is looked for: a sweep moves a line a few columns from
  // one frame to the next, twice as far or more across frames skipped on a
  // busy terminal.
  constexpr int kLongestShift = 16;
  // A deletion or insertion (ESC [ n P, ESC [ n @) costs four bytes: it must
  // put at least that many cells right to be worth sending.
  constexpr int kLeastGain = 4;
  // A line caught between the steps of a sweep has a few parts moved by
  // different amounts, one found a round; this many is more than any frame
  // of the program's has, and bounds the work on a line.
  constexpr int kMostShifts = 6;
  Renderer& r = p.r;
  for (int line = 1; line <= lines; ++line) {
    bool allPainted = true;
    for (int column = 1; column <= pc::kColumns; ++column) allPainted = allPainted && r.picture.painted[At(column, line)];
    if (!allPainted) continue;
    auto right = [&](int column, int from) {
      return from >= 1 && from <= pc::kColumns && Shows(r.picture.shown[At(from, line)], target[At(column, line)]);
    };
    for (int round = 0; round < kMostShifts; ++round) {
      int first = 1;
      while (first <= pc::kColumns && right(first, first)) ++first;
      if (first > pc::kColumns) break;
      // gains[c]: how many more cells of first ... c - 1 a shift puts right.
      int bestShift = 0, bestEnd = pc::kColumns + 1, bestGain = kLeastGain - 1;
      // Inserting pushes the last cells on past column 80: only where the
      // terminal ends there.
      int leftmost = r.settings.terminalColumns == pc::kColumns ? -kLongestShift : 1;
      for (int shift = leftmost; shift <= kLongestShift; ++shift) {
        if (shift == 0) continue;
        int gain = 0;
        for (int end = first + 1; end <= pc::kColumns + 1; ++end) {
          int column = end - 1;
          gain += (column + shift >= first && right(column, column + shift)) - right(column, column);
          // To the end of the line, one shift; a part of it, a deletion and
          // an insertion (a deletion's end loses `shift` cells, to be sent).
          if (end == pc::kColumns + 1) {
            if (gain > bestGain) bestGain = gain, bestShift = shift, bestEnd = end;
          } else if (shift > 0 && end + shift <= pc::kColumns + 1 && r.settings.terminalColumns == pc::kColumns) {
            int lost = 0;
            for (int c = end; c < end + shift; ++c) lost += right(c, c);
            if (gain - lost - kLeastGain > bestGain) bestGain = gain - lost - kLeastGain, bestShift = shift, bestEnd = end;
          }
        }
      }
      if (bestShift == 0 || !ShiftsAllowed(p)) break;
      // A deletion may as well start further left, over cells it leaves as
      // they are, where the cursor gets there for less.
      int at = first;
      if (bestShift > 0) {
        int from = first;
        while (from > 1 && right(from - 1, from - 1 + bestShift)) --from;
        if (from < first && CursorBytes(r, from, line).size() < CursorBytes(r, first, line).size()) at = from;
      }
      p.MoveTo(at, line);
      int count = bestShift > 0 ? bestShift : -bestShift;
      p.out += Csi(count, bestShift > 0 ? 'P' : '@');
      RepairOutside(p, r.settings.terminalColumns - count + 1, line);
      std::array<TermCell, pc::kColumns> moved;
      for (int column = at; column <= pc::kColumns; ++column) {
        int from = column + bestShift;
        moved[static_cast<std::size_t>(column - 1)] =
            from >= at && from <= pc::kColumns ? r.picture.shown[At(from, line)] : kFilledIn;
      }
      if (bestEnd <= pc::kColumns) {
        // The insertion at the part's end.
        p.MoveTo(bestEnd, line);
        p.out += Csi(count, '@');
        for (int column = pc::kColumns; column >= bestEnd; --column)
          moved[static_cast<std::size_t>(column - 1)] =
              column - count >= bestEnd ? moved[static_cast<std::size_t>(column - count - 1)] : kFilledIn;
      }
      for (int column = at; column <= pc::kColumns; ++column)
        r.picture.shown[At(column, line)] = moved[static_cast<std::size_t>(column - 1)];
    }
  }
}

// Cells between the cursor and (column, line) that the terminal already
// shows as the pen would write them are sent again where that is shorter
// than moving over them.
void BridgeTo(Painter& p, const Cells& target, const std::array<bool, kCells>& change, int column, int line) {
  Renderer& r = p.r;
  if (!r.settings.economical || r.picture.cursorLine != line || r.picture.cursorColumn == 0 || r.picture.cursorColumn >= column) return;
  std::string glyphs;
  for (int c = r.picture.cursorColumn; c < column; ++c) {
    auto at = At(c, line);
    if (change[at] || !r.picture.painted[at] || !Shows(r.picture.shown[at], target[at]) || !PenFits(r, target[at])) return;
    glyphs += cp437::ToUtf8(target[at].code);
  }
  if (glyphs.size() > CursorBytes(r, column, line).size()) return;
  p.out += glyphs;
  // The blanks among them now have the pen's foreground.
  for (int c = r.picture.cursorColumn; c < column; ++c) p.Paint(At(c, line), p.Written(target[At(c, line)]));
  r.picture.cursorColumn = column;
}

// Blanks are erased, not written, where that is shorter: to the end of the
// line (ESC [ K, three bytes) from four of them on; elsewhere (ESC [ n X, four
// or five bytes, which leaves the cursor before them, so that a move past
// them costs as much again) from eight on.
constexpr int kLeastErasedToTheEnd = 4, kLeastErased = 8;

// Sends the cells marked in `change`, left to right and line by line, or
// `byPen`: every cell the pen shows as it stands, then the next pen that
// is cheapest to set, and so on.
void PaintCells(Painter& p, const Cells& target, std::array<bool, kCells> change, bool byPen, int lines) {
  Renderer& r = p.r;
  for (;;) {
    if (byPen) {
      int next = -1;
      std::size_t cheapest = SIZE_MAX;
      for (int i = 0; i < kCells; ++i) {
        auto at = static_cast<std::size_t>(i);
        if (!change[at]) continue;
        std::size_t cost = PenParameters(r, target[at]).size();
        if (cost < cheapest) {
          cheapest = cost;
          next = i;
        }
      }
      if (next < 0) return;
      p.Pen(target[static_cast<std::size_t>(next)]);
    }
    for (int line = 1; line <= lines; ++line) {
      int rowStart = (line - 1) * pc::kColumns;
      for (int column = 1; column <= pc::kColumns;) {
        auto at = static_cast<std::size_t>(rowStart + column - 1);
        const TermCell& cell = target[at];
        if (!change[at] || (byPen && !PenFits(r, cell))) {
          ++column;
          continue;
        }
        BridgeTo(p, target, change, column, line);
        p.MoveTo(column, line);
        if (r.settings.eraseRuns && r.settings.backColourErase && BlankCell(cell) && cell.anyForeground) {
          // The run of like blanks from here that may be erased: cells of the
          // user's text left standing end it.
          int end = column, lastChange = column;
          while (end <= pc::kColumns) {
            auto e = static_cast<std::size_t>(rowStart + end - 1);
            if (!Alike(target[e], cell) || (!change[e] && !r.picture.painted[e])) break;
            if (change[e]) lastChange = end;
            ++end;
          }
          int erase = 0;
          // Erasing to the end of the line would colour what lies right of
          // the screen in a wider terminal.
          if (end > pc::kColumns && r.settings.terminalColumns == pc::kColumns && end - column >= kLeastErasedToTheEnd) {
            p.Pen(cell);
            p.out += "\x1b[K";
            erase = end - column;
          } else if (lastChange - column + 1 >= kLeastErased) {
            p.Pen(cell);
            erase = lastChange - column + 1;
            p.out += "\x1b[" + std::to_string(erase) + "X";
          }
          if (erase > 0) {
            for (int k = 0; k < erase; ++k) {
              auto e = static_cast<std::size_t>(rowStart + column - 1 + k);
              p.Paint(e, Erased(cell));
              change[e] = false;
            }
            column += erase;
            continue;
          }
        }
        if (r.settings.repeat && BlankCell(cell) && !cell.anyForeground) {
          // Blanks that need their foreground (ahead of the cursor) cannot
          // be erased: one is written, and repeated where that is shorter.
          int end = column;
          while (end <= pc::kColumns && change[static_cast<std::size_t>(rowStart + end - 1)] &&
                 target[static_cast<std::size_t>(rowStart + end - 1)] == cell)
            ++end;
          std::string repeat = Csi(end - column - 1, 'b');
          if (end - column > 1 && 1 + repeat.size() < static_cast<std::size_t>(end - column)) {
            p.Pen(cell);
            p.Write(cell, at);
            p.out += repeat;
            for (int c = column; c < end; ++c) {
              auto e = static_cast<std::size_t>(rowStart + c - 1);
              p.Paint(e, p.Written(cell));
              change[e] = false;
            }
            r.picture.cursorColumn = end > pc::kColumns ? 0 : end;
            column = end;
            continue;
          }
        }
        p.Pen(cell);
        p.Write(cell, at);
        change[at] = false;
        ++column;
      }
    }
    if (!byPen) return;
  }
}

// Puts the cells in `journal` back as they were, last first, and the pen and
// cursor as `before`; the journal is emptied.
void Undo(Renderer& r, Journal& journal, const PenAndCursor& before) {
  for (auto c = journal.rbegin(); c != journal.rend(); ++c) {
    r.picture.shown[c->at] = c->cell;
    r.picture.painted[c->at] = c->painted;
  }
  journal.clear();
  static_cast<PenAndCursor&>(r.picture) = before;
}

std::array<TermColour, 16> Colours(const Renderer& r, const Screen& screen) {
  std::array<TermColour, 16> colours{};
  for (std::size_t i = 0; i < 16; ++i) {
    auto n = static_cast<int>(i);
    colours[i] = r.settings.mode != ColourMode::kPalette       ? ColourFor(r.settings.mode, screen.colours[i])
                 : r.settings.paletteKind == PaletteKind::kOsc4 ? static_cast<TermColour>(kOsc4First + n)
                                                       : static_cast<TermColour>(AnsiOf(n));
  }
  return colours;
}

std::string Hex2(int v) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

// Loads the palette entries whose text colour the DAC has changed.
void LoadPalette(Painter& p, const Screen& screen) {
  Renderer& r = p.r;
  for (std::size_t n = 0; n < 16; ++n) {
    Rgb colour = screen.colours[n];
    if (r.picture.paletteLoaded[n] && r.picture.palette[n] == colour) continue;
    if (r.settings.paletteKind == PaletteKind::kLinux) {
      constexpr char kDigits[] = "0123456789abcdef";
      p.out += std::string("\x1b]P") + kDigits[AnsiOf(static_cast<int>(n))] + Hex2(colour.red) + Hex2(colour.green) +
               Hex2(colour.blue);
    } else {
      p.out += "\x1b]4;" + std::to_string(kOsc4First + static_cast<int>(n)) + ";rgb:" + Hex2(colour.red) + "/" +
               Hex2(colour.green) + "/" + Hex2(colour.blue) + "\x1b\\";
    }
    r.picture.palette[n] = colour;
    r.picture.paletteLoaded[n] = true;
  }
}

std::string PaletteResetBytes(const Renderer& r) {
  if (r.settings.mode != ColourMode::kPalette) return "";
  if (r.settings.paletteKind == PaletteKind::kLinux) return "\x1b]R";
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    std::string entry = std::to_string(kOsc4First + static_cast<int>(i));
    out += r.settings.reportedPalette[i].empty() ? "\x1b]104;" + entry + "\x1b\\"
                                        : "\x1b]4;" + entry + ";" + r.settings.reportedPalette[i] + "\x1b\\";
  }
  return out;
}

TermCell CellAt(const std::array<TermColour, 16>& colours, const Screen& screen, int index) {
  std::uint8_t code = screen.text[static_cast<std::size_t>(index) * 2];
  std::uint8_t attribute = screen.text[static_cast<std::size_t>(index) * 2 + 1];
  TermCell cell;
  cell.background = colours[(attribute >> 4) & 7];
  cell.foreground = colours[attribute & 15];
  if (IsBlank(code)) {
    cell.code = 0x20;
    cell.anyForeground = true;
    return cell;
  }
  cell.code = code;
  cell.blink = (attribute & 0x80) != 0;
  return cell;
}

int Clamp(int v, int high) { return v < 1 ? 1 : v > high ? high : v; }
int CursorColumn(const Screen& screen) { return Clamp(screen.cursorColumn, pc::kColumns); }
int CursorLine(const Screen& screen, int lines) { return Clamp(screen.cursorLine, lines); }

bool PowerOnCell(const Screen& screen, int index) {
  return screen.text[static_cast<std::size_t>(index) * 2] == 0x20 &&
         screen.text[static_cast<std::size_t>(index) * 2 + 1] == 0x07;
}

}  // namespace

int Nearest256(Rgb colour) {
  int best = 16, bestDistance = INT_MAX;
  for (int i = 16; i < 256; ++i) {
    int d = Distance(colour, Colour256(i));
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

int Nearest16(Rgb colour) {
  int best = 0, bestDistance = INT_MAX;
  for (int i = 0; i < 16; ++i) {
    int d = Distance(colour, kAnsi[i]);
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

std::string MoveBytes(int column, int line) {
  if (column == 1) return line == 1 ? "\x1b[H" : "\x1b[" + std::to_string(line) + "H";
  return "\x1b[" + std::to_string(line) + ";" + std::to_string(column) + "H";
}

std::string CursorMove(int fromColumn, int fromLine, int column, int line) {
  Renderer r;
  r.picture.cursorColumn = fromColumn;
  r.picture.cursorLine = fromLine;
  return CursorBytes(r, column, line);
}

TermCells CellsOf(const Renderer& r, const Screen& screen, bool everyForeground) {
  std::array<TermColour, 16> colours = Colours(r, screen);
  TermCells cells;
  for (int i = 0; i < kCells; ++i) {
    auto at = static_cast<std::size_t>(i);
    cells[at] = CellAt(colours, screen, i);
    cells[at].anyForeground = cells[at].anyForeground && !everyForeground;
  }
  if (everyForeground || !screen.cursorVisible || screen.cursorLine > VisibleLines(r)) return cells;
  // The blank under the cursor, and the like blanks after it.
  const int column = CursorColumn(screen), line = CursorLine(screen, VisibleLines(r));
  const std::uint8_t attribute = screen.Attribute(column, line);
  for (int c = column; c <= pc::kColumns && IsBlank(screen.Code(c, line)) && screen.Attribute(c, line) == attribute; ++c)
    cells[At(c, line)].anyForeground = false;
  return cells;
}

void ForgetTerminal(Renderer& r) {
  r.picture.painted.fill(false);
  r.picture.userText = false;
  r.picture.outsidePainted = false;
  r.picture.penForeground = r.picture.penBackground = kNoColour;
  r.picture.penBlinkKnown = false;
  r.picture.cursorColumn = r.picture.cursorLine = 0;
  r.picture.cursorShown = -1;
  r.picture.shapeSent = false;
  r.picture.cursorColourSent = false;
  r.picture.paletteLoaded.fill(false);
}

int VisibleLines(const Renderer& r) { return r.settings.terminalLines < pc::kLines ? r.settings.terminalLines : pc::kLines; }

std::string StartBytes(Renderer& r, int columns, int lines) {
  r.settings.terminalColumns = columns;
  r.settings.terminalLines = lines;
  Painter p{r, "\x1b[0m"};
  r.picture.penForeground = r.picture.penBackground = kNoColour;
  r.picture.penBlinkKnown = true;
  r.picture.penBlink = false;
  r.picture.cursorColumn = r.picture.cursorLine = 0;
  PaintOutside(p);
  // Queries may follow, which a terminal that does not know them shows in
  // part as text: the first move is absolute.
  r.picture.cursorColumn = r.picture.cursorLine = 0;
  return p.out;
}

std::string RenderFrame(Renderer& r, const Screen& screen) {
  Painter p{r, {}};
  const int lines = VisibleLines(r);
  const int cells = lines * pc::kColumns;
  Cells target = CellsOf(r, screen);
  auto leftStanding = [&](int i) {
    return !r.picture.painted[static_cast<std::size_t>(i)] && r.picture.userText && PowerOnCell(screen, i);
  };
  auto differs = [&](int i) {
    auto at = static_cast<std::size_t>(i);
    if (i >= cells) return false;
    return r.picture.painted[at] ? !Shows(r.picture.shown[at], target[at]) : !leftStanding(i);
  };
  // A cursor on a line the terminal lacks cannot be shown.
  const bool showCursor = screen.cursorVisible && screen.cursorLine <= lines;
  const int column = CursorColumn(screen), line = CursorLine(screen, lines);
  int changes = 0;
  bool userTextLeft = false, elsewhere = false;
  for (int i = 0; i < cells; ++i) {
    bool changed = differs(i);
    changes += changed;
    elsewhere = elsewhere || (changed && i / pc::kColumns + 1 != line);
    userTextLeft = userTextLeft || leftStanding(i);
  }
  if (r.settings.mode == ColourMode::kPalette) LoadPalette(p, screen);
  const std::size_t paletteBytes = p.out.size();
  // The cursor is hidden while cells are sent away from it. Changes only on
  // the line where it goes are sent with it shown: the cursor goes where the
  // program's own writes took it, as typing at it does, and a cursor going
  // to the next field passes only over that field's blanks.
  bool cursorWasShown = r.picture.cursorShown == 1;
  if (changes > 0 && cursorWasShown && !r.settings.synchronized && (elsewhere || !showCursor))
    p.Cursor(false);
  if (!r.picture.outsidePainted) PaintOutside(p);
  if (changes > 0) {
    ClearUniformScreen(p, target, lines, userTextLeft);
    ScrollRisingLines(p, target, lines);
    ShiftSlidingLines(p, target, lines);
  }
  // What the shortcuts above left to be sent cell by cell.
  std::array<bool, kCells> change{};
  for (int i = 0; i < kCells; ++i) change[static_cast<std::size_t>(i)] = differs(i);

  // Two ways of sending the rest, kept to whichever is shorter: left to
  // right, or pen by pen, where a true colour costs more than a move. Each
  // is tried on the picture itself, the cells it paints noted, and the
  // loser undone.
  const PenAndCursor before = r.picture;
  Journal journal;
  std::string byPen;
  std::vector<CellChange> penPainted;  // the cells as pen by pen leaves them
  PenAndCursor penLeft;
  if (r.settings.economical) {
    Painter penByPen{r, {}, &journal};
    PaintCells(penByPen, target, change, true, lines);
    byPen = std::move(penByPen.out);
    penLeft = r.picture;
    for (const CellChange& c : journal) penPainted.push_back({c.at, r.picture.shown[c.at], true});
    Undo(r, journal, before);
  }
  Painter leftToRight{r, {}, &journal};
  PaintCells(leftToRight, target, change, false, lines);
  if (r.settings.economical && byPen.size() < leftToRight.out.size()) {
    Undo(r, journal, before);
    for (const CellChange& c : penPainted) {
      r.picture.shown[c.at] = c.cell;
      r.picture.painted[c.at] = true;
    }
    static_cast<PenAndCursor&>(r.picture) = penLeft;
    p.out += byPen;
  } else {
    p.out += leftToRight.out;
  }

  if (showCursor) p.MoveTo(column, line);
  if (showCursor && r.settings.cursorColouring != CursorColouring::kNone) {
    Rgb colour = screen.colours[screen.Attribute(column, line) & 15];
    if (!r.picture.cursorColourSent || r.picture.cursorColourShown != colour) {
      p.out += std::string(r.settings.cursorColouring == CursorColouring::kCursorColour ? "\x1b]12;" : "\x1b]10;") + "rgb:" +
               Hex2(colour.red) + "/" + Hex2(colour.green) + "/" + Hex2(colour.blue) + "\x1b\\";
      r.picture.cursorColourSent = true;
      r.picture.cursorColourShown = colour;
    }
  }
  p.Cursor(showCursor);
  // xterm shows a palette change only once something follows it in the same
  // write: a frame of palette changes alone ends with a carriage return
  // (harmless with the cursor hidden), or the cursor shown once more.
  if (paletteBytes > 0 && p.out.size() == paletteBytes) {
    if (r.picture.cursorShown != 1 || r.picture.cursorColumn == 1) {
      p.out += '\r';
      r.picture.cursorColumn = 1;
    } else {
      p.out += "\x1b[?25h";
    }
  }

  std::string out = std::move(p.out);
  if (!out.empty() && r.settings.synchronized) out = "\x1b[?2026h" + out + "\x1b[?2026l";
  ++r.figures.frames;
  r.figures.bytes += out.size();
  r.figures.changedCells += static_cast<std::uint64_t>(changes);
  if (out.size() > r.figures.largestFrame) r.figures.largestFrame = out.size();
  return out;
}

std::string CancelBytes(const Renderer& r) {
  // CAN ends a sequence cut off half-way; the margins go back in full.
  return std::string("\x18") + (r.settings.synchronized ? "\x1b[?2026l" : "") + "\x1b[0m\x1b[1;" +
         std::to_string(r.settings.terminalLines) + "r";
}

std::string RestartBytes(Renderer& r) {
  ForgetTerminal(r);
  // A terminal may still wait for the rest of a character cut off half-way,
  // through escape sequences and plain ASCII (libvterm does): a character of
  // two bytes ends that, and a no-break space at the top left, which the
  // next frame paints over, shows nothing meanwhile.
  return CancelBytes(r) + "\x1b[H\xc2\xa0";
}

std::string CursorColourResetBytes(const Renderer& r) {
  if (r.settings.cursorColouring == CursorColouring::kNone) return "";
  bool cursor = r.settings.cursorColouring == CursorColouring::kCursorColour;
  return "\x1b]" + std::string(cursor ? "112" : "110") + "\x1b\\";
}

std::string CursorColourBytes(const Renderer& r, const std::string& colour) {
  bool cursor = r.settings.cursorColouring == CursorColouring::kCursorColour;
  return "\x1b]" + std::string(cursor ? "12;" : "10;") + colour + "\x1b\\";
}

int LineBelowPicture(const Renderer& r, const Screen& screen) {
  const int lines = VisibleLines(r);
  int last = 0;
  for (int line = 1; line <= lines; ++line) {
    for (int column = 1; column <= pc::kColumns; ++column) {
      auto index = static_cast<int>(At(column, line));
      std::uint8_t code = screen.Code(column, line), attribute = screen.Attribute(column, line);
      bool userText = r.picture.userText && !r.picture.painted[static_cast<std::size_t>(index)] && PowerOnCell(screen, index);
      if (userText || !IsBlank(code) || screen.colours[(attribute >> 4) & 7] != Rgb{}) {
        last = line;
        break;
      }
    }
  }
  return last + 1;
}

namespace {

std::string HandBackBytes(const Renderer& r) {
  return PaletteResetBytes(r) + "\x1b[?2004l" +
         (r.settings.cursorStyle && r.settings.userCursorStyle >= 0 ? "\x1b[" + std::to_string(r.settings.userCursorStyle) + " q" : "") +
         CursorColourResetBytes(r);
}

}  // namespace

std::string RestoreBytes(const Renderer& r, const Screen& screen) {
  int line = LineBelowPicture(r, screen);
  // Below the terminal's last line there is room only by scrolling.
  std::string fresh = line <= r.settings.terminalLines ? MoveBytes(1, line) : MoveBytes(1, r.settings.terminalLines) + "\r\n";
  return CancelBytes(r) + HandBackBytes(r) + fresh + "\x1b[?25h";
}

std::string EmergencyRestoreBytes(const Renderer& r) {
  // Setting the margins moves the cursor: it is kept where it was.
  return "\x18" + std::string(r.settings.synchronized ? "\x1b[?2026l" : "") + "\x1b[0m\x1b" "7\x1b[1;" +
         std::to_string(r.settings.terminalLines) + "r\x1b" "8" + HandBackBytes(r) + "\x1b[?25h\r\n";
}

}  // namespace terminal
