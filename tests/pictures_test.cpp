// The screen pictures as data: fixed texts at their places and colours, the
// form labels against the field table, the shared heading, and the rule
// that every cell not drawn on is code 0 in attribute 07h.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "app/form_run.h"
#include "app/program.h"
#include "pc/cp437.h"
#include "pictures/picture_source.h"
#include "pictures/pictures.h"

namespace {

// The attribute of a cell that shows nothing. It has the same value as kLightGrey, so only the
// character code tells a blank cell from light-grey text.
constexpr std::uint8_t kBlankAttr = 0x07;
// In an attribute the low four bits are the ink and the next three the background, so these values
// below 10h all stand on black.
constexpr std::uint8_t kDarkGrey = 0x08;
constexpr std::uint8_t kLightGrey = 0x07;
constexpr std::uint8_t kLightBlue = 0x09;
constexpr std::uint8_t kMagenta = 0x05;
constexpr std::uint8_t kLightMagenta = 0x0D;
constexpr std::uint8_t kWhite = 0x0F;
// The phi's code in code page 437.
constexpr std::uint8_t kPhi = 0xED;

// One picture under test. Every check of a cell also claims it; whatever is
// left unclaimed at the end must be blank.
class PictureCheck {
 public:
  // Keeps a view of the picture, not a copy, and one flag for each cell, hence half as many flags
  // as bytes.
  PictureCheck(std::span<const std::uint8_t> bytes, const char* name)
      : bytes_(bytes), name_(name), claimed_(bytes.size() / 2, false) {}

  // A row is 80 cells of two bytes, the character and then its attribute.
  int Rows() const { return static_cast<int>(bytes_.size() / 160); }
  // Columns count from 1 to 80 and rows from 0, here and in every other method; nothing checks the
  // range.
  std::uint8_t Char(int column, int row) const { return bytes_[Offset(column, row)]; }
  std::uint8_t Attr(int column, int row) const { return bytes_[Offset(column, row) + 1]; }
  // Both bytes must match: a code 0 in another colour isn't blank by this rule.
  bool Blank(int column, int row) const { return Char(column, row) == 0 && Attr(column, row) == kBlankAttr; }

  // `text` (code-page-437 bytes) from `column` on `row`, all in `attr`.
  void ExpectText(int column, int row, std::string_view text, std::uint8_t attr) {
    // One byte is one cell, so the text must already be in code page 437; a UTF-8 phi would take
    // two cells.
    for (std::size_t i = 0; i < text.size(); ++i) {
      int c = column + static_cast<int>(i);
      EXPECT_EQ(Char(c, row), static_cast<std::uint8_t>(text[i])) << Where(c, row) << " in \"" << text << "\"";
      EXPECT_EQ(Attr(c, row), attr) << Where(c, row) << " in \"" << text << "\"";
      // Claimed even when the cell is wrong, so that a mistake is reported here and not a second
      // time by ExpectRestBlank.
      Claim(c, row);
    }
  }
  // A bracketed glyph: "[" "φ" "]" from `column`.
  void ExpectBullet(int column, int row, std::uint8_t glyphAttr) {
    ExpectText(column, row, "[", kDarkGrey);
    ExpectText(column + 1, row, "\xED", glyphAttr);
    ExpectText(column + 2, row, "]", kDarkGrey);
  }
  // Claims the cell although ExpectRestBlank would test it too, so a stray character between two
  // texts is reported once.
  void ExpectBlank(int column, int row) {
    EXPECT_TRUE(Blank(column, row)) << Where(column, row);
    Claim(column, row);
  }
  void Claim(int column, int row) { claimed_[Cell(column, row)] = true; }
  // For rows whose contents another test compares; without the claim, ExpectRestBlank would report
  // every character in them.
  void ClaimRow(int row) {
    for (int c = 1; c <= 80; ++c) Claim(c, row);
  }
  // Must come after all the other checks of a picture, since any cell claimed later would already
  // have been tested as blank.
  void ExpectRestBlank() const {
    for (int row = 0; row < Rows(); ++row)
      for (int c = 1; c <= 80; ++c)
        if (!claimed_[Cell(c, row)]) {
          EXPECT_TRUE(Blank(c, row)) << Where(c, row) << " should be blank";
        }
  }
  std::string Where(int column, int row) const {
    return std::string(name_) + " column " + std::to_string(column) + " row " + std::to_string(row);
  }

 private:
  // Column 1 of row 0 is cell 0, and column 1 of row 1 is cell 80. Column 3 of row 16 is cell
  // 1282, so its character is byte 2564 and its attribute byte 2565.
  static std::size_t Cell(int column, int row) { return static_cast<std::size_t>(row * 80 + column - 1); }
  static std::size_t Offset(int column, int row) { return Cell(column, row) * 2; }

  std::span<const std::uint8_t> bytes_;
  const char* name_;
  std::vector<bool> claimed_;
};

std::span<const std::uint8_t> Rows(std::span<const std::uint8_t> picture, int first, int count) {
  return picture.subspan(static_cast<std::size_t>(first) * 160, static_cast<std::size_t>(count) * 160);
}

// The heading as the menu draws it on lines 1-8; the other pictures are
// checked against it.
std::span<const std::uint8_t> Heading() { return Rows(MenuPicture, 1, 8); }
std::span<const std::uint8_t> FrameLine() { return Rows(MenuPicture, 7, 1); }

// With both ends given, std::equal also compares the lengths, so spans of different size are
// unequal and neither is read past its end.
bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

TEST(BuildPicture, TurnsGlyphAndInkLayersIntoCells) {
  // Each ink letter stands for one attribute: a cell under 'a' gets 1Eh, a cell under 'b' 79h. A
  // space in the ink layer leaves its cell blank.
  constexpr std::array<pictures::Ink, 2> legend = {{{'a', 0x1E}, {'b', 0x79}}};
  constexpr std::array<std::string_view, 2> glyphs = {"A  φ█x", "▒"};
  constexpr std::array<std::string_view, 2> inks = {"ab ba", "a"};
  // The glyph layer's last "x" has no ink, so it must not be there.
  EXPECT_THROW((pictures::BuildPicture<2>(glyphs, inks, legend)), const char*);

  constexpr std::array<std::string_view, 2> good = {"A  φ█", "▒"};
  // Being constexpr, this build runs in the compiler, where a mistake in the layers would stop the
  // compilation; the throwing calls in these tests run the same function at run time.
  constexpr auto bytes = pictures::BuildPicture<2>(good, inks, legend);
  // The two spaces of the glyph layer come out differently: the one under 'b' is a drawn space,
  // 20h in 79h, and the one without ink is blank, 00h in 07h. The phi and the block fill one cell
  // each although they take several bytes in UTF-8.
  const std::uint8_t row0[] = {'A', 0x1E, ' ', 0x79, 0, 0x07, kPhi, 0x79, 0xDB, 0x1E};
  for (std::size_t i = 0; i < std::size(row0); ++i) EXPECT_EQ(bytes[i], row0[i]) << "byte " << i;
  // Past the ink row: blank cells to column 80.
  for (std::size_t i = std::size(row0); i < 160; i += 2) {
    EXPECT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(bytes[i + 1], 0x07) << "byte " << i + 1;
  }
  // The second row starts at byte 160 however short the first was written.
  EXPECT_EQ(bytes[160], 0xB1);
  EXPECT_EQ(bytes[161], 0x1E);
}

TEST(BuildPicture, RefusesMistakesInTheLayers) {
  // With only 'a' in the legend, the ink 'z' below is a key that isn't there.
  constexpr std::array<pictures::Ink, 1> legend = {{{'a', 0x0F}}};
  struct Case {
    const char* what;
    // Each case is a picture of a single row with one mistake in it.
    std::string_view glyphs, inks;
  } cases[] = {
      {"glyph without a cp437 code", "€", "a"},
      {"malformed UTF-8", "\xC3", "a"},
      {"key missing from the legend", "x", "z"},
      {"glyph on a blank cell", "xy", "a "},
      {"ink past the glyph row", "x", "aa"},
      {"glyph row longer than 80", std::string_view("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"), "a"},
      {"ink row longer than 80", "x", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
  };
  for (const Case& c : cases) {
    std::array<std::string_view, 1> glyphs = {c.glyphs}, inks = {c.inks};
    // The exception must be exactly a const char*; any other type fails the check. The failure
    // isn't fatal, so the remaining cases still run.
    EXPECT_THROW(pictures::BuildPicture<1>(glyphs, inks, legend), const char*) << c.what;
  }
}

TEST(BuildPicture, BlocksGoOnlyIntoEmptyRows) {
  constexpr std::array<std::string_view, 2> block = {"a", "b"};
  // The block's start counts from 0: two rows put at 1 fill rows 1 and 2, and the rows around them
  // stay as they were.
  auto rows = pictures::WithBlock<4>({"x", "", "", "y"}, 1, block);
  EXPECT_EQ(rows[1], "a");
  EXPECT_EQ(rows[2], "b");
  EXPECT_EQ(rows[3], "y");
  // Row 2 is free, but the block's second row would land on "y".
  EXPECT_THROW(pictures::WithBlock<4>({"x", "", "", "y"}, 2, block), const char*);
  // All four rows are empty, yet a block of two starting at 3 would need a row 4.
  EXPECT_THROW(pictures::WithBlock<4>({"", "", "", ""}, 3, block), const char*);
}

TEST(Pictures, BlankCellsAreCodeZeroInLightGreyEverywhere) {
  // A cell that shows nothing is always the same bytes: no code 0 in some
  // other colour, no space drawn in light grey on black.
  struct Picture {
    const char* name;
    std::span<const std::uint8_t> bytes;
  } pictures[] = {{"menu", MenuPicture},
                  {"closing", ClosingPicture},
                  {"vga artist", VgaArtistPicture},
                  {"coder", CoderPicture},
                  {"dist", DistPicture}};
  for (const Picture& p : pictures) {
    PictureCheck check(p.bytes, p.name);
    for (int row = 0; row < check.Rows(); ++row)
      for (int c = 1; c <= 80; ++c) {
        if (check.Char(c, row) == 0) {
          EXPECT_EQ(check.Attr(c, row), kBlankAttr) << check.Where(c, row);
        }
        // A space in 07h would look just like a blank cell but have other bytes. Spaces in other
        // attributes are allowed: in 79h, for instance, one shows the grey background.
        if (check.Char(c, row) == ' ') {
          EXPECT_NE(check.Attr(c, row), kBlankAttr) << check.Where(c, row);
        }
      }
    // Row 0 comes before the screen's first line, so nothing may be drawn there.
    for (int c = 1; c <= 80; ++c) EXPECT_TRUE(check.Blank(c, 0)) << check.Where(c, 0);
  }
}

TEST(Pictures, HeadingIsTheLogoFrameLinesAndCreditInTheirColours) {
  PictureCheck menu(MenuPicture, "menu");
  // Logo lines 1-7: blues and greys only; the frame lines dark grey.
  const std::uint8_t logoColours[] = {0x07, 0x09, 0x01, 0x79, 0x71, 0x08, 0x78};
  int greyBackground = 0;
  for (int row = 1; row <= 7; ++row)
    for (int c = 1; c <= 80; ++c) {
      if (menu.Blank(c, row)) continue;
      std::uint8_t attr = menu.Attr(c, row);
      EXPECT_NE(std::find(std::begin(logoColours), std::end(logoColours), attr), std::end(logoColours))
          << menu.Where(c, row);
      // Adds 1 for a cell on light grey: 79h & 70h is 70h and counts, 09h gives 0 and doesn't. The
      // total is checked below so that a logo without its grey areas can't pass on permitted
      // colours alone.
      greyBackground += (attr & 0x70) == 0x70;
    }
  EXPECT_GT(greyBackground, 100);
  for (int row : {2, 7}) {
    int frame = 0;
    // C4h is the horizontal line of code page 437. Only the ink is compared, so a piece of line on
    // light grey (78h) counts as well as one on black (08h).
    for (int c = 1; c <= 80; ++c) frame += menu.Char(c, row) == 0xC4 && (menu.Attr(c, row) & 0x0F) == kDarkGrey;
    EXPECT_GT(frame, 40) << "frame line on row " << row;
  }
  for (int c = 1; c <= 80; ++c)
    if (!menu.Blank(c, 7)) {
      EXPECT_EQ(menu.Attr(c, 7), kDarkGrey) << menu.Where(c, 7);
    }
  // The credit fills columns 41-80 in dark grey and nothing else of line 8.
  for (int c = 1; c <= 40; ++c) EXPECT_TRUE(menu.Blank(c, 8)) << menu.Where(c, 8);
  for (int c = 41; c <= 80; ++c) EXPECT_EQ(menu.Attr(c, 8), kDarkGrey) << menu.Where(c, 8);
  // The colour alone doesn't show that something is drawn, so both ends of the credit must hold a
  // character.
  EXPECT_NE(menu.Char(41, 8), 0);
  EXPECT_NE(menu.Char(80, 8), 0);
}

TEST(Pictures, EveryPictureSharesTheMenusHeadingAndFrameLine) {
  EXPECT_TRUE(SameBytes(Rows(ClosingPicture, 3, 8), Heading())) << "closing, lines 3-10";
  EXPECT_TRUE(SameBytes(Rows(ClosingPicture, 19, 1), FrameLine())) << "closing, line 19";
  // Walks the form types as plain integers, so their values must follow one another and index
  // FormSpecs.
  for (int type = VgaArtist; type <= DistOrHq; ++type) {
    const auto& picture = *FormSpecs[type].picture;
    EXPECT_TRUE(SameBytes(Rows(picture, 1, 8), Heading())) << "form " << type << ", lines 1-8";
    EXPECT_TRUE(SameBytes(Rows(picture, 22, 1), FrameLine())) << "form " << type << ", line 22";
  }
}

TEST(Pictures, MenuHasItsTitleAndItemsAndNothingElse) {
  PictureCheck menu(MenuPicture, "menu");
  for (int row = 1; row <= 8; ++row) menu.ClaimRow(row);

  // Title, columns 22-59: a light-grey phi before, between and after four
  // dark-grey words.
  std::vector<int> phis;
  for (int c = 22; c <= 59; ++c) {
    bool phi = menu.Char(c, 10) == kPhi;
    if (phi) phis.push_back(c);
    EXPECT_NE(menu.Char(c, 10), 0) << menu.Where(c, 10);
    EXPECT_EQ(menu.Attr(c, 10), phi ? kLightGrey : kDarkGrey) << menu.Where(c, 10);
    menu.Claim(c, 10);
  }
  // Fatal, because front() and back() below need a phi to exist.
  ASSERT_EQ(phis.size(), 5u);
  EXPECT_EQ(phis.front(), 22);
  EXPECT_EQ(phis.back(), 59);
  for (std::size_t i = 1; i < phis.size(); ++i) {
    EXPECT_EQ(menu.Char(phis[i - 1] + 1, 10), ' ');
    EXPECT_EQ(menu.Char(phis[i] - 1, 10), ' ');
    // Each phi has a space on its inner side, so two of them 3 apart would have only those spaces
    // between them; from 4 on there is room for at least one letter.
    EXPECT_GT(phis[i] - phis[i - 1], 3) << "a word between phis " << i - 1 << " and " << i;
  }

  // The labels are padded to 21 characters, which just fill columns 30-50 between the blanks at 29
  // and 51.
  struct Item {
    int line;
    std::string_view label;
  } items[] = {{13, "Apply as a Vga Artist"},
               {14, "Apply as a Coder     "},
               {15, "Apply as a Dist or HQ"},
               {16, "Quit                 "}};
  for (int i = 0; i < 4; ++i) {
    const Item& item = items[i];
    // The items count from 1, so the first label belongs to MenuItems[1].
    EXPECT_EQ(MenuItems[i + 1].line, item.line);
    EXPECT_EQ(MenuItems[i + 1].label, item.label);
    menu.ExpectBullet(26, item.line, kLightMagenta);
    menu.ExpectBlank(29, item.line);
    menu.ExpectText(kMenuColumn, item.line, item.label, kLightBlue);
    menu.ExpectBlank(51, item.line);
    menu.ExpectBullet(52, item.line, kLightMagenta);
  }
  menu.ExpectRestBlank();
}

TEST(Pictures, ClosingHasTheInstructionsWordForWord) {
  PictureCheck closing(ClosingPicture, "closing");
  for (int row = 3; row <= 10; ++row) closing.ClaimRow(row);
  closing.ClaimRow(19);
  // The spelling and the uneven spaces belong to the picture; a corrected letter here would fail
  // the test.
  struct Line {
    int row;
    std::string_view text;
  } lines[] = {
      {12, "Now rename the 'vorna.app' file to 'yahandle.app' and zip it togheter with"},
      {13, "3 - 5 of the best things you'we done, if  you applied as a dist or hq site"},
      {14, "zip   it   togheter with   the logo  of your   board  and  your  main menu"},
      {17, "Or   catch us   on  IRC  #VORNA    and   upload  it   to  one of  the op:s"},
  };
  for (const Line& line : lines) closing.ExpectText(3, line.row, line.text, kWhite);

  // Line 16 names the board with the very number the application file
  // gives, and stays within columns 3-76.
  std::string upload;
  for (int c = 3; c <= 76; ++c) upload += static_cast<char>(closing.Char(c, 16));
  // The text was read from these same cells, so this can only fail on their colour. It also claims
  // them, which leaves anything outside columns 3-76 for ExpectRestBlank to report.
  closing.ExpectText(3, 16, upload, kWhite);
  EXPECT_NE(upload.find(HOME_BOARD_NAME), std::string::npos) << upload;
  EXPECT_NE(upload.find(HOME_BOARD_PHONE), std::string::npos) << upload;
  EXPECT_NE(upload.find("message"), std::string::npos) << upload;
  EXPECT_NE(upload.find_first_not_of(' '), std::string::npos);
  closing.ExpectRestBlank();
}

TEST(Pictures, FormLabelsEndTwoColumnsBeforeTheirFields) {
  // The on-screen labels, in field order; their texts and places come from
  // the form table, so the pictures and the fields the program reads (and
  // the questions it tells without the picture) must agree.
  struct Form {
    int type;
    const char* name;
    std::vector<std::string_view> labels;
  } forms[] = {
      {VgaArtist,
       "vga artist",
       {"Your handle:", "Ya age:", "Ya hometown:", "How can we reach you (E-mail, voice etc..):", "Current affils:",
        "Past affils:", "How long have you been drawing vga's:", "Which program do you use:"}},
      {Coder,
       "coder",
       {"Your handle:", "Ya age:", "Ya hometown:", "How can we reach you (E-mail, voice etc..):", "Current affils:",
        "Past affils:", "How long have you coded stuff:", "In what programm do you code:"}},
      {DistOrHq,
       "dist",
       {"Your handle:", "Ya age:", "Ya hometown:", "How can we reach you (E-mail, voice etc..):", "Board name:",
        "BBS system:", "Phone number(s):", "Most Important affils:", "How many users to you have:",
        "Number of calls / day:", "How long have the board been up:"}},
  };
  for (const Form& form : forms) {
    const FormSpec& table = FormSpecs[form.type];
    PictureCheck check(*table.picture, form.name);
    for (int row = 1; row <= 8; ++row) check.ClaimRow(row);
    check.ClaimRow(22);
    // Fatal, because the loop takes a field and a label by the same index.
    ASSERT_EQ(table.fields.size(), form.labels.size()) << form.name;
    for (std::size_t i = 0; i < form.labels.size(); ++i) {
      const FieldSpec& field = table.fields[i];
      // The table's label is the one the picture shows at the field.
      std::string_view label = field.screenLabel;
      EXPECT_EQ(label, form.labels[i]) << form.name << " field " << i + 1;
      // Works back from the answer: a label of 12 characters whose answer starts at column 19
      // begins at 19 - 1 - 12 = 6, ends at 17 and leaves column 18 blank.
      int textStart = field.column - 1 - static_cast<int>(label.size());
      // The bullet takes three cells and the blank after it one, so a label from column 6 has its
      // bracket at 2.
      int bracket = textStart - 4;
      // The forms have two columns of questions, one with its brackets at 2 and one at 40.
      EXPECT_TRUE(bracket == 2 || bracket == 40) << form.name << " field " << i + 1 << " label from " << bracket;
      check.ExpectBullet(bracket, field.line, kMagenta);
      check.ExpectBlank(bracket + 3, field.line);
      check.ExpectText(textStart, field.line, label, kLightMagenta);
      check.ExpectBlank(field.column - 1, field.line);
      // The answer's own cells, as far as its line reaches.
      for (int c = field.column; c <= std::min(80, field.column + field.maxLength - 1); ++c)
        check.ExpectBlank(c, field.line);
    }
    // With heading, frame line, labels and answer cells claimed, any other character on the form
    // is a mistake.
    check.ExpectRestBlank();
  }
}

}  // namespace
