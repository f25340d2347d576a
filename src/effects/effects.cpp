/*
 * Programs the VGA palette, cursor shape and retrace wait, and paints picture cells into text
 * memory. Nothing is kept here between calls; the hardware is reached through pc::Pc(). The three
 * column sweeps find a cell's bytes with CellAt and write through SweepCell, which charges time
 * for it, while RiseFromBottom calls CopyCell directly and is paced by its waits.
 */
#include "effects/effects.h"

#include "pc/pc.h"

namespace {

// Copies one picture cell to one screen cell; lines outside 1-25 and
// columns outside 1-80 are never written, nor is anything past the
// picture's end read.
void CopyCell(PictureBytes picture, std::size_t from, int line, int column) {
  if (line < 1 || line > pc::kLines || column < 1 || column > pc::kColumns) return;
  if (from + 1 >= picture.size()) return;
  int to = pc::CellOffset(column, line);
  pc::Machine& m = pc::Pc();
  m.Poke(to, picture[from]);
  m.Poke(to + 1, picture[from + 1]);
}

// The column sweeps are paced by nothing but the time their writes take.
void SweepCell(PictureBytes picture, std::size_t from, int line, int column) {
  if (line < 1 || line > pc::kLines || column < 1 || column > pc::kColumns) return;
  CopyCell(picture, from, line, column);
  // Charged even when CopyCell found the picture too short; a cell off the screen has already
  // returned and costs nothing.
  pc::Pc().ChargeSweepCells(1);
}

std::size_t CellAt(int row, int column) {
  return static_cast<std::size_t>(pc::CellOffset(column, row + 1));
}

}  // namespace

void SetDacColor(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  pc::Machine& m = pc::Pc();
  m.Out(pc::kPortDacWriteIndex, index);
  m.Out(pc::kPortDacData, red);
  m.Out(pc::kPortDacData, green);
  m.Out(pc::kPortDacData, blue);
}

void GetDacColor(std::uint8_t index, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  pc::Machine& m = pc::Pc();
  m.Out(pc::kPortDacReadIndex, index);
  red = m.In(pc::kPortDacData);
  green = m.In(pc::kPortDacData);
  blue = m.In(pc::kPortDacData);
}

void WaitVerticalRetrace() {
  pc::Machine& m = pc::Pc();
  m.Present();
  // Waits out a retrace already under way; without this, a call made during one would return at
  // once.
  m.PollRetraceWhile(true);
  m.PollRetraceWhile(false);
}

void CursorOff() { pc::Pc().SetCursorShape(0x26, 0x07); }
void CursorOn() { pc::Pc().SetCursorShape(0x05, 0x06); }

void WaitMilliseconds(std::uint16_t ms) {
  // The product needs 32 bits: 100 ms is 100000 microseconds, passed as high word 1 and low word
  // 34464.
  std::uint32_t micros = static_cast<std::uint32_t>(ms) * 1000u;
  pc::Pc().BiosWait(static_cast<std::uint16_t>(micros >> 16), static_cast<std::uint16_t>(micros & 0xFFFF));
}

// The loops below keep the byte counters of the original routines, so that
// out-of-range arguments wrap as they did.

void SlideInFromRight(std::uint8_t firstRow, std::uint8_t width, std::uint8_t lastRow,
                      PictureBytes picture) {
  if (width == 0) return;
  for (std::uint8_t s = 1;; ++s) {
    for (std::uint8_t n = s; n >= 1; --n) {
      if (firstRow <= lastRow) {
        for (std::uint8_t j = firstRow;; ++j) {
          // At s = 3, n runs 3, 2, 1 and picture columns 1, 2, 3 land on screen columns 78, 79,
          // 80.
          SweepCell(picture, CellAt(j - 1, s - n + 1), j - 1, 81 - n);
          if (j == lastRow) break;
        }
      }
    }
    if (s == width) break;
  }
}

void WipeFromLeft(std::uint8_t topRow, std::uint8_t width, std::uint8_t bottomRow,
                  PictureBytes picture) {
  if (width == 0) return;
  for (std::uint8_t s = 1;; ++s) {
    for (std::uint8_t n = s; n >= 1; --n) {
      std::uint8_t first = static_cast<std::uint8_t>(topRow + 1);
      if (first <= bottomRow) {
        for (std::uint8_t j = first;; ++j) {
          SweepCell(picture, CellAt(j - 1, n), j - 1, n);
          if (j == bottomRow) break;
        }
      }
    }
    if (s == width) break;
  }
}

void WipeFromRight(std::uint8_t topRow, std::uint8_t width, std::uint8_t bottomRow,
                   PictureBytes picture) {
  if (width == 0) return;
  for (std::uint8_t s = 1;; ++s) {
    for (std::uint8_t n = s; n >= 1; --n) {
      std::uint8_t first = static_cast<std::uint8_t>(topRow + 2);
      std::uint8_t last = static_cast<std::uint8_t>(bottomRow + 1);
      if (first <= last) {
        for (std::uint8_t j = first;; ++j) {
          SweepCell(picture, CellAt(j - 2, 81 - n), j - 2, 81 - n);
          if (j == last) break;
        }
      }
    }
    if (s == width) break;
  }
}

void RiseFromBottom(std::uint8_t width, std::uint8_t rows, PictureBytes picture) {
  for (int k = 25; k >= 0; --k) {
    WaitMilliseconds(2);
    WaitVerticalRetrace();
    if (k > rows) continue;
    std::size_t read = 0;
    for (int line = k; line <= rows; ++line) {
      for (int column = 1; column <= width; ++column) {
        CopyCell(picture, read, line, column);
        read += 2;
      }
    }
  }
}
