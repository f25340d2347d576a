// The emulated screen as a Windows console shows it, through the console's
// own cell calls (WriteConsoleOutputW), which every console takes alike:
// Windows 10's and its predecessors', Windows Terminal's (through its
// pseudo-console) and wine's. A console cell has the VGA's own attribute
// layout (foreground bits 0-3, background 4-6, both IRGB), and its colour
// table of sixteen colours is loaded with the DAC's text colours: a change
// of a DAC entry recolours the cells that show it at once, as on the VGA.
// Bit 7 is blink: a blinking character is hidden in the blink's off phase.
#pragma once

#include <windows.h>

#include <array>

#include "pc/screen.h"

namespace win32console {

struct Picture {
  std::array<CHAR_INFO, pc::kColumns * pc::kLines> cells{};
  std::array<COLORREF, 16> colours{};
};

// What `screen` looks like at its time `screen.at`.
Picture PictureOf(const pc::Screen& screen);

// The console cursor's size (percent of a cell, 1-100) for the BIOS shape
// CH-CL of a 16-line cell; 0 when that shape shows no cursor.
DWORD CursorSizeOf(std::uint8_t start, std::uint8_t end);

}  // namespace win32console
