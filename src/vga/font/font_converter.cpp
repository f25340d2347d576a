// Turns the IBM VGA 8 x 16 font, as installed by a font package, into a C++
// header: 256 glyphs of 16 rows in code page 437 order, bit 7 of a row byte
// the leftmost dot. Run at build time, so the glyphs never live in the
// source tree.
//
//   vga_font_converter FONT.ttf OUTPUT.h
//
// The outline font is drawn on an exact 8 x 16 pixel grid; FreeType's
// monochrome rasterizer at 16 pixels gives back the original bitmaps.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "pc/cp437.h"

namespace {

using Glyph = std::array<std::uint8_t, 16>;

int Fail(const std::string& message) {
  std::fprintf(stderr, "vga_font_converter: %s\n", message.c_str());
  return 1;
}

// Codes that show nothing whatever the font has for their code point.
bool Blank(int code) { return code == 0x00 || code == 0x20 || code == 0xFF; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: vga_font_converter FONT.ttf OUTPUT.h");
  const std::string fontPath = argv[1], outputPath = argv[2];
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return Fail("cannot start FreeType");
  FT_Face face;
  if (FT_New_Face(library, fontPath.c_str(), 0, &face) != 0) return Fail("cannot read the font " + fontPath);
  if (FT_Set_Pixel_Sizes(face, 0, 16) != 0) return Fail("the font " + fontPath + " has no 16-pixel size");
  // The cell's top row sits at the ascender, which is whole pixels here.
  const int ascender = static_cast<int>(face->size->metrics.ascender >> 6);

  std::array<Glyph, 256> glyphs{};
  for (int code = 0; code < 256; ++code) {
    if (Blank(code)) continue;
    const char32_t point = cp437::kGlyph[static_cast<std::size_t>(code)];
    const FT_UInt index = FT_Get_Char_Index(face, point);
    if (index == 0) {
      char what[96];
      std::snprintf(what, sizeof what, "the font has no glyph for code %02Xh (U+%04X)", code,
                    static_cast<unsigned>(point));
      return Fail(what);
    }
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_MONOCHROME | FT_LOAD_TARGET_MONO) != 0) {
      return Fail("cannot draw glyph " + std::to_string(code));
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return Fail("FreeType gave a grey bitmap");
    if ((slot->advance.x >> 6) != 8) return Fail("glyph " + std::to_string(code) + " is not 8 dots wide");
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      const int y = ascender - slot->bitmap_top + static_cast<int>(row);
      for (unsigned column = 0; column < bitmap.width; ++column) {
        const int x = slot->bitmap_left + static_cast<int>(column);
        const std::uint8_t byte = bitmap.buffer[static_cast<std::ptrdiff_t>(row) * bitmap.pitch + column / 8];
        if ((byte & (0x80 >> (column % 8))) == 0) continue;
        if (x < 0 || x >= 8 || y < 0 || y >= 16) {
          return Fail("glyph " + std::to_string(code) + " reaches outside its 8 x 16 cell");
        }
        glyphs[static_cast<std::size_t>(code)][static_cast<std::size_t>(y)] |= static_cast<std::uint8_t>(0x80 >> x);
      }
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
  out << "// Generated at build time from " << fontPath << " by vga_font_converter.\n"
      << "// The font: Px437 IBM VGA8, Ultimate Oldschool PC Font Pack by VileR, CC BY-SA 4.0.\n"
      << "#pragma once\n#include <array>\n#include <cstdint>\n\nnamespace vga {\n\n"
      << "inline constexpr std::array<std::array<std::uint8_t, 16>, 256> kFont = {{\n";
  char line[160];
  for (int code = 0; code < 256; ++code) {
    out << "    {{";
    for (int row = 0; row < 16; ++row) {
      std::snprintf(line, sizeof line, "%s0x%02X", row ? ", " : "", glyphs[static_cast<std::size_t>(code)][static_cast<std::size_t>(row)]);
      out << line;
    }
    std::snprintf(line, sizeof line, "}},  // %02Xh U+%04X\n", code,
                  static_cast<unsigned>(cp437::kGlyph[static_cast<std::size_t>(code)]));
    out << line;
  }
  out << "}};\n\n}  // namespace vga\n";
  out.close();
  if (!out) return Fail("cannot write " + outputPath);
  return 0;
}
