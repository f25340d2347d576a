#include "pictures/logo.h"
#include "pictures/picture_source.h"
#include "pictures/pictures.h"

namespace {

using namespace pictures;

// Each label is "[φ]", a blank and the label text, from column 2 or 40; its
// answer starts two columns after the text, so the text must end exactly
// there. The answer cells themselves stay blank.

// Lines 10-14, the same questions on every form.
constexpr std::array<std::string_view, 5> kPersonalGlyphs = {
    " [φ] Your handle:",
    " [φ] Ya age:",
    "",
    " [φ] Ya hometown:",
    " [φ] How can we reach you (E-mail, voice etc..):",
};
constexpr std::array<std::string_view, 5> kPersonalInks = {
    " dpd mmmmmmmmmmmm",
    " dpd mmmmmmm",
    "",
    " dpd mmmmmmmmmmmm",
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
};

// Lines 16-17 of the artist's and the coder's forms.
constexpr std::array<std::string_view, 2> kAffilsGlyphs = {
    " [φ] Current affils:",
    " [φ] Past affils:",
};
constexpr std::array<std::string_view, 2> kAffilsInks = {
    " dpd mmmmmmmmmmmmmmm",
    " dpd mmmmmmmmmmmm",
};

// A form from its own rows: the heading, the common questions and the
// closing frame line go in around them.
constexpr std::array<std::string_view, 25> FormLayer(std::array<std::string_view, 25> rows,
                                                     const std::array<std::string_view, 8>& heading,
                                                     const std::array<std::string_view, 5>& personal,
                                                     std::string_view frame) {
  rows = WithBlock(rows, 1, heading);
  rows = WithBlock(rows, 10, personal);
  return WithBlock(rows, 22, std::array<std::string_view, 1>{frame});
}

constexpr auto kVgaArtistGlyphs = FormLayer(WithBlock<25>({
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    // Lines 19 and 20.
    " [φ] How long have you been drawing vga's:",
    " [φ] Which program do you use:",
    "", "", "", "",
}, 16, kAffilsGlyphs), kHeadingGlyphs, kPersonalGlyphs, kFrameGlyphs);

constexpr auto kVgaArtistInks = FormLayer(WithBlock<25>({
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    // Lines 19 and 20.
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmm",
    "", "", "", "",
}, 16, kAffilsInks), kHeadingInks, kPersonalInks, kFrameInks);

constexpr auto kCoderGlyphs = FormLayer(WithBlock<25>({
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    // Lines 19 and 20.
    " [φ] How long have you coded stuff:",
    " [φ] In what programm do you code:",
    "", "", "", "",
}, 16, kAffilsGlyphs), kHeadingGlyphs, kPersonalGlyphs, kFrameGlyphs);

constexpr auto kCoderInks = FormLayer(WithBlock<25>({
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    // Lines 19 and 20.
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
    "", "", "", "",
}, 16, kAffilsInks), kHeadingInks, kPersonalInks, kFrameInks);

constexpr auto kDistGlyphs = FormLayer({
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "",
    // Lines 16-21.
    " [φ] Board name:                       [φ] BBS system:",
    " [φ] Phone number(s):",
    "",
    " [φ] Most Important affils:",
    " [φ] How many users to you have:       [φ] Number of calls / day:",
    " [φ] How long have the board been up:",
    "", "", "",
}, kHeadingGlyphs, kPersonalGlyphs, kFrameGlyphs);

constexpr auto kDistInks = FormLayer({
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "",
    // Lines 16-21.
    " dpd mmmmmmmmmmm                       dpd mmmmmmmmmmm",
    " dpd mmmmmmmmmmmmmmmm",
    "",
    " dpd mmmmmmmmmmmmmmmmmmmmmm",
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmmmm       dpd mmmmmmmmmmmmmmmmmmmmmm",
    " dpd mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
    "", "", "",
}, kHeadingInks, kPersonalInks, kFrameInks);

}  // namespace

constinit const std::array<std::uint8_t, 25 * 160> VgaArtistPicture =
    BuildPicture<25>(kVgaArtistGlyphs, kVgaArtistInks, kLegend);
constinit const std::array<std::uint8_t, 25 * 160> CoderPicture = BuildPicture<25>(kCoderGlyphs, kCoderInks, kLegend);
constinit const std::array<std::uint8_t, 25 * 160> DistPicture = BuildPicture<25>(kDistGlyphs, kDistInks, kLegend);
