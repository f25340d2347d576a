// How the pictures are written down: two text layers a picture, one string
// a row. The glyph layer holds the characters as they look (UTF-8, each one
// a code-page-437 glyph). The ink layer holds one key a cell, which the
// picture's legend turns into an attribute byte. A space in the ink layer is
// a blank cell (code 0, attribute 07h) and must have a space as its glyph.
// Rows shorter than 80 cells are blank to the right. Mistakes (a glyph with
// no code, an unknown key, a row too long, a glyph on a blank cell, ink
// where the glyph row has ended) stop the build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/cp437.h"

namespace pictures {

inline constexpr std::size_t kRowBytes = 160;

struct Ink {
  char key;
  std::uint8_t attribute;
};

template <std::size_t Rows>
using PictureArray = std::array<std::uint8_t, Rows * kRowBytes>;

// The cp437 codes of one glyph-layer row, code 0 past its end.
constexpr std::array<std::uint8_t, 80> GlyphRow(std::string_view text) {
  std::array<std::uint8_t, 80> codes{};
  std::size_t column = 0;
  while (!text.empty()) {
    if (column == 80) throw "glyph row longer than 80 cells";
    auto glyph = cp437::NextUtf8(text);
    if (!glyph) throw "glyph row is not UTF-8";
    auto code = cp437::CodeOf(*glyph);
    if (!code) throw "glyph without a code-page-437 code";
    codes[column++] = *code;
  }
  return codes;
}

template <std::size_t Rows, std::size_t Inks>
constexpr PictureArray<Rows> BuildPicture(const std::array<std::string_view, Rows>& glyphs,
                                          const std::array<std::string_view, Rows>& inks,
                                          const std::array<Ink, Inks>& legend) {
  PictureArray<Rows> bytes{};
  for (std::size_t row = 0; row < Rows; ++row) {
    std::array<std::uint8_t, 80> codes = GlyphRow(glyphs[row]);
    if (inks[row].size() > 80) throw "ink row longer than 80 cells";
    for (std::size_t column = 0; column < 80; ++column) {
      char key = column < inks[row].size() ? inks[row][column] : ' ';
      std::uint8_t code = codes[column];
      std::uint8_t attribute = 0x07;
      if (key == ' ') {
        if (code != 0 && code != 0x20) throw "glyph on a cell the ink layer leaves blank";
        code = 0;
      } else {
        bool found = false;
        for (const Ink& ink : legend) {
          if (ink.key == key) {
            attribute = ink.attribute;
            found = true;
          }
        }
        if (!found) throw "ink key missing from the legend";
        if (code == 0) throw "ink past the end of the glyph row";
      }
      bytes[row * kRowBytes + column * 2] = code;
      bytes[row * kRowBytes + column * 2 + 1] = attribute;
    }
  }
  return bytes;
}

// Puts the rows of `block` into `layer` from `firstRow` on. Those rows must
// still be empty: a block never hides a row the picture draws itself.
template <std::size_t Rows, std::size_t N>
constexpr std::array<std::string_view, Rows> WithBlock(std::array<std::string_view, Rows> layer, std::size_t firstRow,
                                                       const std::array<std::string_view, N>& block) {
  if (firstRow + N > Rows) throw "block runs past the picture's last row";
  for (std::size_t i = 0; i < N; ++i) {
    if (!layer[firstRow + i].empty()) throw "block over a row the picture draws";
    layer[firstRow + i] = block[i];
  }
  return layer;
}

// A row put together at compile time from other constants, so that a text
// shown on screen and the same text used elsewhere cannot drift apart. Kept
// in a constexpr variable, its View() is a row for the layers.
template <std::size_t Capacity>
struct ComposedRow {
  std::array<char, Capacity> chars{};
  std::size_t size = 0;

  constexpr void Append(std::string_view text) {
    for (char c : text) Append(c, 1);
  }
  constexpr void Append(char c, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (size == Capacity) throw "composed row longer than its room";
      chars[size++] = c;
    }
  }
  constexpr std::string_view View() const { return {chars.data(), size}; }
};

}  // namespace pictures
