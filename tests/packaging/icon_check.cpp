// Checks one installed icon: a square PNG of the size its folder names that
// shows the logo, not a blank or a screen caught before the menu came. Given
// a screenshot of the menu, it also checks that the icon (one of its own
// size, without scaling) is a piece of that screen, cut out whole.
//
//   icon_check FILE SIZE [MENU.png]
// Exit status 0 when it passes; otherwise it says why on standard error.
#include <png.h>

#include <algorithm>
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

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<png_byte> rgb;
  const png_byte* At(unsigned x, unsigned y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// Reads a PNG as 8-bit RGB; an empty message when it could.
std::string Read(const std::string& file, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return image.message;
  image.format = PNG_FORMAT_RGB;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  picture.width = image.width;
  picture.height = image.height;
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return image.message;
  return "";
}

bool Black(const png_byte* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }

// Whether the part of `icon` that is not black border stands somewhere in
// `screen` dot for dot.
bool CutFrom(const Picture& icon, const Picture& screen) {
  unsigned left = icon.width, right = 0, top = icon.height, bottom = 0;
  for (unsigned y = 0; y < icon.height; ++y) {
    for (unsigned x = 0; x < icon.width; ++x) {
      if (Black(icon.At(x, y))) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (left > right || right - left >= screen.width || bottom - top >= screen.height) return false;
  for (unsigned oy = 0; oy + (bottom - top) < screen.height; ++oy) {
    for (unsigned ox = 0; ox + (right - left) < screen.width; ++ox) {
      bool same = true;
      for (unsigned y = top; same && y <= bottom; ++y)
        for (unsigned x = left; same && x <= right; ++x)
          same = std::equal(icon.At(x, y), icon.At(x, y) + 3, screen.At(ox + x - left, oy + y - top));
      if (same) return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: icon_check FILE SIZE [MENU.png]\n");
    return 2;
  }
  const std::string file = argv[1];
  const unsigned size = static_cast<unsigned>(std::atoi(argv[2]));
  Picture icon;
  if (std::string problem = Read(file, icon); !problem.empty()) return Fail(file, problem);
  if (icon.width != size || icon.height != size) {
    return Fail(file, "is " + std::to_string(icon.width) + " x " + std::to_string(icon.height) + ", not " +
                          std::to_string(size) + " x " + std::to_string(size));
  }

  std::set<std::tuple<int, int, int>> colours;
  for (std::size_t i = 0; i + 2 < icon.rgb.size(); i += 3) colours.insert({icon.rgb[i], icon.rgb[i + 1], icon.rgb[i + 2]});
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
  if (argc == 4) {
    Picture screen;
    if (std::string problem = Read(argv[3], screen); !problem.empty()) return Fail(argv[3], problem);
    if (!CutFrom(icon, screen)) return Fail(file, std::string("is not a piece of the screen in ") + argv[3]);
  }
  return 0;
}
