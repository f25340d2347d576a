// How the window draws without a display: the picture scaled on the CPU as
// a graphics card scales it (whole dots, then smooth), only what changed,
// and the line that says where the form went.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hosts/window/drawing.h"
#include "hosts/window/ended_line.h"
#include "hosts/window/layout.h"
#include "hosts/window/scaling.h"
#include "vga/scanout.h"

namespace {

using window::Rect;
using window::Size;

// A picture of random dots: every neighbour differs, so any wrong tap shows.
vga::Image RandomPicture(unsigned seed) {
  std::mt19937 random(seed);
  vga::Image image;
  // Each fourth byte is alpha and stays 255; the others take the low eight bits of a random
  // number.
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = i % 4 == 3 ? 255 : random() & 0xFF;
  return image;
}

// A scaled picture in the window's own 32-bit pixels (X's 00RRGGBB).
struct Scaled {
  Size size;
  std::vector<std::uint32_t> pixels;
  // Rows follow each other without padding, so the index is y * width + x. Neither coordinate is
  // checked.
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * size.width + x]; }
};

// Scales the full shown area into a buffer of exactly that size, with width * 4 bytes from one row
// to the next. The empty fourth argument selects the default pixel layout, the 00RRGGBB that
// Channel takes apart.
Scaled ScaleWhole(const vga::Image& picture, const window::Scaling& scaling) {
  Scaled out{scaling.shown, std::vector<std::uint32_t>(static_cast<std::size_t>(scaling.shown.width) *
                                                       scaling.shown.height)};
  window::ScaleArea(picture, scaling, {0, 0, scaling.shown.width, scaling.shown.height}, {},
                    reinterpret_cast<std::uint8_t*>(out.pixels.data()), scaling.shown.width * 4);
  return out;
}

// What a graphics card makes, the long way round: the picture enlarged by
// whole dots into a real copy, then sampled bilinearly at each pixel's
// centre, clamped at the edges.
double Reference(const vga::Image& picture, Size shown, int x, int y, int channel) {
  const Size sharp = window::SharpSize(shown, {1 << 20, 1 << 20});
  // Each axis has its own whole factor, so a picture can be enlarged differently across and down.
  const int timesX = sharp.width / vga::kWidth, timesY = sharp.height / vga::kHeight;
  // Reads a dot of the enlarged picture by dividing its position by the factors, which gives the
  // source dot. The clamp is needed because u0 + 1 and v0 + 1 can step one past the last dot.
  auto dot = [&](int sx, int sy) {
    sx = std::clamp(sx, 0, sharp.width - 1);
    sy = std::clamp(sy, 0, sharp.height - 1);
    return static_cast<double>(picture.Pixel(sx / timesX, sy / timesY)[channel]);
  };
  // Maps the centre of a shown pixel into the enlarged picture. With a sharp width of 1440 and a
  // shown width of 960, x = 0 gives 0.5 * 1.5 - 0.5 = 0.25, three quarters of dot 0 and one
  // quarter of dot 1. The lower limit of 0 keeps the cast to int from rounding a negative position
  // the wrong way.
  const double u = std::max(0.0, (x + 0.5) * sharp.width / shown.width - 0.5);
  const double v = std::max(0.0, (y + 0.5) * sharp.height / shown.height - 0.5);
  const int u0 = static_cast<int>(u), v0 = static_cast<int>(v);
  const double fu = u - u0, fv = v - v0;
  return (dot(u0, v0) * (1 - fu) + dot(u0 + 1, v0) * fu) * (1 - fv) +
         (dot(u0, v0 + 1) * (1 - fu) + dot(u0 + 1, v0 + 1) * fu) * fv;
}

// Channel 0 is red in bits 16 to 23, 1 is green and 2 is blue in the lowest byte: 00112233h gives
// 11h, 22h and 33h.
int Channel(std::uint32_t pixel, int channel) { return static_cast<int>(pixel >> (16 - 8 * channel)) & 0xFF; }

TEST(WindowScaling, WholeMultiplesRepeatEachDotExactly) {
  const vga::Image picture = RandomPicture(1);
  // The last size doubles the width alone, so the two axes must be scaled independently.
  for (Size shown : {Size{720, 400}, Size{1440, 800}, Size{2160, 1200}, Size{1440, 400}}) {
    SCOPED_TRACE(std::to_string(shown.width) + "x" + std::to_string(shown.height));
    const Scaled scaled = ScaleWhole(picture, window::ScalingFor(shown));
    const int timesX = shown.width / vga::kWidth, timesY = shown.height / vga::kHeight;
    // Mismatches are counted and tested once per size, so a broken scaler gives one failure and
    // not one for each pixel.
    int wrong = 0;
    for (int y = 0; y < shown.height; ++y)
      for (int x = 0; x < shown.width; ++x) {
        const std::uint8_t* dot = picture.Pixel(x / timesX, y / timesY);
        const std::uint32_t want = static_cast<std::uint32_t>(dot[0]) << 16 | dot[1] << 8 | dot[2];
        wrong += scaled.At(x, y) != want;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(WindowScaling, OtherSizesAreTheSharpCopySmoothedToTheWindow) {
  const vga::Image picture = RandomPicture(2);
  // 4:3 at the first window size, a full HD screen, a tiny window (smaller
  // than the picture), an odd size.
  for (Size shown : {Size{960, 720}, Size{1440, 1080}, Size{320, 240}, Size{1013, 777}}) {
    SCOPED_TRACE(std::to_string(shown.width) + "x" + std::to_string(shown.height));
    const Scaled scaled = ScaleWhole(picture, window::ScalingFor(shown));
    // Holds the largest difference in any channel of the sampled pixels. The scaler yields whole
    // bytes and the reference an unrounded double, so a small tolerance takes the place of
    // equality.
    double worst = 0;
    for (int y = 0; y < shown.height; y += 3)
      for (int x = 0; x < shown.width; x += 3)
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(Channel(scaled.At(x, y), c) - Reference(picture, shown, x, y, c)));
    // Weights in 256ths.
    EXPECT_LE(worst, 1.5);
  }
}

TEST(WindowScaling, ACellScaledAloneWithItsReachIsWhatScalingAllAgainGives) {
  const vga::Image before = RandomPicture(3);
  for (Size shown : {Size{960, 720}, Size{1440, 800}, Size{1013, 777}, Size{320, 240}}) {
    // Two opposite corners, where the reach meets the picture's edge, a cell in the middle, and a
    // block of three by three cells.
    for (Rect cell : {Rect{0, 0, 9, 16}, Rect{40 * 9, 12 * 16, 9, 16}, Rect{79 * 9, 24 * 16, 9, 16},
                      Rect{9, 16, 27, 48}}) {
      SCOPED_TRACE(std::to_string(shown.width) + "x" + std::to_string(shown.height) + " cell at " +
                   std::to_string(cell.x) + "," + std::to_string(cell.y));
      vga::Image after = before;
      // XOR with a value that is not zero changes the green of each dot in the cell, so a pixel
      // left at its old colour can be told apart.
      for (int y = cell.y; y < cell.y + cell.height; ++y)
        for (int x = cell.x; x < cell.x + cell.width; ++x) after.Pixel(x, y)[1] ^= 0x5A;
      const window::Scaling scaling = window::ScalingFor(shown);
      Scaled patched = ScaleWhole(before, scaling);
      // Reach turns a half-open range of picture dots into the half-open range of window pixels
      // that depend on them, for each axis separately.
      const window::Span columns = window::Reach(scaling.columns, {cell.x, cell.x + cell.width});
      const window::Span rows = window::Reach(scaling.rows, {cell.y, cell.y + cell.height});
      ASSERT_LT(columns.from, columns.to);
      ASSERT_LT(rows.from, rows.to);
      const Rect area{columns.from, rows.from, columns.to - columns.from, rows.to - rows.from};
      // The destination pointer is the area's own first pixel, not the window's, while the row
      // stride passed with it stays that of the full width.
      std::uint32_t* corner = &patched.pixels[static_cast<std::size_t>(area.y) * shown.width + area.x];
      window::ScaleArea(after, scaling, area, {}, reinterpret_cast<std::uint8_t*>(corner), shown.width * 4);
      // Equality over the whole window proves two things: the area was scaled as part of the
      // whole, and no pixel outside it depended on the changed dots.
      EXPECT_TRUE(patched.pixels == ScaleWhole(after, scaling).pixels);
      // The reach is no wider than the cell's own pixels and a neighbour.
      EXPECT_LE(area.width, cell.width * shown.width / vga::kWidth + 3);
      // At a height of 720 a cell gives 16 * 720 / 400 = 28 in whole numbers, so the area may be
      // at most 31 pixels high.
      EXPECT_LE(area.height, cell.height * shown.height / vga::kHeight + 3);
    }
  }
}

TEST(WindowScaling, ColoursGoWhereThePixelLayoutSays) {
  vga::Image picture;
  for (int y = 0; y < vga::kHeight; ++y)
    for (int x = 0; x < vga::kWidth; ++x) std::memcpy(picture.Pixel(x, y), "\x11\x22\x33\xFF", 4);
  // At 720 by 400 a window pixel is exactly one dot, so no smoothing touches the colour.
  const window::Scaling scaling = window::ScalingFor({720, 400});
  std::uint32_t pixel = 0;
  // Memory order R, G, B, A on a little-endian machine, with its alpha set.
  window::ScaleArea(picture, scaling, {5, 5, 1, 1}, {0, 8, 16, 0xFF000000u}, reinterpret_cast<std::uint8_t*>(&pixel),
                    4);
  // The shifts 0, 8 and 16 put red 11h in the lowest byte, green 22h above it and blue 33h next;
  // the last value of the layout fills the top byte with FFh.
  EXPECT_EQ(pixel, 0xFF332211u);
}

TEST(WindowDrawing, ChangedCellsBecomeFewRectanglesOfDots) {
  struct Case {
    const char* name;
    // All three count from 0 and the last column is included: {19, 4, 4} is one cell at x = 4 * 9
    // = 36 and y = 19 * 16 = 304.
    std::vector<std::array<int, 3>> spans;  // line, first, last
    std::vector<Rect> rects;
  };
  std::vector<Rect> whole = {{0, 0, 720, 400}};
  std::vector<std::array<int, 3>> all;
  for (int line = 0; line < pc::kLines; ++line) all.push_back({line, 0, 79});
  const Case cases[] = {
      {"nothing", {}, {}},
      {"the cursor's cell", {{19, 4, 4}}, {{36, 304, 9, 16}}},
      {"a letter typed and the cursor after it", {{5, 20, 21}}, {{180, 80, 18, 16}}},
      {"lines next to each other that meet", {{2, 10, 20}, {3, 15, 30}}, {{90, 32, 189, 32}}},
      {"lines next to each other that do not", {{2, 10, 20}, {3, 40, 50}}, {{90, 32, 99, 16}, {360, 48, 99, 16}}},
      {"lines apart", {{2, 10, 20}, {9, 10, 20}}, {{90, 32, 99, 16}, {90, 144, 99, 16}}},
      {"the whole screen", all, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lines a case does not name keep the default span, which stands for nothing redrawn.
    std::array<vga::RedrawnSpan, pc::kLines> spans{};
    for (const auto& [line, first, last] : c.spans) spans[static_cast<std::size_t>(line)] = {first, last};
    // Neighbouring lines whose columns overlap become one rectangle around both: 10 to 20 and 15
    // to 30 give 21 columns, 189 dots wide and 32 high. Lines that do not overlap stay apart, so
    // the unchanged dots between them are not included.
    EXPECT_EQ(window::ChangedRects(spans), c.rects);
  }
}

TEST(WindowDrawing, TheScanOutSaysWhichCellsItRedrew) {
  pc::Screen screen;
  screen.cursorVisible = false;
  vga::ScanOut scanOut;
  scanOut.Draw(screen);
  for (const vga::RedrawnSpan& span : scanOut.redrawn()) EXPECT_EQ(span, (vga::RedrawnSpan{0, 79}));
  // Each line has a single span, so changes in columns 7 and 60 give 6 to 59, with the unchanged
  // cells between them included.
  screen.text[static_cast<std::size_t>(pc::CellOffset(7, 3))] = 'A';
  screen.text[static_cast<std::size_t>(pc::CellOffset(60, 3))] = 'B';
  scanOut.Draw(screen);
  for (int line = 1; line <= pc::kLines; ++line)
    EXPECT_EQ(scanOut.redrawn()[static_cast<std::size_t>(line - 1)],
              line == 3 ? (vga::RedrawnSpan{6, 59}) : vga::RedrawnSpan{});
  // A Draw that finds no change must also clear the spans of the one before, or the same cells
  // would be reported again.
  scanOut.Draw(screen);
  for (const vga::RedrawnSpan& span : scanOut.redrawn()) EXPECT_EQ(span, vga::RedrawnSpan{});
}

std::string Codes(std::string_view line) {
  const auto codes = window::SavedLineCodes(line);
  std::string text(codes.begin(), codes.end());
  // Drops the padding after the text so that cases can be written without it. If the line is all
  // spaces, the search gives npos, and npos + 1 wraps to 0, which leaves an empty string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(WindowSavedLine, TheLineInCodePage437FittedToEightyColumns) {
  struct Case {
    const char* name;
    std::string line, shown;
  };
  // The words up to the slash are 20 characters, so 60 more fill the line exactly, the longest
  // that needs no shortening.
  const std::string exactly80 = "VORNA.APP saved in /" + std::string(60, 'd');
  // 101 characters long, of which the first 38 and the last 39 stay around three dots: 38 + 3 + 39
  // = 80.
  const std::string long1 = "VORNA.APP saved in /home/someone/applications/" + std::string(40, 'x') + "/2024/vorna-zed";
  const Case cases[] = {
      {"a plain path", "VORNA.APP saved in /home/me", "VORNA.APP saved in /home/me"},
      {"letters code page 437 has", "VORNA.APP saved in /home/J\u00f6rg/Ume\u00e5",
       "VORNA.APP saved in /home/J\x94rg/Ume\x86"},
      {"characters it lacks", "VORNA.APP saved in /tmp/\u65e5\u672c+\u20ac", "VORNA.APP saved in /tmp/??+?"},
      {"not UTF-8", "VORNA.APP saved in /tmp/\xff\xfe", "VORNA.APP saved in /tmp/??"},
      {"eighty columns stay whole", exactly80, exactly80},
      {"a longer one loses its middle", long1, long1.substr(0, 38) + "..." + long1.substr(long1.size() - 39)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A character the code page lacks costs one '?' however many bytes it takes in UTF-8, while
    // each of the two invalid bytes gets a '?' of its own.
    EXPECT_EQ(Codes(c.line), c.shown);
  }
  EXPECT_EQ(Codes(long1).size(), 80u);
}

TEST(WindowSavedLine, GoesOnLine25AloneInLightGreyOnBlack) {
  pc::Screen screen;
  // Fills the screen with a letter and an attribute that the saved line does not use, so any cell
  // touched or missed shows.
  for (std::size_t i = 0; i < screen.text.size(); i += 2) screen.text[i] = 'x', screen.text[i + 1] = 0x1F;
  const pc::Screen shown = window::WithSavedLine(screen, "VORNA.APP saved in /tmp");
  // Stops before the last line: the 24 lines above must keep both their characters and their
  // attributes.
  for (int line = 1; line < pc::kLines; ++line)
    for (int column = 1; column <= pc::kColumns; ++column) {
      ASSERT_EQ(shown.Code(column, line), 'x');
      ASSERT_EQ(shown.Attribute(column, line), 0x1F);
    }
  std::string text;
  for (int column = 1; column <= pc::kColumns; ++column) {
    text += static_cast<char>(shown.Code(column, pc::kLines));
    EXPECT_EQ(shown.Attribute(column, pc::kLines), 0x07);
  }
  // The text takes 23 columns, and the other 57 must be spaces, so nothing of the old line remains
  // behind it.
  EXPECT_EQ(text, "VORNA.APP saved in /tmp" + std::string(80 - 23, ' '));
}

}  // namespace
