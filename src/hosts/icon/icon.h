// The program's icon: the logo's V with the frame lines woven through and
// under it, cut from the main menu as a VGA shows it and centred on a black
// square.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pc/screen.h"
#include "vga/scanout.h"

namespace hosts {

// A square RGB picture, three bytes a pixel, row after row.
struct IconPicture {
  int side = 0;
  std::vector<std::uint8_t> rgb;
};

// The side of the square the icon's cells are centred on, in VGA dots: a
// power of two, so that most icon sizes are whole multiples or fractions of it.
inline constexpr int kIconSide = 128;

// The screen of the program's menu the first time it waits for a key (after
// the opening), from a run of its own on the virtual clock alone (a few
// milliseconds); nothing when the program ends before. Runs the program:
// call it when no other run is going on.
std::optional<pc::Screen> MenuScreen();

// A square that a launcher may cut to any shape (a "maskable" icon: its
// circle of 40% of the side is all that surely shows) holds the same cells
// in its middle: their corners lie 78 dots from the centre, inside 102.
inline constexpr int kMaskableIconSide = 2 * kIconSide;

// The icon cut out of `menu` (the menu screen scanned out), centred on a
// black square of `side` dots.
IconPicture CutIcon(const vga::Image& menu, int side = kIconSide);

// The icon as the program's windows and icon files show it: cut from the
// menu screen (MenuScreen, then CutIcon) onto a black square of `side`
// dots; nothing when the program ends before its menu. Runs the program.
std::optional<IconPicture> ProgramIcon(int side = kIconSide);

// `icon` scaled to `side` by area: each new pixel is the mean of the source
// pixels it covers, weighted by how much of each it covers; growing, each
// pixel is repeated, so the dots stay sharp.
IconPicture ScaledIcon(const IconPicture& icon, int side);

}  // namespace hosts
