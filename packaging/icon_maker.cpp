// Draws the desktop icons from the program's own main menu, at build time:
// the program runs until it first waits for a key in the menu, that screen is
// scanned out as a VGA shows it, and the logo's V with the frame lines woven
// through and under it is cut out, centred on a black square and scaled to
// every icon size.
//
//   vorna_icon_maker DIR SIZE...   writes DIR/SIZExSIZE/apps/vorna-apply.png
//   vorna_icon_maker --maskable DIR SIZE...
//                                  writes DIR/vorna-apply-SIZE.png, the cells
//                                  inside the middle that any launcher's
//                                  shape leaves (a web app's "maskable" icon)
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "hosts/icon/icon.h"
#include "vga/scanout.h"

namespace {

bool WritePng(const std::filesystem::path& path, const hosts::IconPicture& square) {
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
  const bool maskable = argc > 1 && std::string(argv[1]) == "--maskable";
  if (maskable) {
    --argc;
    ++argv;
  }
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
    std::cerr << "usage: vorna_icon_maker [--maskable] DIR SIZE...\n";
    return 2;
  }
  const std::optional<hosts::IconPicture> icon =
      hosts::ProgramIcon(maskable ? hosts::kMaskableIconSide : hosts::kIconSide);
  if (!icon) {
    std::cerr << "vorna_icon_maker: the program ended before its menu waited for a key\n";
    return 1;
  }
  const hosts::IconPicture& square = *icon;
  for (int side : sizes) {
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    const std::filesystem::path dir = maskable ? std::filesystem::path(argv[1]) : std::filesystem::path(argv[1]) / size / "apps";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
      std::cerr << "vorna_icon_maker: " << dir.string() << ": " << error.message() << "\n";
      return 1;
    }
    const std::string name = maskable ? "vorna-apply-" + std::to_string(side) + ".png" : "vorna-apply.png";
    if (!WritePng(dir / name, hosts::ScaledIcon(square, side))) return 1;
  }
  return 0;
}
