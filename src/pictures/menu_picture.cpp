#include "pictures/logo.h"
#include "pictures/picture_source.h"
#include "pictures/pictures.h"

namespace {

using namespace pictures;

// The item labels are the menu's own 21-character labels, padding included,
// so a label redrawn by the menu bar covers exactly what the picture shows.
constexpr std::array<std::string_view, 25> kGlyphs = WithBlock<25>({
    "",
    "", "", "", "", "", "", "", "",
    "",
    "                     φ Vorna φ Apply φ Generator φ v.1.02 φ",
    "",
    "",
    "                         [φ] Apply as a Vga Artist [φ]",
    "                         [φ] Apply as a Coder      [φ]",
    "                         [φ] Apply as a Dist or HQ [φ]",
    "                         [φ] Quit                  [φ]",
    "", "", "", "", "", "", "", "",
}, 1, kHeadingGlyphs);

constexpr std::array<std::string_view, 25> kInks = WithBlock<25>({
    "",
    "", "", "", "", "", "", "", "",
    "",
    "                     gdddddddgdddddddgdddddddddddgddddddddg",
    "",
    "",
    "                         dmd BBBBBBBBBBBBBBBBBBBBB dmd",
    "                         dmd BBBBBBBBBBBBBBBBBBBBB dmd",
    "                         dmd BBBBBBBBBBBBBBBBBBBBB dmd",
    "                         dmd BBBBBBBBBBBBBBBBBBBBB dmd",
    "", "", "", "", "", "", "", "",
}, 1, kHeadingInks);

}  // namespace

constinit const std::array<std::uint8_t, 25 * 160> MenuPicture = BuildPicture<25>(kGlyphs, kInks, kLegend);
