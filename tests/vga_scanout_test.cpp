// The VGA scan-out on fixture screens: glyph shapes, the ninth dot, colours
// through the DAC, blink, the cursor, and redrawing only what changed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pc/screen.h"
#include "vga/scanout.h"

namespace {

// The blink and cursor tests build their times from this frame length, so 16 * kFrame - 1 is the
// last moment before a phase changes and 16 * kFrame the first moment after.
constexpr pc::Nanos kFrame = pc::kFrameNanos;

// A blank standard screen: (20h, 07h) everywhere, the standard colours, the
// cursor hidden unless a test shows it.
pc::Screen BlankScreen() {
  pc::Screen s;
  const auto dac = pc::StandardDac();
  // A colour goes through two tables: the attribute palette gives a DAC index, and the entry there
  // becomes an RGB value. Colour 6 goes to DAC 14h and comes out as (170, 85, 0).
  for (std::size_t i = 0; i < 16; ++i) s.colours[i] = pc::RgbOf(dac[pc::kAttributePalette[i]]);
  for (int cell = 0; cell < pc::kColumns * pc::kLines; ++cell) {
    // Text memory interleaves the two bytes of a cell, the character at the even offset and its
    // attribute right after it.
    s.text[static_cast<std::size_t>(cell) * 2] = 0x20;
    s.text[static_cast<std::size_t>(cell) * 2 + 1] = 0x07;
  }
  s.cursorVisible = false;
  return s;
}

// Columns and lines count from 1, as CellOffset takes them. Nothing is checked here, so a caller
// must stay within 80 columns and 25 lines.
void Put(pc::Screen& s, int column, int line, std::uint8_t code, std::uint8_t attribute) {
  s.text[static_cast<std::size_t>(pc::CellOffset(column, line))] = code;
  s.text[static_cast<std::size_t>(pc::CellOffset(column, line)) + 1] = attribute;
}

// Checks the alpha byte on the way, so a test that reads colours through here also proves those
// pixels opaque. It has to be EXPECT, because a fatal ASSERT cannot stand in a function that
// returns a value.
pc::Rgb PixelAt(const vga::Image& image, int x, int y) {
  const std::uint8_t* p = image.Pixel(x, y);
  EXPECT_EQ(p[3], 255) << x << "," << y;
  return {p[0], p[1], p[2]};
}

// A cell's 16 rows of 9 dots: '#' foreground, '.' background, anything else
// a colour that is neither.
std::vector<std::string> CellArt(const vga::Image& image, int column, int line, pc::Rgb fg, pc::Rgb bg) {
  std::vector<std::string> art;
  for (int row = 0; row < vga::kCellHeight; ++row) {
    std::string dots;
    for (int dot = 0; dot < vga::kCellWidth; ++dot) {
      // Cells count from 1 and pixels from 0: cell (40, 12) begins at x = 39 * 9 = 351 and y = 11
      // * 16 = 176.
      pc::Rgb c = PixelAt(image, (column - 1) * 9 + dot, (line - 1) * 16 + row);
      // The foreground is compared first, so the two colours passed in must differ, or a blank
      // cell would read as solid '#'.
      dots += c == fg ? '#' : c == bg ? '.' : '?';
    }
    art.push_back(dots);
  }
  return art;
}

// Sets rows from..to, both included, to one pattern and the rest to the other. With from > to, as
// in (0, -1), the whole cell is the other pattern; with 0..15 the other one never shows, so it may
// be left empty.
std::vector<std::string> Repeat(const std::string& row, int from, int to, const std::string& other) {
  std::vector<std::string> art(16, other);
  for (int r = from; r <= to; ++r) art[static_cast<std::size_t>(r)] = row;
  return art;
}

// The expected cells are complete, 16 rows of 9 dots, so a stray dot fails as surely as a missing
// one. DBh, DFh, DCh and C4h carry their eighth dot into the ninth column, while B0h sets the
// eighth and leaves the ninth as background.
TEST(ScanOut, GlyphsOfTheIbmFontWithTheNinthDot) {
  struct Case {
    std::uint8_t code;
    const char* what;
    std::vector<std::string> art;
  } cases[] = {
      {0xDB, "full block reaches across the gap", Repeat("#########", 0, 15, "")},
      {0xDF, "upper half block is rows 0-6", Repeat("#########", 0, 6, ".........")},
      {0xDC, "lower half block is rows 7-15", Repeat("#########", 7, 15, ".........")},
      {0xC4, "horizontal line joins its neighbours", Repeat("#########", 7, 7, ".........")},
      {0xB3, "vertical line", Repeat("...##....", 0, 15, "")},
      {0xB0, "light shade: its eighth dot is not repeated",
       {"...#...#.", ".#...#...", "...#...#.", ".#...#...", "...#...#.", ".#...#...", "...#...#.", ".#...#...",
        "...#...#.", ".#...#...", "...#...#.", ".#...#...", "...#...#.", ".#...#...", "...#...#.", ".#...#..."}},
      {'A', "a letter",
       {".........", ".........", "...#.....", "..###....", ".##.##...", "##...##..", "##...##..", "#######..",
        "##...##..", "##...##..", "##...##..", "##...##..", ".........", ".........", ".........", "........."}},
      {0x20, "space", Repeat("", 0, -1, ".........")},
      {0x00, "code 0 is blank", Repeat("", 0, -1, ".........")},
  };
  for (const Case& c : cases) {
    pc::Screen s = BlankScreen();
    // Attribute 1Eh holds the foreground in its low four bits (14) and the background above them
    // (1), which are the two colours CellArt is given below.
    Put(s, 40, 12, c.code, 0x1E);
    vga::Image image;
    vga::Rasterize(s, image);
    EXPECT_EQ(CellArt(image, 40, 12, s.colours[14], s.colours[1]), c.art) << c.what;
  }
}

TEST(ScanOut, TheNinthDotRepeatsOnlyForC0ToDF) {
  // Every code whose eighth dot is set somewhere: the ninth follows it for
  // C0h-DFh and stays background for all the others.
  for (int code = 0; code < 256; ++code) {
    pc::Screen s = BlankScreen();
    Put(s, 1, 1, static_cast<std::uint8_t>(code), 0x0F);
    vga::Image image;
    vga::Rasterize(s, image);
    for (int row = 0; row < 16; ++row) {
      // In cell (1, 1) the eighth and ninth dots are at x = 7 and x = 8. With attribute 0Fh a set
      // dot has colour 15.
      const bool eighth = PixelAt(image, 7, row) == s.colours[15];
      const bool ninth = PixelAt(image, 8, row) == s.colours[15];
      // Comparing the two flags for equality tests both directions: C4h on row 7 must light both
      // dots, and B0h on row 0 must light the eighth and leave the ninth dark.
      EXPECT_EQ(ninth, eighth && code >= 0xC0 && code <= 0xDF) << "code " << code << " row " << row;
    }
  }
}

// line * 80 + column runs from 81 to 2080 without gaps, and its low eight bits are the code, so
// each of the 256 codes turns up at least seven times in different places.
TEST(ScanOut, TheSameCodeDrawsTheSameEverywhere) {
  pc::Screen s = BlankScreen();
  for (int line = 1; line <= 25; ++line)
    for (int column = 1; column <= 80; ++column) Put(s, column, line, static_cast<std::uint8_t>(line * 80 + column), 0x4A);
  vga::Image image;
  vga::Rasterize(s, image);
  std::vector<std::vector<std::string>> shapes(256);
  for (int line = 1; line <= 25; ++line)
    for (int column = 1; column <= 80; ++column) {
      auto art = CellArt(image, column, line, s.colours[10], s.colours[4]);
      // A wrong colour drawn alike in each place would pass the comparison of shapes below, so
      // dots that are neither colour are refused first.
      for (const std::string& row : art) ASSERT_EQ(row.find('?'), std::string::npos);
      auto& shape = shapes[static_cast<std::size_t>((line * 80 + column) & 0xFF)];
      // The first cell met with a code sets the shape that later cells with the same code must
      // match.
      if (shape.empty()) shape = art;
      EXPECT_EQ(art, shape) << column << "," << line;
    }
}

TEST(ScanOut, ColoursComeThroughTheAttributePaletteAndTheDac) {
  pc::Screen s = BlankScreen();
  // Half way through a fade: DAC values that are not standard ones.
  const pc::DacEntry half{31, 17, 63}, low{1, 2, 62};
  s.colours[6] = pc::RgbOf(half);
  s.colours[9] = pc::RgbOf(low);
  // Six-bit DAC values fill eight bits by repeating their top two bits at the bottom: 31 gives 31
  // * 4 + 1 = 125, 17 gives 68 + 1 = 69, and 63 gives 252 + 3 = 255, so full intensity reaches
  // 255.
  EXPECT_EQ(s.colours[6], (pc::Rgb{125, 69, 255}));
  EXPECT_EQ(s.colours[9], (pc::Rgb{4, 8, 251}));
  // Attribute 69h is colour 9 on colour 6. The full block shows nothing but foreground and the
  // space nothing but background, so one pixel of each cell is enough.
  Put(s, 2, 2, 0xDB, 0x69);
  Put(s, 3, 2, 0x20, 0x69);
  vga::Image image;
  vga::Rasterize(s, image);
  EXPECT_EQ(PixelAt(image, 9, 16), s.colours[9]);
  EXPECT_EQ(PixelAt(image, 18, 16), s.colours[6]);
  // The standard brown is DAC 14h, not 06h.
  EXPECT_EQ(BlankScreen().colours[6], (pc::Rgb{170, 85, 0}));
}

TEST(ScanOut, BitSevenBlinksSixteenFramesOnSixteenOff) {
  pc::Screen s = BlankScreen();
  Put(s, 5, 5, 'X', 0x9E);  // blinking yellow on blue
  Put(s, 6, 5, 'X', 0xF0);  // blinking black on grey, not on white
  struct Case {
    pc::Nanos at;
    bool shown;
  } cases[] = {{0, true}, {16 * kFrame - 1, true}, {16 * kFrame, false}, {31 * kFrame + kFrame / 2, false},
               {32 * kFrame, true}, {48 * kFrame, false}};
  // Kept across all the cases while the text stays the same, so Draw has to notice the blink from
  // the time alone.
  vga::ScanOut kept;
  for (const Case& c : cases) {
    s.at = c.at;
    EXPECT_EQ(vga::BlinkOn(c.at), c.shown) << c.at;
    vga::Image image;
    vga::Rasterize(s, image);
    kept.Draw(s);
    EXPECT_EQ(kept.image().rgba, image.rgba) << "a kept picture follows the blink at " << c.at;
    const std::string blank(9, '.');
    auto yellow = CellArt(image, 5, 5, s.colours[14], s.colours[1]);
    auto black = CellArt(image, 6, 5, s.colours[0], s.colours[7]);
    // Row 5 is one where 'X' has dots, so whether it is blank tells the phase.
    EXPECT_EQ(yellow[5] != blank, c.shown) << c.at;
    EXPECT_EQ(black[5] != blank, c.shown) << c.at;
    for (int row = 0; row < 16; ++row) {
      // In the off half the character vanishes completely, so each of the 16 rows must be pure
      // background.
      if (!c.shown) {
        EXPECT_EQ(yellow[static_cast<std::size_t>(row)], blank) << c.at;
      }
      // With bit 7 used for blinking, F0h leaves background 7. Had the bit counted as intensity,
      // the background would be colour 15 and read as '?'.
      EXPECT_EQ(black[static_cast<std::size_t>(row)].find('?'), std::string::npos);
    }
  }
}

TEST(ScanOut, CursorScanLinesInBothPhases) {
  struct Case {
    std::uint8_t start, end;
    int from, to;  // from > to: no cursor
  } cases[] = {
      {0x06, 0x07, 6, 7}, {0x00, 0x0F, 0, 15}, {0x0D, 0x0E, 13, 14}, {0x0E, 0x1F, 14, 15},  // end below the cell
      {0x07, 0x06, 1, 0},                                                                  // start after end
      {0x10, 0x1F, 1, 0},                                                                  // start below the cell
      {0x26, 0x07, 1, 0},                                                                  // bit 5: hidden
  };
  for (const Case& c : cases) {
    for (pc::Nanos at : {pc::Nanos{0}, 8 * kFrame - 1, 8 * kFrame, 15 * kFrame, 16 * kFrame, 24 * kFrame + 5}) {
      // The cursor has a period of 16 frames, the first 8 on, half the period of blinking text. 24
      // * kFrame + 5 is in frame 24, and 24 % 16 = 8, so the cursor is off.
      const bool phaseOn = (at / kFrame) % 16 < 8;
      EXPECT_EQ(vga::CursorPhaseOn(at), phaseOn);
      pc::Screen s = BlankScreen();
      // The bottom right cell is the last of the picture, so a cursor whose end is 1Fh has no rows
      // below to run into and must stop at row 15.
      Put(s, 80, 25, 'A', 0x1E);
      s.cursorColumn = 80;
      s.cursorLine = 25;
      s.cursorStart = c.start;
      s.cursorEnd = c.end;
      // Bit 5 of the start byte reaches the drawing as the visible flag: 26h has it set, so that
      // case is hidden although its low bits are a valid start of 6.
      s.cursorVisible = (c.start & 0x20) == 0;
      s.at = at;
      vga::Image image;
      vga::Rasterize(s, image);
      auto art = CellArt(image, 80, 25, s.colours[14], s.colours[1]);
      // The same screen without its cursor supplies the letter's own rows, which must show through
      // wherever the cursor does not cover them.
      pc::Screen without = s;
      without.cursorVisible = false;
      vga::Image plain;
      vga::Rasterize(without, plain);
      auto letter = CellArt(plain, 80, 25, s.colours[14], s.colours[1]);
      for (int row = 0; row < 16; ++row) {
        // The cases with no cursor have from = 1 and to = 0, a range no row is in, so all 16 rows
        // must equal the plain letter.
        const bool cursorRow = phaseOn && row >= c.from && row <= c.to;
        EXPECT_EQ(art[static_cast<std::size_t>(row)], cursorRow ? "#########" : letter[static_cast<std::size_t>(row)])
            << "shape " << int(c.start) << "," << int(c.end) << " at " << at << " row " << row;
      }
    }
  }
}

TEST(ScanOut, ACursorOffTheScreenDrawsNothing) {
  pc::Screen s = BlankScreen();
  s.cursorVisible = true;
  vga::Image reference;
  vga::Rasterize(BlankScreen(), reference);
  for (auto [column, line] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}}) {
    s.cursorColumn = column;
    s.cursorLine = line;
    vga::Image image;
    vga::Rasterize(s, image);
    EXPECT_EQ(image.rgba, reference.rgba) << column << "," << line;
  }
}

TEST(ScanOut, IncrementalDrawMatchesAWholeDraw) {
  // Random changes of every kind the screen has; after each, the kept
  // picture must equal a fresh whole draw, and an unchanged screen must
  // cost nothing.
  std::mt19937 random(9);
  pc::Screen s = BlankScreen();
  s.cursorVisible = true;
  vga::ScanOut scanOut;
  // The first Draw has nothing to compare with and redraws 80 * 25 = 2000 cells.
  EXPECT_EQ(scanOut.Draw(s), 2000);
  EXPECT_EQ(scanOut.Draw(s), 0);
  for (int step = 0; step < 300; ++step) {
    // Palette changes are rare: each one looks at every cell again, which
    // would hide a missed blink or cursor change.
    const unsigned kind = random() % 20;
    if (kind < 8) {
      s.text[random() % s.text.size()] = static_cast<std::uint8_t>(random());
    } else if (kind < 9) {
      s.colours[random() % 16] = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), 9};
    } else if (kind < 14) {
      // Time moves by thirds of a frame, 19/3 frames at most. That is less than the 8 frames of a
      // cursor phase, so no phase is jumped over in one step, and many steps cross no boundary at
      // all.
      s.at += (random() % 20) * kFrame / 3;
    } else if (kind < 17) {
      s.cursorColumn = 1 + static_cast<int>(random() % 80);
      s.cursorLine = 1 + static_cast<int>(random() % 25);
    } else {
      // Values 0 to 17 include starts after the end and scan lines below the 16-row cell, so
      // shapes that draw no cursor come up too.
      s.cursorStart = static_cast<std::uint8_t>(random() % 18);
      s.cursorEnd = static_cast<std::uint8_t>(random() % 18);
      s.cursorVisible = random() % 4 != 0;
    }
    scanOut.Draw(s);
    vga::Image whole;
    vga::Rasterize(s, whole);
    ASSERT_EQ(scanOut.image().rgba, whole.rgba) << "step " << step;
    ASSERT_EQ(scanOut.Draw(s), 0) << "step " << step;
  }
  // One changed cell redraws one cell.
  s.text[pc::CellOffset(7, 7)] ^= 1;
  // Hiding the cursor and drawing once settles what that change costs. The bit flipped back
  // afterwards is then the only difference, which makes a count of exactly 1 possible.
  s.cursorVisible = false;
  scanOut.Draw(s);
  s.text[pc::CellOffset(7, 7)] ^= 1;
  EXPECT_EQ(scanOut.Draw(s), 1);
  // After Invalidate the next Draw redraws all 2000 cells, though the screen is the same.
  scanOut.Invalidate();
  EXPECT_EQ(scanOut.Draw(s), 2000);
}

TEST(ScanOut, RedrawnSpansHoldEveryChangedCell) {
  // After random changes, no pixel outside the spans of the last Draw has
  // changed; the spans of single changes are exactly the cells concerned.
  std::mt19937 random(18);
  pc::Screen s = BlankScreen();
  s.cursorVisible = true;
  vga::ScanOut scanOut;
  scanOut.Draw(s);
  // Spans count columns from 0 and include both ends, so a full line is {0, 79}.
  for (const vga::RedrawnSpan& span : scanOut.redrawn()) EXPECT_EQ(span, (vga::RedrawnSpan{0, 79}));
  for (int step = 0; step < 300; ++step) {
    const unsigned kind = random() % 10;
    if (kind < 5) {
      s.text[random() % s.text.size()] = static_cast<std::uint8_t>(random());
    } else if (kind < 8) {
      s.at += (random() % 20) * kFrame / 3;
    } else {
      s.cursorColumn = 1 + static_cast<int>(random() % 80);
      s.cursorLine = 1 + static_cast<int>(random() % 25);
    }
    // This must be a copy, since Draw updates the kept image in place.
    const vga::Image before = scanOut.image();
    scanOut.Draw(s);
    for (int y = 0; y < vga::kHeight; ++y) {
      const vga::RedrawnSpan& span = scanOut.redrawn()[static_cast<std::size_t>(y / vga::kCellHeight)];
      for (int x = 0; x < vga::kWidth; ++x) {
        const int column = x / vga::kCellWidth;
        // Pixels inside the span are skipped, as a span may also cover cells that did not change.
        // What is tested is that nothing outside it did.
        if (column >= span.first && column <= span.last) continue;
        ASSERT_EQ(PixelAt(scanOut.image(), x, y), PixelAt(before, x, y)) << "step " << step << " at " << x << "," << y;
      }
    }
  }

  struct Case {
    const char* what;
    void (*change)(pc::Screen&);
    int line, first, last;  // the one line with a span, from 1; columns from 0
  };
  const Case cases[] = {
      {"a character typed", [](pc::Screen& t) { Put(t, 12, 5, 'Z', 0x0F); }, 5, 11, 11},
      {"the cursor blinks", [](pc::Screen& t) { t.at += 8 * kFrame; }, 9, 39, 39},
      {"the cursor moves along", [](pc::Screen& t) { t.cursorColumn = 41; }, 9, 39, 40},
      {"a status line", [](pc::Screen& t) { for (int c = 1; c <= 10; ++c) Put(t, c, 23, 'S', 0x08); }, 23, 0, 9},
  };
  for (const Case& c : cases) {
    // A fresh screen and ScanOut for each case, drawn once before the change, so the spans come
    // from that change alone.
    pc::Screen t = BlankScreen();
    t.cursorVisible = true;
    t.cursorColumn = 40;
    t.cursorLine = 9;
    vga::ScanOut out;
    out.Draw(t);
    c.change(t);
    EXPECT_GT(out.Draw(t), 0) << c.what;
    for (int line = 1; line <= pc::kLines; ++line) {
      const vga::RedrawnSpan& span = out.redrawn()[static_cast<std::size_t>(line - 1)];
      if (line == c.line) {
        // A moved cursor needs its old cell restored as well as its new one drawn: from column 40
        // to 41 the span is 39 to 40, counted from 0.
        EXPECT_EQ(span, (vga::RedrawnSpan{c.first, c.last})) << c.what;
      } else {
        EXPECT_EQ(span, vga::RedrawnSpan{}) << c.what << ": line " << line;
      }
    }
  }
}

TEST(ScanOut, TheCursorCellAsItsOnPhaseShowsIt) {
  // The cell equals that cell of a whole picture drawn in the on phase,
  // whatever phase the screen is in; no cell where no cursor shows.
  pc::Screen s = BlankScreen();
  Put(s, 12, 7, 'g', 0x1E);
  s.cursorVisible = true;
  s.cursorColumn = 12;
  s.cursorLine = 7;
  for (pc::Nanos at : {pc::Nanos{0}, 8 * kFrame + 5, 100 * kFrame}) {
    s.at = at;
    vga::CursorCell cell;
    ASSERT_TRUE(vga::DrawCursorCell(s, cell)) << at;
    EXPECT_EQ(cell.column, 12);
    EXPECT_EQ(cell.line, 7);
    pc::Screen on = s;
    // Integer division rounds down to the start of the 16-frame cursor period, which is in the on
    // phase: frame 100 becomes 96, and 8 * kFrame + 5 becomes 0. Attribute 1Eh does not blink, so
    // the shift affects nothing but the cursor.
    on.at = at / (16 * kFrame) * (16 * kFrame);
    vga::Image whole;
    vga::Rasterize(on, whole);
    // Compares all four bytes of each pixel, alpha included. Cell (12, 7) begins at x = 11 * 9 and
    // y = 6 * 16 in the whole picture.
    for (int y = 0; y < vga::kCellHeight; ++y)
      for (int x = 0; x < vga::kCellWidth; ++x)
        for (int c = 0; c < 4; ++c)
          ASSERT_EQ(cell.rgba[static_cast<std::size_t>((y * vga::kCellWidth + x) * 4 + c)], whole.Pixel(11 * 9 + x, 6 * 16 + y)[c])
              << at << " at " << x << "," << y;
    // The cursor's scan lines in the foreground colour, the glyph beside.
    EXPECT_NE(cell.rgba, (vga::CursorCell{}.rgba));
  }
  struct Case {
    const char* what;
    void (*change)(pc::Screen&);
  };
  const Case nowhere[] = {
      {"hidden", [](pc::Screen& t) { t.cursorVisible = false; }},
      {"off the screen", [](pc::Screen& t) { t.cursorLine = 26; }},
      {"a start after the end", [](pc::Screen& t) { t.cursorStart = 0x09; t.cursorEnd = 0x03; }},
  };
  for (const Case& c : nowhere) {
    // Each case starts from its own copy of a screen whose cursor was just drawn successfully, so
    // the false result comes from the one change made.
    pc::Screen t = s;
    c.change(t);
    vga::CursorCell cell;
    EXPECT_FALSE(vga::DrawCursorCell(t, cell)) << c.what;
  }
}

}  // namespace
