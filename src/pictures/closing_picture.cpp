/*
 * Lays out the closing screen at compile time as rows of glyphs and matching rows of ink letters,
 * which BuildPicture turns into one constant array. The upload line is composed first, then takes
 * its place among the six instructions, which are checked, indented and set into the glyph rows.
 * The unindented instructions are also exported, so the words and the picture come from one text.
 */
#include "pictures/logo.h"
#include "pictures/picture_source.h"
#include "pictures/pictures.h"

namespace {

using namespace pictures;

// The instruction lines fill columns 3-76; the upload line is made from the
// board's name and number so the screen says what the application file says.
constexpr std::size_t kInstructionColumn = 3;
constexpr std::size_t kInstructionWidth = 74;
constexpr std::string_view kUploadHead = "Upload it to ";
constexpr std::string_view kUploadMiddle = " at ";
constexpr std::string_view kUploadTail = " and leave a message to Zedrik";

constexpr std::size_t kUploadLength =
    kUploadHead.size() + HOME_BOARD_NAME.size() + kUploadMiddle.size() + HOME_BOARD_PHONE.size() + kUploadTail.size();
// Also keeps the unsigned subtraction that sizes the gap from wrapping round. The fixed pieces
// take 47 characters, leaving 27 for name and number together.
static_assert(kUploadLength <= kInstructionWidth, "the home board's number leaves no room on the upload line");

// The spare room goes in one wide gap before "and", as the other lines
// spread theirs.
constexpr ComposedRow<160> kUploadGlyphs = [] {
  ComposedRow<160> row;
  row.Append(kUploadHead);
  row.Append(HOME_BOARD_NAME);
  row.Append(kUploadMiddle);
  row.Append(HOME_BOARD_PHONE);
  // With 20 characters of name and number the line is 67 long, so 7 blanks go in here and the
  // tail's own blank makes the gap 8.
  row.Append(' ', kInstructionWidth - kUploadLength);
  row.Append(kUploadTail);
  return row;
}();

constexpr ComposedRow<80> kUploadInks = [] {
  ComposedRow<80> row;
  row.Append(' ', 2);
  // Two blanks, then 74 inks: columns 3-76, the same place the indented glyphs take.
  row.Append('w', kInstructionWidth);
  return row;
}();

// Lines 12-17, as the program also tells them in words (ClosingInstructions).
constexpr std::size_t kInstructionLine = 12;
constexpr std::array<std::string_view, 6> kInstructions = {
    "Now rename the 'vorna.app' file to 'yahandle.app' and zip it togheter with",
    "3 - 5 of the best things you'we done, if  you applied as a dist or hq site",
    "zip   it   togheter with   the logo  of your   board  and  your  main menu",
    "",
    kUploadGlyphs.View(),
    "Or   catch us   on  IRC  #VORNA    and   upload  it   to  one of  the op:s",
};

// Told as code page 437, shown as UTF-8 glyphs: plain ASCII is both.
constexpr bool PlainAscii(std::string_view text) {
  // Bytes from 80h up fail whether char is signed or not: they are either below 20h or above 7Eh.
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}
static_assert([] {
  for (std::string_view line : kInstructions)
    if (!PlainAscii(line) || line.size() > kInstructionWidth) return false;
  return true;
}(), "an instruction line is not plain ASCII or does not fit columns 3-76");

// Each instruction moved to its column.
constexpr std::array<ComposedRow<80>, kInstructions.size()> kPlacedInstructions = [] {
  std::array<ComposedRow<80>, kInstructions.size()> rows{};
  for (std::size_t i = 0; i < kInstructions.size(); ++i) {
    // An empty instruction gets no indent, so its row stays empty like the ink row that goes with
    // it.
    if (kInstructions[i].empty()) continue;
    rows[i].Append(' ', kInstructionColumn - 1);
    rows[i].Append(kInstructions[i]);
  }
  return rows;
}();
// These views point into kPlacedInstructions, which therefore has to be a lasting constant and not
// a local of the lambda.
constexpr std::array<std::string_view, kInstructions.size()> kInstructionGlyphs = [] {
  std::array<std::string_view, kInstructions.size()> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = kPlacedInstructions[i].View();
  return rows;
}();

constexpr std::array<std::string_view, 21> kGlyphs = WithBlock(WithBlock<21>({
    "",
    "",
    "",
    "", "", "", "", "", "", "", "",
    "",
    "", "", "", "", "", "",
    "",
    kFrameGlyphs,
    "",
}, 3, kHeadingGlyphs), kInstructionLine, kInstructionGlyphs);

// The instruction inks are placed by hand and must move with kInstructionLine: counting from 0
// they stand in rows 12-17, with row 15 empty for the fourth instruction.
constexpr std::array<std::string_view, 21> kInks = WithBlock<21>({
    "",
    "",
    "",
    "", "", "", "", "", "", "", "",
    "",
    "  wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "  wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "  wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "",
    kUploadInks.View(),
    "  wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "",
    kFrameInks,
    "",
}, 3, kHeadingInks);

}  // namespace

// constinit makes the compiler refuse a run-time initialiser, so start-up code elsewhere can read
// both constants whatever the order of initialisation.
constinit const std::array<std::string_view, 6> ClosingInstructions = kInstructions;
constinit const std::array<std::uint8_t, 21 * 160> ClosingPicture = BuildPicture<21>(kGlyphs, kInks, kLegend);
