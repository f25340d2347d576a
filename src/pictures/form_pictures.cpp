#include "pictures/logo.h"
#include "pictures/picture_source.h"
#include "pictures/pictures.h"

namespace {

using namespace pictures;

// Each label is "[φ]", a blank and the label text, from column 2 or 40; its
// answer starts two columns after the text, so the text must end exactly
// there. The answer cells themselves stay blank.
constexpr std::array<std::string_view, 25> FormGlyphs(std::array<std::string_view, 25> rows) {
  rows[22] = kFrameGlyphs;
  return WithBlock(rows, 1, kHeadingGlyphs);
}

constexpr std::array<std::string_view, 25> FormInks(std::array<std::string_view, 25> rows) {
  rows[22] = kFrameInks;
  return WithBlock(rows, 1, kHeadingInks);
}

constexpr auto kVgaArtistGlyphs = FormGlyphs({
    "",
    "", "", "", "", "", "", "", "",
    "",
    " [φ] Your handle:",
    " [φ] Ya age:",
    "",
    " [φ] Ya hometown:",
    " [φ] How can we reach you (E-mail, voice etc..):",
    "",
    " [φ] Current affils:",
    " [φ] Past affils:",
    "",
    " [φ] How long have you been drawing vga's:",
    " [φ] Which program do you use:",
    "", "", "", "",
});

constexpr auto kVgaArtistInks = FormInks({
    "",
    "", "", "", "", "", "", "", "",
    "",
    " dpd mmmmmmmmmmmm",
    " dpd mmmmmmm",
    "",
    " dpd mmmmmmmmmmmm",
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
    "",
    " dpd mmmmmmmmmmmmmmm",
    " dpd mmmmmmmmmmmm",
    "",
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmm",
    "", "", "", "",
});

constexpr auto kCoderGlyphs = FormGlyphs({
    "",
    "", "", "", "", "", "", "", "",
    "",
    " [φ] Your handle:",
    " [φ] Ya age:",
    "",
    " [φ] Ya hometown:",
    " [φ] How can we reach you (E-mail, voice etc..):",
    "",
    " [φ] Current affils:",
    " [φ] Past affils:",
    "",
    " [φ] How long have you coded stuff:",
    " [φ] In what programm do you code:",
    "", "", "", "",
});

constexpr auto kCoderInks = FormInks({
    "",
    "", "", "", "", "", "", "", "",
    "",
    " dpd mmmmmmmmmmmm",
    " dpd mmmmmmm",
    "",
    " dpd mmmmmmmmmmmm",
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
    "",
    " dpd mmmmmmmmmmmmmmm",
    " dpd mmmmmmmmmmmm",
    "",
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
    "", "", "", "",
});

constexpr auto kDistGlyphs = FormGlyphs({
    "",
    "", "", "", "", "", "", "", "",
    "",
    " [φ] Your handle:",
    " [φ] Ya age:",
    "",
    " [φ] Ya hometown:",
    " [φ] How can we reach you (E-mail, voice etc..):",
    "",
    " [φ] Board name:                       [φ] BBS system:",
    " [φ] Phone number(s):",
    "",
    " [φ] Most Important affils:",
    " [φ] How many users to you have:       [φ] Number of calls / day:",
    " [φ] How long have the board been up:",
    "", "", "",
});

constexpr auto kDistInks = FormInks({
    "",
    "", "", "", "", "", "", "", "",
    "",
    " dpd mmmmmmmmmmmm",
    " dpd mmmmmmm",
    "",
    " dpd mmmmmmmmmmmm",
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
    "",
    " dpd mmmmmmmmmmm                       dpd mmmmmmmmmmm",
    " dpd mmmmmmmmmmmmmmmm",
    "",
    " dpd mmmmmmmmmmmmmmmmmmmmmm",
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmmmm       dpd mmmmmmmmmmmmmmmmmmmmmm",
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
    "", "", "",
});

}  // namespace

constinit const std::array<std::uint8_t, 25 * 160> VgaArtistPicture =
    BuildPicture<25>(kVgaArtistGlyphs, kVgaArtistInks, kLegend);
constinit const std::array<std::uint8_t, 25 * 160> CoderPicture = BuildPicture<25>(kCoderGlyphs, kCoderInks, kLegend);
constinit const std::array<std::uint8_t, 25 * 160> DistPicture = BuildPicture<25>(kDistGlyphs, kDistInks, kLegend);
