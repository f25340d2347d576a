#include "hosts/window/scaling.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace window {

namespace {

// The taps of one axis: `shown` window pixels over `source` dots enlarged
// `times` over. Window pixel d samples the enlarged picture at its centre,
// (d + 1/2) * enlarged / shown - 1/2, between two enlarged dots, each of
// which repeats a picture dot; at the edges the nearer dot alone, as a
// texture clamped to its edge is sampled.
std::vector<Tap> AxisTaps(int shown, int source, int times) {
  std::vector<Tap> taps(static_cast<std::size_t>(std::max(shown, 0)));
  const long long enlarged = static_cast<long long>(source) * times;
  const long long scale = 2LL * shown;
  for (int d = 0; d < shown; ++d) {
    // The sample point times 2 * shown, in whole numbers.
    const long long point = (2LL * d + 1) * enlarged - shown;
    long long at = 0, weight = 0;
    if (point > 0) {
      at = point / scale;
      weight = ((point % scale) * 256 + scale / 2) / scale;
    }
    if (weight == 256) at += 1, weight = 0;  // at the next dot, to the nearest 256th
    at = std::min(at, enlarged - 1);
    const long long next = std::min(at + 1, enlarged - 1);
    Tap& tap = taps[static_cast<std::size_t>(d)];
    tap.first = static_cast<std::uint16_t>(at / times);
    tap.second = static_cast<std::uint16_t>(next / times);
    tap.weight = tap.first == tap.second ? 0 : static_cast<std::uint16_t>(weight);
    if (tap.weight == 0) tap.second = tap.first;
  }
  return taps;
}

// One picture row scaled across the window columns [from, to): each colour
// times 256, before the rows are blended.
void WideRow(const vga::Image& picture, const std::vector<Tap>& columns, int row, int from, int to,
             std::uint16_t* out) {
  const std::uint8_t* dots = picture.Pixel(0, row);
  for (int x = from; x < to; ++x, out += 3) {
    const Tap& tap = columns[static_cast<std::size_t>(x)];
    const std::uint8_t* a = dots + tap.first * 4;
    const std::uint8_t* b = dots + tap.second * 4;
    const unsigned keep = 256 - tap.weight;
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint16_t>(a[c] * keep + b[c] * tap.weight);
  }
}

}  // namespace

Scaling ScalingFor(Size shown) {
  const Size sharp = SharpSize(shown, {INT_MAX, INT_MAX});
  Scaling scaling;
  scaling.shown = shown;
  scaling.columns = AxisTaps(shown.width, vga::kWidth, sharp.width / vga::kWidth);
  scaling.rows = AxisTaps(shown.height, vga::kHeight, sharp.height / vga::kHeight);
  return scaling;
}

Span Reach(const std::vector<Tap>& taps, Span dots) {
  // Taps never go back along an axis: the first that reads at or past
  // `from`, and the first whose both dots lie at or past `to`.
  auto begin = std::partition_point(taps.begin(), taps.end(), [&](const Tap& t) { return t.second < dots.from; });
  auto end = std::partition_point(begin, taps.end(), [&](const Tap& t) { return t.first < dots.to; });
  return {static_cast<int>(begin - taps.begin()), static_cast<int>(end - taps.begin())};
}

Rect Reach(const Scaling& scaling, const Rect& dots) {
  const Span across = Reach(scaling.columns, {dots.x, dots.x + dots.width});
  const Span down = Reach(scaling.rows, {dots.y, dots.y + dots.height});
  return {across.from, down.from, across.to - across.from, down.to - down.from};
}

void ScaleArea(const vga::Image& picture, const Scaling& scaling, Rect area, const PixelLayout& layout,
               std::uint8_t* pixels, int pitch) {
  if (area.width <= 0 || area.height <= 0) return;
  const std::size_t wide = static_cast<std::size_t>(area.width) * 3;
  // Two picture rows scaled across, kept while the window rows read them.
  std::vector<std::uint16_t> cache(wide * 2);
  int cached[2] = {-1, -1};
  auto row = [&](int dot) -> const std::uint16_t* {
    for (int i = 0; i < 2; ++i)
      if (cached[i] == dot) return &cache[wide * static_cast<std::size_t>(i)];
    // Rows come in order: the older of the two gives way.
    const int slot = cached[0] < cached[1] ? 0 : 1;
    cached[slot] = dot;
    std::uint16_t* out = &cache[wide * static_cast<std::size_t>(slot)];
    WideRow(picture, scaling.columns, dot, area.x, area.x + area.width, out);
    return out;
  };
  auto pack = [&](unsigned red, unsigned green, unsigned blue) {
    return static_cast<std::uint32_t>(red << layout.redShift | green << layout.greenShift |
                                      blue << layout.blueShift) |
           layout.opaque;
  };
  const std::uint8_t* previous = nullptr;  // the last row made of one picture row alone
  int previousDot = -1;
  for (int y = area.y; y < area.y + area.height; ++y) {
    const Tap& tap = scaling.rows[static_cast<std::size_t>(y)];
    std::uint8_t* line = pixels + static_cast<std::ptrdiff_t>(y - area.y) * pitch;
    if (tap.weight == 0 && tap.first == previousDot) {
      // A window row that repeats a picture row is the same as the last one.
      std::memcpy(line, previous, static_cast<std::size_t>(area.width) * 4);
      continue;
    }
    std::uint32_t* out = reinterpret_cast<std::uint32_t*>(line);
    if (tap.weight == 0) {
      const std::uint16_t* a = row(tap.first);
      for (int x = 0; x < area.width; ++x, a += 3)
        out[x] = pack((a[0] + 128u) >> 8, (a[1] + 128u) >> 8, (a[2] + 128u) >> 8);
      previous = line;
      previousDot = tap.first;
    } else {
      const std::uint16_t* a = row(tap.first);
      const std::uint16_t* b = row(tap.second);
      const unsigned keep = 256 - tap.weight, take = tap.weight;
      for (int x = 0; x < area.width; ++x, a += 3, b += 3)
        out[x] = pack((a[0] * keep + b[0] * take + 32768u) >> 16, (a[1] * keep + b[1] * take + 32768u) >> 16,
                      (a[2] * keep + b[2] * take + 32768u) >> 16);
    }
  }
}

std::vector<Rect> ChangedRects(const std::array<vga::RedrawnSpan, pc::kLines>& spans) {
  std::vector<Rect> rects;
  for (int line = 0; line < pc::kLines; ++line) {
    const vga::RedrawnSpan& span = spans[static_cast<std::size_t>(line)];
    if (span.first > span.last) continue;
    Rect r{span.first * vga::kCellWidth, line * vga::kCellHeight, (span.last - span.first + 1) * vga::kCellWidth,
           vga::kCellHeight};
    if (!rects.empty()) {
      Rect& above = rects.back();
      if (above.y + above.height == r.y && r.x <= above.x + above.width && above.x <= r.x + r.width) {
        const int left = std::min(above.x, r.x), right = std::max(above.x + above.width, r.x + r.width);
        above = {left, above.y, right - left, above.height + r.height};
        continue;
      }
    }
    rects.push_back(r);
  }
  return rects;
}

}  // namespace window
