// Draws the desktop icons from the program's own main menu, at build time:
// the program runs until it first waits for a key in the menu, that screen is
// scanned out as a VGA shows it, and the logo's V with the frame lines woven
// through and under it is cut out, centred on a black square and scaled to
// every icon size.
//
//   vorna_icon_maker DIR SIZE...   writes DIR/SIZExSIZE/apps/vorna-apply.png
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "pc/pc.h"
#include "pc/screen.h"
#include "vga/scanout.h"

namespace {

// The cells of the menu that the icon shows: the V of the logo (columns
// 5-16, lines 1-6) and the frame line under it (line 7).
struct CellBox {
  int firstColumn, lastColumn, firstLine, lastLine;
};
constexpr CellBox kIconCells = {5, 16, 1, 7};

// The side of the square the cells are centred on, in VGA dots: a power of
// two, so that most icon sizes are whole multiples or fractions of it.
constexpr int kSquare = 128;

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

// A square RGB picture, three bytes a pixel, row after row.
struct Square {
  int side = 0;
  std::vector<std::uint8_t> rgb;
};

Square CutOut(const vga::Image& screen) {
  const int x0 = (kIconCells.firstColumn - 1) * vga::kCellWidth;
  const int y0 = (kIconCells.firstLine - 1) * vga::kCellHeight;
  const int width = (kIconCells.lastColumn - kIconCells.firstColumn + 1) * vga::kCellWidth;
  const int height = (kIconCells.lastLine - kIconCells.firstLine + 1) * vga::kCellHeight;
  const int left = (kSquare - width) / 2, top = (kSquare - height) / 2;
  Square square{kSquare, std::vector<std::uint8_t>(kSquare * kSquare * 3, 0)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* from = screen.Pixel(x0 + x, y0 + y);
      std::uint8_t* to = &square.rgb[static_cast<std::size_t>((top + y) * kSquare + left + x) * 3];
      std::copy(from, from + 3, to);
    }
  }
  return square;
}

// Scales by area: each new pixel is the mean of the source pixels it covers,
// weighted by how much of each it covers; growing, each pixel is repeated, so
// the dots stay sharp.
Square Scaled(const Square& source, int side) {
  Square out{side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 3)};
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

bool WritePng(const std::filesystem::path& path, const Square& square) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(square.side);
  image.height = static_cast<png_uint_32>(square.side);
  image.format = PNG_FORMAT_RGB;
  const bool written = png_image_write_to_file(&image, path.c_str(), 0, square.rgb.data(), 0, nullptr) != 0;
  if (!written) std::cerr << "vorna_icon_maker: " << path.string() << ": " << image.message << "\n";
  png_image_free(&image);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) {
    const int side = std::atoi(argv[i]);
    if (side < 1 || side > 1024) {
      std::cerr << "vorna_icon_maker: bad icon size '" << argv[i] << "'\n";
      return 2;
    }
    sizes.push_back(side);
  }
  if (sizes.empty()) {
    std::cerr << "usage: vorna_icon_maker DIR SIZE...\n";
    return 2;
  }
  MenuCamera camera;
  pc::Machine machine(camera);
  RunProgram(machine);
  if (!camera.menu) {
    std::cerr << "vorna_icon_maker: the program ended before its menu waited for a key\n";
    return 1;
  }
  vga::Image screen;
  vga::Rasterize(*camera.menu, screen);
  const Square square = CutOut(screen);
  for (int side : sizes) {
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / size / "apps";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
      std::cerr << "vorna_icon_maker: " << dir.string() << ": " << error.message() << "\n";
      return 1;
    }
    if (!WritePng(dir / "vorna-apply.png", Scaled(square, side))) return 1;
  }
  return 0;
}
