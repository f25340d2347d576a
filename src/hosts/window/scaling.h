// The picture scaled on the CPU into the window's own pixels, as a graphics
// card scales it: enlarged by whole dots (nearest neighbour) to the sharp
// size of layout.h, then smoothly (bilinear, sampled at the centre of each
// window pixel) to the size shown. Any rectangle of the shown picture can be
// made alone, and the enlarged copy is never held: a changed cell costs its
// own few window pixels however large the window is.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "hosts/window/layout.h"
#include "vga/scanout.h"

namespace window {

// One window pixel along an axis: the two picture dots it blends and the
// weight of the second, 0-255 (0: the first alone).
struct Tap {
  std::uint16_t first = 0, second = 0;
  std::uint16_t weight = 0;
  bool operator==(const Tap&) const = default;
};

// How the picture maps onto `shown` window pixels: a tap for each column
// and each row of them.
struct Scaling {
  Size shown;
  std::vector<Tap> columns, rows;
};
Scaling ScalingFor(Size shown);

// A half-open range [from, to) along one axis.
struct Span {
  int from = 0, to = 0;
  bool operator==(const Span&) const = default;
};
// The window pixels along an axis (of the shown picture) whose taps read any
// of the dots `dots`; empty when none do.
Span Reach(const std::vector<Tap>& taps, Span dots);
// The rectangle of window pixels (of the shown picture) that read any of
// the picture's dots `dots`: where a change to them shows. Empty (no width
// or no height) when none do.
Rect Reach(const Scaling& scaling, const Rect& dots);

// Where a 32-bit window pixel keeps its colours.
struct PixelLayout {
  int redShift = 16, greenShift = 8, blueShift = 0;
  std::uint32_t opaque = 0;  // bits always set, such as an alpha channel
};

// Writes the window pixels of `area` (in the shown picture's coordinates,
// within scaling.shown) of `picture` scaled by `scaling` into `pixels`, which
// is where the area's top left pixel goes, `pitch` bytes a row.
// The rectangles of dots that the cells of `spans` cover: lines next to
// each other whose spans meet are one rectangle.
std::vector<Rect> ChangedRects(const std::array<vga::RedrawnSpan, pc::kLines>& spans);

void ScaleArea(const vga::Image& picture, const Scaling& scaling, Rect area, const PixelLayout& layout,
               std::uint8_t* pixels, int pitch);

}  // namespace window
