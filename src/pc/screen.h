// A snapshot of what the emulated display shows at one moment: text memory,
// the sixteen text colours as the DAC has them then, the cursor and the
// time. Every host draws from this, whatever it draws on.
#pragma once

#include <array>
#include <cstdint>

#include "pc/pc.h"

namespace pc {

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

// A 6-bit DAC entry as the 8-bit colour a VGA monitor shows: (v * 255 + 31) / 63.
constexpr Rgb RgbOf(const DacEntry& e) {
  auto eight = [](std::uint8_t v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); };
  return {eight(e.red), eight(e.green), eight(e.blue)};
}

struct Screen {
  std::array<std::uint8_t, kTextBytes> text{};
  // Text colour n shows DAC entry kAttributePalette[n].
  std::array<Rgb, 16> colours{};
  int cursorColumn = 1, cursorLine = 1;
  bool cursorVisible = true;
  // The BIOS cursor shape: start and end scan line (CH, CL).
  std::uint8_t cursorStart = 0x06, cursorEnd = 0x07;
  // Virtual time of the snapshot; blink and cursor phases follow it.
  Nanos at = 0;

  std::uint8_t Code(int column, int line) const { return text[static_cast<std::size_t>(CellOffset(column, line))]; }
  std::uint8_t Attribute(int column, int line) const {
    return text[static_cast<std::size_t>(CellOffset(column, line)) + 1];
  }
};

Screen ScreenOf(const Machine& machine);

}  // namespace pc
