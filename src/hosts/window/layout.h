// Where the 720 x 400 picture goes in a window: its shape (4:3 as a VGA
// monitor stretched it, or square pixels), the window's first size, and the
// integer multiple it is first enlarged to so that scaling stays sharp.
#pragma once

namespace window {

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The size a window opens at on a display whose usable area is `usable`:
// 960 x 720, or with `square` pixels twice 720 x 400, when that fits;
// otherwise the largest size of whole steps (160 x 120, or 720 x 400) that
// fits, and failing even that, the largest of the right shape.
Size FirstWindowSize(Size usable, bool square);

// The largest rectangle of the picture's shape in a window of `window`
// pixels, centred; the rest of the window is black.
Rect PictureRect(Size window, bool square);

// The picture enlarged by whole pixels per axis to at least `shown` (and at
// least 720 x 400): nearest-neighbour up to this size, then smooth scaling
// down to `shown`, keeps the dots sharp at any size. At most `limit` per
// axis, for the renderer's largest texture.
Size SharpSize(Size shown, Size limit);

}  // namespace window
