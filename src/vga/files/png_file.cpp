#include <png.h>

#include <csetjmp>

#include "vga/files/picture_files.h"

namespace vga {

namespace {

// The caller reports a failed write once, naming the file; libpng's own
// words would only add a second line.
[[noreturn]] void Failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Warned(png_structp, png_const_charp) {}

}  // namespace

bool WritePng(std::FILE* file, const Image& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Failed, Warned);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The alpha byte is always 255: leave it out of the file.
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < kHeight; ++y) png_write_row(png, image.Pixel(0, y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fflush(file) == 0 && !std::ferror(file);
}

}  // namespace vga
