/*
 * Fits the picture's shape into an area with integer arithmetic. The first window size tries fixed
 * steps, then falls back on the fitting that also places the picture; the sharp size treats each
 * axis alone.
 */
#include "hosts/window/layout.h"

#include <algorithm>

#include "vga/scanout.h"

namespace window {

namespace {

// The picture's shape as width : height.
Size Aspect(bool square) { return square ? Size{vga::kWidth, vga::kHeight} : Size{4, 3}; }

bool Fits(Size size, Size into) { return size.width <= into.width && size.height <= into.height; }

}  // namespace

Size FirstWindowSize(Size usable, bool square) {
  // Whole steps of the picture's shape, largest first.
  const Size step = square ? Size{vga::kWidth, vga::kHeight} : Size{160, 120};
  const int steps = square ? 2 : 6;
  for (int n = steps; n >= 1; --n) {
    Size size{step.width * n, step.height * n};
    if (Fits(size, usable)) return size;
  }
  Rect fit = PictureRect(usable, square);
  // Rounding down can leave a side at 0, so each is held to at least 1.
  return {std::max(fit.width, 1), std::max(fit.height, 1)};
}

Rect PictureRect(Size window, bool square) {
  const Size aspect = Aspect(square);
  // Cross-multiplying finds the limiting side without division: 1000 x 700 at 4:3 gives 3000
  // against 2800, so the height limits, the width becomes 933 and x 33.
  Rect r;
  // Long arithmetic: a window is small, but the products need not be.
  if (static_cast<long long>(window.width) * aspect.height <= static_cast<long long>(window.height) * aspect.width) {
    r.width = window.width;
    r.height = static_cast<int>(static_cast<long long>(window.width) * aspect.height / aspect.width);
  } else {
    r.height = window.height;
    r.width = static_cast<int>(static_cast<long long>(window.height) * aspect.width / aspect.height);
  }
  r.x = (window.width - r.width) / 2;
  r.y = (window.height - r.height) / 2;
  return r;
}

Size SharpSize(Size shown, Size limit) {
  // Rounds up, then backs off to the limit: 1000 over 720 dots gives 2, or 1 under a limit of
  // 1024. It stays at 1 even when `source` alone exceeds the limit.
  auto axis = [](int shownLength, int source, int limitLength) {
    int times = std::max(1, (shownLength + source - 1) / source);
    while (times > 1 && source * times > limitLength) --times;
    return source * times;
  };
  return {axis(shown.width, vga::kWidth, limit.width), axis(shown.height, vga::kHeight, limit.height)};
}

}  // namespace window
