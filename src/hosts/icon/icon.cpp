#include "hosts/icon/icon.h"

#include <algorithm>
#include <array>

#include "app/program.h"
#include "pc/pc.h"

namespace hosts {

namespace {

// The cells of the menu that the icon shows: the V of the logo (columns
// 5-16, lines 1-6) and the frame line under it (line 7).
struct CellBox {
  int firstColumn, lastColumn, firstLine, lastLine;
};
constexpr CellBox kIconCells = {5, 16, 1, 7};

// Takes the screen the first time the program waits for a key (the menu,
// after the opening) and then ends the run as a hung-up terminal would.
class MenuCamera : public pc::Host {
 public:
  void Present(pc::Machine&) override {}
  void Idle(pc::Machine&, pc::Nanos) override {}
  bool AwaitKey(pc::Machine& machine) override {
    if (!menu) menu = pc::ScreenOf(machine);
    return false;
  }
  std::optional<pc::Screen> menu;
};

}  // namespace

std::optional<pc::Screen> MenuScreen() {
  MenuCamera camera;
  pc::Machine machine(camera);
  RunProgram(machine);
  return camera.menu;
}

IconPicture CutIcon(const vga::Image& menu, int side) {
  const int x0 = (kIconCells.firstColumn - 1) * vga::kCellWidth;
  const int y0 = (kIconCells.firstLine - 1) * vga::kCellHeight;
  const int width = (kIconCells.lastColumn - kIconCells.firstColumn + 1) * vga::kCellWidth;
  const int height = (kIconCells.lastLine - kIconCells.firstLine + 1) * vga::kCellHeight;
  const int left = (side - width) / 2, top = (side - height) / 2;
  IconPicture square{side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 3, 0)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* from = menu.Pixel(x0 + x, y0 + y);
      std::uint8_t* to = &square.rgb[static_cast<std::size_t>((top + y) * side + left + x) * 3];
      std::copy(from, from + 3, to);
    }
  }
  return square;
}

std::optional<IconPicture> ProgramIcon(int side) {
  const std::optional<pc::Screen> menu = MenuScreen();
  if (!menu) return std::nullopt;
  vga::Image screen;
  vga::Rasterize(*menu, screen);
  return CutIcon(screen, side);
}

IconPicture ScaledIcon(const IconPicture& source, int side) {
  IconPicture out{side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 3)};
  if (side >= source.side) {
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const std::uint8_t* from =
            &source.rgb[static_cast<std::size_t>((y * source.side / side) * source.side + x * source.side / side) * 3];
        std::copy(from, from + 3, &out.rgb[static_cast<std::size_t>(y * side + x) * 3]);
      }
    }
    return out;
  }
  // Source pixel i spans [i * side, (i + 1) * side) and new pixel j spans
  // [j * source.side, (j + 1) * source.side) on a common grid, so the
  // overlaps are whole numbers.
  auto overlap = [&](int i, int j) {
    const int from = std::max(i * side, j * source.side);
    const int to = std::min((i + 1) * side, (j + 1) * source.side);
    return std::max(0, to - from);
  };
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      std::array<long, 3> sum{};
      long weight = 0;
      for (int sy = y * source.side / side; sy < source.side && sy * side < (y + 1) * source.side; ++sy) {
        const int wy = overlap(sy, y);
        for (int sx = x * source.side / side; sx < source.side && sx * side < (x + 1) * source.side; ++sx) {
          const long w = static_cast<long>(wy) * overlap(sx, x);
          const std::uint8_t* p = &source.rgb[static_cast<std::size_t>(sy * source.side + sx) * 3];
          for (int c = 0; c < 3; ++c) sum[static_cast<std::size_t>(c)] += w * p[c];
          weight += w;
        }
      }
      for (int c = 0; c < 3; ++c) {
        out.rgb[static_cast<std::size_t>(y * side + x) * 3 + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>((sum[static_cast<std::size_t>(c)] + weight / 2) / weight);
      }
    }
  }
  return out;
}

}  // namespace hosts
