// GIF's LZW compression for frames whose pixels may each be written as
// either of two colour table indices: a pixel that the frame before already
// shows may be its own colour or the transparent index, and the encoder
// picks, string by string, whichever makes the longer strings.
#pragma once

#include <cstdint>
#include <vector>

namespace vga::gif {

// The indices that may stand for each pixel, in scan order: `preferred`,
// and `other` (equal to `preferred` where only one will do). Where the two
// readings make strings of the same length, the preferred one is taken.
struct PixelChoices {
  std::vector<std::uint8_t> preferred, other;
};

// The LZW codes of `pixels` for the minimum code size `codeSize` (2 to 8:
// every index is below 1 << codeSize), from the clear code that begins them
// to the end code. The string table is cleared whenever it is full.
std::vector<std::uint16_t> LzwCodes(const PixelChoices& pixels, int codeSize);

// `codes` packed as a GIF image's data (without the sub-block lengths),
// each code as wide as a decoder reads it. Literal codes (the indices below
// the clear code) are first mapped through `indices` when that is not
// empty, which turns the same strings into those of another colour table.
std::vector<std::uint8_t> PackCodes(const std::vector<std::uint16_t>& codes, int codeSize,
                                    const std::vector<std::uint8_t>& indices = {});

}  // namespace vga::gif
