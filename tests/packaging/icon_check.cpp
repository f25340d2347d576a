// Checks one installed icon: a square PNG of the size its folder names that
// shows the logo, not a blank or a screen caught before the menu came.
//
//   icon_check FILE SIZE
// Exit status 0 when it passes; otherwise it says why on standard error.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pc/pc.h"
#include "pc/screen.h"

namespace {

int Fail(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "icon_check: %s: %s\n", file.c_str(), why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: icon_check FILE SIZE\n");
    return 2;
  }
  const std::string file = argv[1];
  const unsigned size = static_cast<unsigned>(std::atoi(argv[2]));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return Fail(file, image.message);
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return Fail(file, image.message);
  if (image.width != size || image.height != size) {
    return Fail(file, "is " + std::to_string(image.width) + " x " + std::to_string(image.height) + ", not " +
                          std::to_string(size) + " x " + std::to_string(size));
  }

  std::set<std::tuple<int, int, int>> colours;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) colours.insert({rgb[i], rgb[i + 1], rgb[i + 2]});
  if (colours.size() < 4) return Fail(file, "has only " + std::to_string(colours.size()) + " colours");
  // From 64 dots up whole VGA dots survive the scaling, so the logo's own
  // colours must be there as the DAC makes them: blue, light blue, light
  // grey, and the black it stands on.
  if (size >= 64) {
    const auto dac = pc::StandardDac();
    const struct {
      int colour;
      const char* name;
    } logo[] = {{0, "black"}, {1, "blue"}, {7, "light grey"}, {9, "light blue"}};
    for (const auto& c : logo) {
      const pc::Rgb want = pc::RgbOf(dac[pc::kAttributePalette[static_cast<std::size_t>(c.colour)]]);
      if (!colours.count({want.red, want.green, want.blue})) return Fail(file, std::string("shows no ") + c.name);
    }
  }
  return 0;
}
