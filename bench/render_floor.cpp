/*
 * Reckons how many bytes a frame would take by adding up costs under fixed rules, without building
 * the output. The renderer state in r_ holds the picture the terminal is taken to show. Frame sets
 * a new screen against that picture, costs the palette, the changed cells, their colours and the
 * cursor, and then writes the new screen into the picture. The next frame is costed from there, so
 * frames must be given in the order they are shown. The sums gather in figures_ from frame to
 * frame.
 */
#include "render_floor.h"

#include <array>
#include <set>
#include <string>
#include <vector>

#include "pc/cp437.h"

namespace render_floor {

namespace {

using terminal::TermCell;
using terminal::TermColour;

constexpr int kColumns = pc::kColumns;
// A line may be built from one up to two lines away, or from itself shifted by up to eight
// columns; either costs a flat 3 bytes before its cells are compared.
constexpr int kVerticalReach = 2, kLongestShift = 8, kLineCost = 3;

// Columns and lines count from 1, the cells from 0: At(1, 1) is 0 and At(1, 2) is kColumns.
std::size_t At(int column, int line) { return static_cast<std::size_t>((line - 1) * kColumns + column - 1); }

bool Blank(const TermCell& cell) { return cell.code == 0x20; }

int GlyphBytes(const TermCell& cell) { return static_cast<int>(cp437::ToUtf8(cell.code).size()); }

// A line as some base gives it: the cells, and which of them are known.
struct Line {
  std::array<TermCell, kColumns> cells{};
  // All false at first, so a cell that a base does not fill stays unknown and counts as changed.
  std::array<bool, kColumns> known{};
};

// The cheapest parameters for a colour: the renderer's own, but for the
// Linux console's foregrounds, whose intensity is counted only when bright.
std::string Cheapest(const terminal::Renderer& r, TermColour colour, bool background) {
  // Colour 4 gives "34" and colour 12 gives "1;34", since 12 & 7 is 4 and the 1 stands for the
  // intensity.
  if (r.settings.mode == terminal::ColourMode::kPalette && r.settings.paletteKind == terminal::PaletteKind::kLinux && !background)
    return (colour < 8 ? "3" : "1;3") + std::to_string(colour & 7);
  return terminal::ColourParameters(r, colour, background);
}

// What is left to send of screen line `line` of `target` over `base`: the
// changed cells (in `changed`), costed by the rules, and a byte a run.
int LeftToSend(const Line& base, const terminal::TermCells& target, int line, bool backColourErase,
               std::array<bool, kColumns>& changed) {
  for (int column = 1; column <= kColumns; ++column) {
    auto c = static_cast<std::size_t>(column - 1);
    // An unknown cell is changed whatever its contents; a known one only if it would not pass for
    // the target.
    changed[c] = !base.known[c] || !terminal::Shows(base.cells[c], target[At(column, line)]);
  }
  int total = 0;
  for (int column = 1; column <= kColumns;) {
    auto c = static_cast<std::size_t>(column - 1);
    if (!changed[c]) {
      ++column;
      continue;
    }
    // The test for column 1 comes first, as there is no cell before it to look at.
    if (column == 1 || !changed[c - 1]) ++total;
    const TermCell& cell = target[At(column, line)];
    if (!Blank(cell)) {
      total += GlyphBytes(cell);
      ++column;
      continue;
    }
    int end = column;
    while (end <= kColumns && changed[static_cast<std::size_t>(end - 1)] && terminal::Alike(target[At(end, line)], cell)) ++end;
    // Where erasing fills with the background colour, a long run of like blanks costs no more than
    // 3. Ten of them come to 1 + 3 = 4 with the run's own byte, and to 11 without such erasing.
    total += backColourErase && end - column > 3 ? 3 : end - column;
    column = end;
  }
  return total;
}

}  // namespace

Floor::Floor(const terminal::Renderer& settings, bool everyForeground)
    : r_(settings), everyForeground_(everyForeground) {}

// The order of the steps matters. The bases and the cursor moves are read from the picture as the
// last frame left it, so the shown cells are replaced only at the end, while the cursor's place is
// followed run by run.
void Floor::Frame(const terminal::Screen& screen) {
  // Lines past the visible ones are neither costed nor marked as painted.
  const int lines = terminal::VisibleLines(r_);
  terminal::TermCells target = terminal::CellsOf(r_, screen, everyForeground_);
  // What the terminal shows of a cell once sent: blanks with the foreground
  // they had.
  const terminal::TermCells sent = terminal::CellsOf(r_, screen, true);
  auto powerOn = [&](int column, int line) {
    return screen.Code(column, line) == 0x20 && screen.Attribute(column, line) == 0x07;
  };

  // The palette, as it changes.
  std::uint64_t palette = 0;
  if (r_.settings.mode == terminal::ColourMode::kPalette) {
    for (int n = 0; n < 16; ++n) {
      auto ansi = static_cast<std::size_t>(terminal::AnsiOf(n));
      terminal::Rgb colour = screen.colours[static_cast<std::size_t>(n)];
      if (r_.picture.paletteLoaded[ansi] && r_.picture.palette[ansi] == colour) continue;
      // Outside the Linux console the length depends on the digits of the entry's number: entry 4
      // costs 20 bytes, entry 12 costs 21.
      palette += r_.settings.paletteKind == terminal::PaletteKind::kLinux ? 10 : 19 + std::to_string(ansi).size();
      r_.picture.palette[ansi] = colour;
      r_.picture.paletteLoaded[ansi] = true;
    }
  }

  // Each line from its cheapest base, and what must still be sent on it.
  std::array<std::array<bool, kColumns>, pc::kLines> change{};
  std::uint64_t lineBytes = 0;
  for (int line = 1; line <= lines; ++line) {
    std::vector<std::pair<int, Line>> bases;  // (cost, line)
    Line same;
    for (int column = 1; column <= kColumns; ++column) {
      auto at = At(column, line);
      same.cells[static_cast<std::size_t>(column - 1)] = r_.picture.shown[at];
      // Cells of the user's text left standing pass for what they are.
      same.known[static_cast<std::size_t>(column - 1)] = r_.picture.painted[at] || (r_.picture.userText && powerOn(column, line));
      // The target's own cell stands in here, so where the user's text is accepted as known the
      // comparison finds nothing to send.
      if (!r_.picture.painted[at]) same.cells[static_cast<std::size_t>(column - 1)] = target[at];
    }
    bases.push_back({0, same});
    for (int from = line - kVerticalReach; from <= line + kVerticalReach; ++from) {
      if (from == line || from < 1 || from > lines) continue;
      Line moved;
      for (int column = 1; column <= kColumns; ++column) {
        moved.cells[static_cast<std::size_t>(column - 1)] = r_.picture.shown[At(column, from)];
        // Only painted cells count as known here: what the user's text holds on another line
        // cannot be told, so it is no use as a source.
        moved.known[static_cast<std::size_t>(column - 1)] = r_.picture.painted[At(column, from)];
      }
      bases.push_back({kLineCost, moved});
    }
    for (int shift = -kLongestShift; shift <= kLongestShift; ++shift) {
      if (shift == 0) continue;
      Line shifted;
      for (int column = 1; column <= kColumns; ++column) {
        int from = column + shift;
        // A shift of 2 fills column 1 from column 3. The last two columns then have no source,
        // stay unknown and must be sent.
        if (from < 1 || from > kColumns) continue;
        shifted.cells[static_cast<std::size_t>(column - 1)] = r_.picture.shown[At(from, line)];
        shifted.known[static_cast<std::size_t>(column - 1)] = r_.picture.painted[At(from, line)];
      }
      bases.push_back({kLineCost, shifted});
    }
    // A base is judged by what it leaves to send, each run of it needing at
    // least a byte to reach; the line as it stands wins a tie.
    std::size_t best = 0;
    int bestCost = -1;
    std::array<bool, kColumns> bestChange{};
    for (std::size_t b = 0; b < bases.size(); ++b) {
      std::array<bool, kColumns> changed{};
      // If 5 bytes are left on the line as it stands and 1 on a shifted one, the shifted one wins
      // with 3 + 1 = 4.
      int total = bases[b].first + LeftToSend(bases[b].second, target, line, r_.settings.backColourErase, changed);
      if (bestCost < 0 || total < bestCost) {
        best = b;
        bestCost = total;
        bestChange = changed;
      }
    }
    change[static_cast<std::size_t>(line - 1)] = bestChange;
    // Only the base's own cost is kept. What LeftToSend counted served for the choice; the runs
    // are costed again below, with real cursor moves in place of a byte a run.
    lineBytes += static_cast<std::uint64_t>(bases[best].first);
  }

  // The runs, in reading order, with the moves between them and their
  // colours.
  std::set<TermColour> foregrounds, backgrounds;
  // Sets keep a value once, so a frame pays once for a colour or blink state, however often its
  // runs would switch to it.
  std::set<bool> blinks;
  std::uint64_t moves = 0, glyphs = 0, blanks = 0;
  bool any = false;
  const TermCell* last = nullptr;
  // A run of like blanks may go on from the end of a line into the next,
  // as an erase to the end of the screen does.
  int open = 0;
  TermCell openBlank;
  auto blankCost = [&](int length) { return static_cast<std::uint64_t>(r_.settings.backColourErase && length > 3 ? 3 : length); };
  for (int line = 1; line <= lines; ++line) {
    const auto& changed = change[static_cast<std::size_t>(line - 1)];
    for (int column = 1; column <= kColumns;) {
      if (!changed[static_cast<std::size_t>(column - 1)]) {
        open = 0;
        ++column;
        continue;
      }
      // Blanks carried over from the end of the line above need no cursor move, as the same erase
      // covers them.
      bool goesOn = column == 1 && open > 0 && terminal::Alike(target[At(column, line)], openBlank);
      if (!goesOn) {
        open = 0;
        std::size_t cost = r_.picture.cursorColumn == column && r_.picture.cursorLine == line
                               ? 0
                               : terminal::CursorMove(r_.picture.cursorColumn, r_.picture.cursorLine, column, line).size();
        // Going right on the same line, writing the cells in between again may be shorter than a
        // move: two letters cost 2 bytes. Only their glyphs are counted, not their colours.
        if (r_.picture.cursorLine == line && r_.picture.cursorColumn != 0 && r_.picture.cursorColumn < column) {
          std::size_t bridge = 0;
          for (int c = r_.picture.cursorColumn; c < column; ++c)
            bridge += static_cast<std::size_t>(GlyphBytes(target[At(c, line)]));
          if (bridge < cost) cost = bridge;
        }
        moves += cost;
      }
      int end = column;
      while (end <= kColumns && changed[static_cast<std::size_t>(end - 1)]) {
        const TermCell& cell = target[At(end, line)];
        any = true;
        last = &cell;
        // A blank that can take any foreground adds none to the set; this is where the
        // cursor-aware floor saves over the other.
        if (!cell.anyForeground) foregrounds.insert(cell.foreground);
        backgrounds.insert(cell.background);
        if (!Blank(cell)) {
          blinks.insert(cell.blink);
          glyphs += static_cast<std::uint64_t>(GlyphBytes(cell));
          open = 0;
          ++end;
          continue;
        }
        int runEnd = end;
        while (runEnd <= kColumns && changed[static_cast<std::size_t>(runEnd - 1)] && terminal::Alike(target[At(runEnd, line)], cell))
          ++runEnd;
        int before = end == 1 && open > 0 && terminal::Alike(cell, openBlank) ? open : 0;
        int length = before + runEnd - end;
        // Only the growth of the run is added, as its first part is already paid for. With
        // erasing, 2 blanks that go on for 80 more add 3 - 2 = 1.
        blanks += blankCost(length) - blankCost(before);
        open = runEnd > kColumns ? length : 0;
        openBlank = cell;
        end = runEnd;
      }
      // After the last column the place is set to 0, which matches no column: the next run is
      // charged a move unless it carries on a run of blanks.
      r_.picture.cursorColumn = end > kColumns ? 0 : end;
      r_.picture.cursorLine = line;
      column = end;
    }
  }
  std::uint64_t colours = 0;
  if (any) {
    for (TermColour c : foregrounds)
      if (c != r_.picture.penForeground) colours += Cheapest(r_, c, false).size() + 1;
    for (TermColour c : backgrounds)
      if (c != r_.picture.penBackground) colours += Cheapest(r_, c, true).size() + 1;
    for (bool b : blinks)
      if (!r_.picture.penBlinkKnown || b != r_.picture.penBlink) colours += b ? 2 : 3;
    // Each parameter was counted with one byte for its separator or the final m, so 2 more cover
    // ESC and the bracket: "34" alone makes 3 + 2 = 5.
    if (colours > 0) colours += 2;
    // The pen is left as the last cell needs it. A blank says nothing of blinking, and one that
    // takes any foreground leaves that as it was.
    if (!last->anyForeground) r_.picture.penForeground = last->foreground;
    r_.picture.penBackground = last->background;
    if (!Blank(*last)) {
      r_.picture.penBlinkKnown = true;
      r_.picture.penBlink = last->blink;
    }
  }

  // The cursor.
  std::uint64_t cursor = 0;
  bool show = screen.cursorVisible && screen.cursorLine <= lines;
  if (r_.picture.cursorShown != (show ? 1 : 0)) cursor += 6;
  r_.picture.cursorShown = show ? 1 : 0;
  if (show && r_.settings.cursorStyle && !r_.picture.shapeSent) {
    cursor += 5;
    r_.picture.shapeSent = true;
  }
  if (show && r_.settings.cursorColouring != terminal::CursorColouring::kNone) {
    int column = screen.cursorColumn < 1 ? 1 : screen.cursorColumn > kColumns ? kColumns : screen.cursorColumn;
    // The cursor takes the foreground of the cell it stands on, the low four bits of the
    // attribute, so moving it can cost a colour change.
    terminal::Rgb colour = screen.colours[screen.Attribute(column, screen.cursorLine) & 15];
    if (!r_.picture.cursorColourSent || r_.picture.cursorColourShown != colour) {
      cursor += 20;  // OSC 12 ; rgb:rr/gg/bb ST
      r_.picture.cursorColourSent = true;
      r_.picture.cursorColourShown = colour;
    }
  }
  if (show) {
    int column = screen.cursorColumn < 1 ? 1 : screen.cursorColumn > kColumns ? kColumns : screen.cursorColumn;
    int line = screen.cursorLine < 1 ? 1 : screen.cursorLine;
    if (r_.picture.cursorColumn != column || r_.picture.cursorLine != line) {
      // This last move counts under the cursor, not the moves, and the next frame's first run
      // starts from the place it leaves.
      cursor += terminal::CursorMove(r_.picture.cursorColumn, r_.picture.cursorLine, column, line).size();
      r_.picture.cursorColumn = column;
      r_.picture.cursorLine = line;
    }
  }
  std::uint64_t rest = glyphs + blanks + moves + colours + lineBytes + cursor;
  if (palette > 0 && rest == 0) palette += 1;

  for (int line = 1; line <= lines; ++line)
    for (int column = 1; column <= kColumns; ++column) {
      if (!change[static_cast<std::size_t>(line - 1)][static_cast<std::size_t>(column - 1)] && !r_.picture.painted[At(column, line)])
        continue;  // still the user's
      // The cell is kept with its real foreground even where the target allowed any, so a later
      // frame compares against a definite colour.
      r_.picture.shown[At(column, line)] = sent[At(column, line)];
      r_.picture.painted[At(column, line)] = true;
    }

  figures_.glyphs += glyphs;
  figures_.blanks += blanks;
  figures_.moves += moves;
  figures_.colours += colours;
  figures_.lines += lineBytes;
  figures_.cursor += cursor;
  figures_.palette += palette;
}

}  // namespace render_floor
