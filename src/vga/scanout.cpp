#include "vga/scanout.h"

#include <algorithm>
#include <cstring>

#include "vga/font_data.h"

namespace vga {

namespace {

constexpr int kCells = pc::kColumns * pc::kLines;

std::uint64_t FrameOf(pc::Nanos at) { return at / pc::kFrameNanos; }

// One pixel as the four bytes R, G, B, A in memory, whatever the byte order.
std::uint32_t Pack(pc::Rgb c) {
  const std::uint8_t bytes[4] = {c.red, c.green, c.blue, 255};
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// For each glyph row byte, the eight dots as all-ones (foreground) or zero
// masks, leftmost dot first: a row is then bg ^ ((fg ^ bg) & mask), no branches.
struct DotMasks {
  std::uint32_t mask[256][8];
  constexpr DotMasks() : mask{} {
    for (int bits = 0; bits < 256; ++bits)
      for (int dot = 0; dot < 8; ++dot) mask[bits][dot] = (bits & (0x80 >> dot)) ? 0xFFFFFFFFu : 0u;
  }
};
constexpr DotMasks kDotMasks;

// The line-drawing and block characters reach into the gap between cells:
// their ninth dot repeats the eighth.
constexpr bool NinthDotRepeats(std::uint8_t code) { return code >= 0xC0 && code <= 0xDF; }

struct CursorSpan {
  int cell = -1;  // none
  std::uint8_t from = 0xFF, to = 0;
};

// The cursor as the CRT controller draws it: scan lines CH to CL of the
// cell, CL beyond the cell's last line stopping there; a start after the end
// (or below the cell) shows nothing, as on a VGA.
CursorSpan CursorOf(const pc::Screen& screen) {
  CursorSpan span;
  if (!screen.cursorVisible || !CursorPhaseOn(screen.at)) return span;
  if (screen.cursorColumn < 1 || screen.cursorColumn > pc::kColumns || screen.cursorLine < 1 ||
      screen.cursorLine > pc::kLines)
    return span;
  const int from = screen.cursorStart & 0x1F;
  const int to = std::min(screen.cursorEnd & 0x1F, kCellHeight - 1);
  if (from > to) return span;
  span.cell = (screen.cursorLine - 1) * pc::kColumns + (screen.cursorColumn - 1);
  span.from = static_cast<std::uint8_t>(from);
  span.to = static_cast<std::uint8_t>(to);
  return span;
}

}  // namespace

bool BlinkOn(pc::Nanos at) { return FrameOf(at) % 32 < 16; }
bool CursorPhaseOn(pc::Nanos at) { return FrameOf(at) % 16 < 8; }

bool ChangesWithTime(const pc::Screen& screen) {
  if (screen.cursorVisible && screen.cursorColumn >= 1 && screen.cursorColumn <= pc::kColumns &&
      screen.cursorLine >= 1 && screen.cursorLine <= pc::kLines)
    return true;
  for (std::size_t i = 1; i < screen.text.size(); i += 2)
    if (screen.text[i] & 0x80) return true;
  return false;
}

pc::Nanos NextPhaseTurn(pc::Nanos at) {
  constexpr pc::Nanos kPhase = 8 * pc::kFrameNanos;
  return (at / kPhase + 1) * kPhase;
}

namespace detail {

namespace {

CellLook LookOf(const pc::Screen& screen, int cell, bool blinkOn, const CursorSpan& cursor) {
  const std::uint8_t code = screen.text[static_cast<std::size_t>(cell) * 2];
  const std::uint8_t attribute = screen.text[static_cast<std::size_t>(cell) * 2 + 1];
  CellLook look;
  // Bit 7 selects blinking, so only eight background colours remain; in the
  // off phase the cell shows its background alone (code 0 is blank).
  look.glyph = (attribute & 0x80) && !blinkOn ? 0 : code;
  look.foreground = screen.colours[attribute & 0x0F];
  look.background = screen.colours[(attribute >> 4) & 0x07];
  if (cell == cursor.cell) {
    look.cursorFrom = cursor.from;
    look.cursorTo = cursor.to;
  }
  return look;
}

// The cell's 16 rows of 9 dots from `top`, a row `stride` bytes after the
// one above.
void DrawCellAt(std::uint8_t* top, std::size_t stride, const CellLook& look) {
  const std::array<std::uint8_t, 16>& glyph = kFont[look.glyph];
  const bool ninth = NinthDotRepeats(look.glyph);
  const std::uint32_t fg = Pack(look.foreground), bg = Pack(look.background), diff = fg ^ bg;
  for (int row = 0; row < kCellHeight; ++row) {
    std::uint32_t dots[kCellWidth];
    if (row >= look.cursorFrom && row <= look.cursorTo) {
      for (std::uint32_t& d : dots) d = fg;
    } else {
      const std::uint8_t bits = glyph[static_cast<std::size_t>(row)];
      const std::uint32_t* mask = kDotMasks.mask[bits];
      for (int dot = 0; dot < 8; ++dot) dots[dot] = bg ^ (diff & mask[dot]);
      dots[8] = ninth && (bits & 1) ? fg : bg;
    }
    std::memcpy(top + static_cast<std::size_t>(row) * stride, dots, sizeof dots);
  }
}

void DrawCell(Image& image, int cell, const CellLook& look) {
  DrawCellAt(image.Pixel((cell % pc::kColumns) * kCellWidth, (cell / pc::kColumns) * kCellHeight), kWidth * 4, look);
}

}  // namespace

}  // namespace detail

void Rasterize(const pc::Screen& screen, Image& image) {
  const bool blinkOn = BlinkOn(screen.at);
  const CursorSpan cursor = CursorOf(screen);
  for (int cell = 0; cell < kCells; ++cell) detail::DrawCell(image, cell, detail::LookOf(screen, cell, blinkOn, cursor));
}

bool DrawCursorCell(const pc::Screen& screen, CursorCell& cell) {
  // The same screen at the start of a cursor period, when the cursor shows.
  pc::Screen on = screen;
  constexpr pc::Nanos kPeriod = 16 * pc::kFrameNanos;
  on.at = screen.at / kPeriod * kPeriod;
  const CursorSpan cursor = CursorOf(on);
  if (cursor.cell < 0) return false;
  cell.column = cursor.cell % pc::kColumns + 1;
  cell.line = cursor.cell / pc::kColumns + 1;
  detail::DrawCellAt(cell.rgba.data(), kCellWidth * 4, detail::LookOf(on, cursor.cell, BlinkOn(on.at), cursor));
  return true;
}

ScanOut::ScanOut() = default;

void ScanOut::Invalidate() { valid_ = false; }

int ScanOut::Draw(const pc::Screen& screen) {
  const bool blinkOn = BlinkOn(screen.at);
  const CursorSpan cursor = CursorOf(screen);
  int redrawn = 0;
  redrawn_.fill({});
  auto check = [&](int cell) {
    const detail::CellLook look = detail::LookOf(screen, cell, blinkOn, cursor);
    detail::CellLook& drawn = drawn_[static_cast<std::size_t>(cell)];
    if (valid_ && look == drawn) return;
    detail::DrawCell(image_, cell, look);
    drawn = look;
    ++redrawn;
    RedrawnSpan& span = redrawn_[static_cast<std::size_t>(cell / pc::kColumns)];
    span.first = std::min(span.first, cell % pc::kColumns);
    span.last = std::max(span.last, cell % pc::kColumns);
  };
  if (!valid_ || screen.colours != colours_) {
    // A palette change can touch any cell; the looks still spare the ones
    // whose colours stayed the same.
    for (int cell = 0; cell < kCells; ++cell) check(cell);
  } else {
    // Text memory eight bytes (four cells) at a time: mostly equal.
    for (int offset = 0; offset < pc::kTextBytes; offset += 8) {
      std::uint64_t now, before;
      std::memcpy(&now, &screen.text[static_cast<std::size_t>(offset)], 8);
      std::memcpy(&before, &text_[static_cast<std::size_t>(offset)], 8);
      if (now == before) continue;
      for (int cell = offset / 2; cell < offset / 2 + 4; ++cell) check(cell);
    }
    if (blinkOn != blinkOn_) {
      for (int cell = 0; cell < kCells; ++cell)
        if (screen.text[static_cast<std::size_t>(cell) * 2 + 1] & 0x80) check(cell);
    }
    if (cursorCell_ >= 0) check(cursorCell_);
    if (cursor.cell >= 0) check(cursor.cell);
  }
  text_ = screen.text;
  colours_ = screen.colours;
  blinkOn_ = blinkOn;
  cursorCell_ = cursor.cell;
  valid_ = true;
  return redrawn;
}

}  // namespace vga
