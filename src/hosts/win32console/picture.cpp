/*
 * Turns an emulated screen into console cells and colours, and a BIOS cursor shape into a
 * percentage, without calling the console itself.
 */
#include "hosts/win32console/picture.h"

#include "pc/cp437.h"
#include "vga/scanout.h"

namespace win32console {

Picture PictureOf(const pc::Screen& screen) {
  Picture picture;
  const bool blinkOn = vga::BlinkOn(screen.at);
  for (int line = 1; line <= pc::kLines; ++line)
    for (int column = 1; column <= pc::kColumns; ++column) {
      const std::uint8_t code = screen.Code(column, line);
      const std::uint8_t attribute = screen.Attribute(column, line);
      CHAR_INFO& cell = picture.cells[static_cast<std::size_t>((line - 1) * pc::kColumns + column - 1)];
      const bool hidden = (attribute & 0x80) && !blinkOn;
      cell.Char.UnicodeChar =
          hidden || code == 0x00 || code == 0xFF ? L' ' : static_cast<wchar_t>(cp437::kGlyph[code]);
      // Bit 7 must go: the console would take it as background intensity, not blink.
      cell.Attributes = attribute & 0x7F;
    }
  for (std::size_t n = 0; n < picture.colours.size(); ++n) {
    const pc::Rgb& c = screen.colours[n];
    picture.colours[n] = RGB(c.red, c.green, c.blue);
  }
  return picture;
}

DWORD CursorSizeOf(std::uint8_t start, std::uint8_t end) {
  const int from = start & 0x1F, to = end & 0x1F;
  if ((start & 0x20) || from > to || from > 15) return 0;
  // An end past 15 is cut to the cell's last line. The percentage rounds up: 13-14 is 2 lines, 215
  // / 16 = 13; 0-15 gives 100.
  const int lines = (to > 15 ? 15 : to) - from + 1;
  return static_cast<DWORD>((lines * 100 + 15) / 16);
}

}  // namespace win32console
