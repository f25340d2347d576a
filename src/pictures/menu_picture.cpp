#include "pictures/picture_source.h"
#include "pictures/pictures.h"

namespace {

using namespace pictures;

// Ink keys: d dark grey brackets, m light magenta glyphs, B light blue items.
constexpr std::array<Ink, 3> kLegend = {{{'d', 0x08}, {'m', 0x0D}, {'B', 0x09}}};

constexpr std::array<std::string_view, 25> kGlyphs = {
    "",
    "", "", "", "", "", "", "", "", "", "", "",
    "",
    "                         [φ] Apply as a Vga Artist [φ]",
    "                         [φ] Apply as a Coder      [φ]",
    "                         [φ] Apply as a Dist or HQ [φ]",
    "                         [φ] Quit                  [φ]",
    "", "", "", "", "", "", "", "",
};

constexpr std::array<std::string_view, 25> kInks = {
    "",
    "", "", "", "", "", "", "", "", "", "", "",
    "",
    "                         dmd BBBBBBBBBBBBBBBBBBBBB dmd",
    "                         dmd BBBBBBBBBBBBBBBBBBBBB dmd",
    "                         dmd BBBBBBBBBBBBBBBBBBBBB dmd",
    "                         dmd BBBBBBBBBBBBBBBBBBBBB dmd",
    "", "", "", "", "", "", "", "",
};

}  // namespace

constexpr auto kMenu = BuildPicture<25>(kGlyphs, kInks, kLegend);
const std::array<std::uint8_t, 25 * 160> MenuPicture = kMenu;
const std::array<std::uint8_t, 21 * 160> ClosingPicture = {};
const std::array<std::uint8_t, 25 * 160> VgaArtistPicture = {};
const std::array<std::uint8_t, 25 * 160> CoderPicture = {};
const std::array<std::uint8_t, 25 * 160> DistPicture = {};
const std::string_view HOME_BOARD_PHONE = "+46-8-555 0173";
