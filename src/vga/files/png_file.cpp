#include <png.h>

#include <cstddef>

#include "vga/files/picture_files.h"

namespace vga {

std::vector<std::uint8_t> PngOf(const Image& image) {
  // The alpha byte is always 255: the file holds red, green and blue alone.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (std::size_t from = 0, to = 0; to < rgb.size(); from += 4, to += 3) {
    rgb[to] = image.rgba[from];
    rgb[to + 1] = image.rgba[from + 1];
    rgb[to + 2] = image.rgba[from + 2];
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = kWidth;
  png.height = kHeight;
  png.format = PNG_FORMAT_RGB;
  // Room for the largest file such a picture can make, so that it is
  // compressed once; the file is then cut to its length.
  png_alloc_size_t length = PNG_IMAGE_PNG_SIZE_MAX(png);
  std::vector<std::uint8_t> out(length);
  const bool written = png_image_write_to_memory(&png, out.data(), &length, 0, rgb.data(), 0, nullptr) != 0;
  png_image_free(&png);
  if (!written) return {};
  out.resize(length);
  return out;
}

}  // namespace vga
