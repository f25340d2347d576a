// Whole runs through the menu into the three application forms: what each
// run shows, where each field is read, the status messages, and the
// application file it leaves (or does not leave) in the working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/form_run.h"
#include "harness.h"
#include "pictures/pictures.h"

namespace {

using harness::Frame;
using harness::RunKeys;
using harness::ScratchDirectory;

constexpr std::uint8_t kBar = 0x79;
constexpr std::uint8_t kItem = 0x09;
constexpr const char* kFileName = "VORNA.APP";

// The keys that open each form from a fresh menu.
constexpr std::string_view kOpen[4] = {"", "<Enter>", "<Down><Enter>", "<Down><Down><Enter>"};
constexpr int kMenuLine[4] = {0, 13, 14, 15};

std::string Keys(int type, const std::vector<std::string>& answers) {
  std::string keys(kOpen[type]);
  for (const std::string& a : answers) keys += a + "<Enter>";
  return keys;
}

// The application file, built line by line from its fixed texts.
std::string ApplicationFile(std::string_view header, const std::vector<std::string>& labels,
                            const std::vector<std::string>& answers, bool requestBlock) {
  const std::string separator = "--   - " + std::string(45, '\xC4') + "-- -     -";
  std::string contact = "     Please call Quelbrook at " + std::string(HOME_BOARD_PHONE);
  contact.resize(62, ' ');
  std::vector<std::string> lines = {"", separator, "Vorna Apply Generator v1.02", separator, "", std::string(header), ""};
  for (std::size_t i = 0; i < labels.size(); ++i) lines.push_back(" \xFA " + labels[i] + answers[i]);
  if (requestBlock) {
    lines.push_back("");
    lines.push_back(" Now please write a few lines why we should pic your board : ");
    lines.insert(lines.end(), {" ", " ", " "});
  }
  lines.insert(lines.end(), {"", separator, contact, separator});
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

const std::vector<std::string> kArtistLabels = {
    "Name/Handle     : ", "Age             : ", "Hometown        : ", "Email/Fido      : ",
    "Current Affils  : ", "Past Affils     : ", "How long...     : ", "Programs        : "};
const std::vector<std::string> kCoderLabels = {
    "Name/Handle     : ", "Age             : ", "Hometown        : ", "Email/Fido      : ",
    "Current Affils  : ", "Past Affils     : ", "How long...     : ", "You code in...  : "};
const std::vector<std::string> kDistLabels = {
    "Name/Handle     : ", "Age             : ", "Hometown        : ", "Email/Fido      : ",
    "Boardname       : ", "BBS Software    : ", "Phone numbers   : ", "Coolest affils  : ",
    "Number of users : ", "Calls / Day     : ", "Been up for     : "};

const std::vector<std::string> kArtistAnswers = {
    "Pixel Witch", "19", "Tromso", "pixel@fido 2:203/1", "Vorna", "Ice, Acid", "Since '91", "Deluxe Paint IIe"};
// Fields 7 and 8 of the coder form run past column 80 at full length.
const std::vector<std::string> kCoderAnswers = {
    "Zed",
    "23",
    "Uppsala",
    "zed@example.net",
    "Future Crew",
    "none",
    "Since the C64 days, then 8086 assembly from '89 on",
    "Turbo Pascal 7 and TASM, sometimes a bit of C, too"};
const std::vector<std::string> kDistAnswers = {
    "SysOp",  "31",          "Lund",         "+46 46 555 01",           "The Dark Tower", "Renegade",
    "+46 46 555 0102 / +46 46 555 0103", "Vorna, Imphobia", "350", "40", "Two years"};

struct FormCase {
  const char* name;
  int type;
  std::string_view header;
  const std::vector<std::string>& labels;
  const std::vector<std::string>& answers;
  bool requestBlock;
};

const FormCase kForms[] = {
    {"VGA artist", 1, " You are applying as a VGA artist!", kArtistLabels, kArtistAnswers, false},
    {"coder", 2, " You are applying as a coder!", kCoderLabels, kCoderAnswers, false},
    {"distribution site or HQ", 3, " You are applying as a HQ or Dist!", kDistLabels, kDistAnswers, true},
};

std::string Expected(const FormCase& c, const std::vector<std::string>& answers) {
  return ApplicationFile(c.header, c.labels, answers, c.requestBlock);
}

// Picture row R belongs on screen line R.
bool Cell(const Frame& f, const std::array<std::uint8_t, 25 * 160>& picture, int column, int line) {
  std::size_t at = Frame::Offset(column, line);
  std::size_t from = static_cast<std::size_t>(line * 160 + (column - 1) * 2);
  return f.text[at] == picture[from] && f.text[at + 1] == picture[from + 1];
}

// Lines 1-23 of a frame as the picture has them, except one menu line.
bool Shows(const Frame& f, const std::array<std::uint8_t, 25 * 160>& picture, int exceptLine = 0) {
  for (int line = 1; line <= 23; ++line)
    for (int column = 1; column <= 80; ++column)
      if (line != exceptLine && !Cell(f, picture, column, line)) return false;
  return true;
}

// The item (1-4) that carries the bar, 0 for none or more than one.
int BarOn(const Frame& f) {
  int bar = 0;
  for (int item = 1; item <= 4; ++item) {
    std::uint8_t a = f.Attr(30, 12 + item);
    if (a == kBar) bar = bar == 0 ? item : -1;
    else if (a != kItem) return -1;
  }
  return bar < 0 ? 0 : bar;
}

// The menu as it was last read from, before the close-down.
const Frame& LastMenuFrame(const harness::Run& run) {
  for (std::size_t i = run.frames.size(); i-- > 0;)
    if (run.frames[i].Text(30, 13, 21) == "Apply as a Vga Artist" && BarOn(run.frames[i]) != 0) return run.frames[i];
  ADD_FAILURE() << "no menu frame";
  return run.frames.back();
}

TEST(FormRun, CompleteApplicationOfEachTypeWritesItsFileAndReturnsToItsItem) {
  for (const FormCase& c : kForms) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    auto run = RunKeys(Keys(c.type, c.answers) + "<Esc>");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(harness::ReadFile(kFileName), Expected(c, c.answers));
    // The last menu frame, at the key read that leaves: the menu picture
    // back on lines 1-23 and the bar on the item that started the run.
    const Frame& menu = LastMenuFrame(run);
    EXPECT_EQ(BarOn(menu), c.type);
    EXPECT_TRUE(Shows(menu, MenuPicture, kMenuLine[c.type]));
  }
}

TEST(FormRun, EachFieldIsReadAtItsPlaceTwoColumnsAfterItsLabel) {
  for (const FormCase& c : kForms) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    std::vector<std::string> one(c.answers.size(), "x");
    auto run = RunKeys(Keys(c.type, one) + "<Esc>");
    ASSERT_EQ(run.status, 0);
    const FormSpec& form = FormSpecs[c.type];
    ASSERT_EQ(form.fields.size(), c.answers.size());
    const auto& picture = *form.picture;
    // The menu item flashes first, white on light grey, on its own line.
    int flash = run.Find([&](const Frame& f) { return f.Attr(30, kMenuLine[c.type]) == 0x7F; });
    ASSERT_GE(flash, 0);
    std::size_t from = static_cast<std::size_t>(flash);
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
      const FieldSpec& field = form.fields[i];
      SCOPED_TRACE("field " + std::to_string(i + 1));
      int at = run.Find(
          [&](const Frame& f) {
            return f.CursorVisible() && f.cursorColumn == field.column && f.cursorLine == field.line;
          },
          from);
      ASSERT_GE(at, 0);
      const Frame& f = run.frames[at];
      if (i == 0) {
        // The whole form is in place before the first answer, cursor on
        // scan lines 5 to 6.
        EXPECT_TRUE(Shows(f, picture));
        EXPECT_EQ(f.shapeStart, 0x05);
        EXPECT_EQ(f.shapeEnd, 0x06);
      }
      // The label's text ends with its colon two columns before the field,
      // light magenta, and the column between is blank.
      EXPECT_EQ(f.Char(field.column - 2, field.line), ':');
      EXPECT_EQ(f.Attr(field.column - 2, field.line), 0x0D);
      EXPECT_TRUE(f.Char(field.column - 1, field.line) == 0 || f.Char(field.column - 1, field.line) == ' ');
      EXPECT_TRUE(f.Char(field.column, field.line) == 0 || f.Char(field.column, field.line) == ' ');
      // The answer before was typed in white on black.
      if (i > 0) {
        const FieldSpec& before = form.fields[i - 1];
        EXPECT_EQ(f.Char(before.column, before.line), 'x');
        EXPECT_EQ(f.Attr(before.column, before.line), 0x0F);
      }
      from = static_cast<std::size_t>(at) + 1;
    }
  }
}

TEST(FormRun, SavingAndDoneFadeInOnTheStatusLine) {
  ScratchDirectory dir;
  auto run = RunKeys(Keys(2, kCoderAnswers) + "<Esc>");
  ASSERT_EQ(run.status, 0);
  int saving = run.Find([](const Frame& f) { return f.Line(23) == "Saving VORNA.APP..."; });
  ASSERT_GE(saving, 0);
  ASSERT_LT(static_cast<std::size_t>(saving) + 7, run.frames.size());
  struct Step {
    std::uint64_t ms;
    std::string text;
    std::uint8_t attr;
    bool operator==(const Step&) const = default;
  };
  std::vector<Step> steps;
  for (int i = saving; i < saving + 7; ++i) {
    const Frame& f = run.frames[i];
    steps.push_back({(f.micros - run.frames[saving].micros) / 1000, f.Line(23), f.Attr(1, 23)});
  }
  // In over 90 ms, a 90 ms pause, then the file is written and "Done!"
  // fades in over a cleared line.
  std::vector<Step> want = {
      {0, "Saving VORNA.APP...", 0x08},  {20, "Saving VORNA.APP...", 0x07}, {50, "Saving VORNA.APP...", 0x0F},
      {90, "Saving VORNA.APP...", 0x0F}, {180, "Done!", 0x08},              {200, "Done!", 0x07},
      {230, "Done!", 0x0F},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(steps[i].ms, want[i].ms) << i;
    EXPECT_EQ(steps[i].text, want[i].text) << i;
    EXPECT_EQ(int(steps[i].attr), int(want[i].attr)) << i;
  }
  // Both messages go onto a line cleared in white on black; the form's
  // own blank status line is code 0 in light grey.
  for (int i : {saving, saving + 6}) {
    EXPECT_EQ(run.frames[i].Char(80, 23), ' ');
    EXPECT_EQ(run.frames[i].Attr(80, 23), 0x0F);
  }
  // Then the cursor goes and the menu sweeps back from the left, taking
  // the status line with it.
  const Frame& wiping = run.frames[saving + 7];
  EXPECT_FALSE(wiping.CursorVisible());
  EXPECT_TRUE(Cell(wiping, MenuPicture, 1, 23));
}

TEST(FormRun, QuittingLeavesNoFileAndAnExistingFileUntouched) {
  std::string dist10 = std::string(kOpen[3]);
  for (int i = 0; i < 10; ++i) dist10 += kDistAnswers[i] + "<Enter>";
  struct Case {
    const char* name;
    int type;
    std::string keys;
  } cases[] = {
      {"at the first field with y", 1, std::string(kOpen[1]) + "<Esc>y"},
      {"at the first field with Escape", 2, std::string(kOpen[2]) + "<Esc><Esc>"},
      {"at the last of eleven fields, halfway through the answer", 3, dist10 + "Two ye<Esc>Y"},
      {"after declining once", 2, std::string(kOpen[2]) + "Zed<Enter><Esc>n<Esc>y"},
  };
  for (const Case& c : cases) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", file there" : ", no file"));
      ScratchDirectory dir;
      const std::string old = "an earlier application\r\n";
      if (existing) std::ofstream(kFileName, std::ios::binary) << old;
      auto run = RunKeys(c.keys + "<Esc>");
      EXPECT_EQ(run.status, 0);
      if (existing)
        EXPECT_EQ(harness::ReadFile(kFileName), old);
      else
        EXPECT_FALSE(std::filesystem::exists(kFileName));
      // "Yes" stands on the status line as the cursor goes and the menu
      // comes back with the bar on the item that was chosen.
      int yes = run.Find([](const Frame& f) { return f.Line(23) == "Yes" && f.Attr(1, 23) == 0x0F; });
      ASSERT_GE(yes, 0);
      ASSERT_LT(static_cast<std::size_t>(yes) + 1, run.frames.size());
      EXPECT_FALSE(run.frames[yes + 1].CursorVisible());
      EXPECT_EQ(run.Find([](const Frame& f) { return f.Line(23).find("Saving") != std::string::npos; }), -1);
      EXPECT_EQ(BarOn(LastMenuFrame(run)), c.type);
    }
  }
}

TEST(FormRun, ACompletedFormReplacesTheFileOfAnEarlierRunOfAnotherType) {
  ScratchDirectory dir;
  {
    // A longer distribution file first, from its own run.
    auto first = RunKeys(Keys(3, kDistAnswers) + "<Esc>");
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(harness::ReadFile(kFileName), Expected(kForms[2], kDistAnswers));
  }
  // Then, in one run, a VGA artist form and after it a coder form.
  std::string keys = Keys(1, kArtistAnswers) + "<Down>" + std::string(kOpen[1]);
  for (const std::string& a : kCoderAnswers) keys += a + "<Enter>";
  auto run = RunKeys(keys + "<Esc>");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(harness::ReadFile(kFileName), Expected(kForms[1], kCoderAnswers));
  EXPECT_EQ(BarOn(LastMenuFrame(run)), 2);
}

TEST(FormRun, AgeUsersAndCallsPerDayTakeTwoFiveAndFiveCharacters) {
  ScratchDirectory dir;
  std::vector<std::string> typed = kDistAnswers;
  typed[1] = "1234";
  typed[8] = "1234567";
  typed[9] = "9876543";
  auto run = RunKeys(Keys(3, typed) + "<Esc>");
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> kept = kDistAnswers;
  kept[1] = "12";
  kept[8] = "12345";
  kept[9] = "98765";
  EXPECT_EQ(harness::ReadFile(kFileName), Expected(kForms[2], kept));
}

TEST(FormRun, AnswersKeepTheirCodePageGlyphsAndWrappedFieldsTheirWholeText) {
  ScratchDirectory dir;
  std::vector<std::string> typed = kArtistAnswers;
  typed[0] = "<x0F><x1F><x7F><xE8><xFF>";
  std::vector<std::string> kept = kArtistAnswers;
  kept[0] = "\x0F\x1F\x7F\xE8\xFF";
  typed[6] = kept[6] = std::string(50, 'L');
  typed[7] = kept[7] = std::string(50, 'P');
  auto run = RunKeys(Keys(1, typed) + "<Esc>");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(harness::ReadFile(kFileName), Expected(kForms[0], kept));
}

}  // namespace
