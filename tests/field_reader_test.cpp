// The field reader and the status line, driven alone on a recording
// headless host: what a key sequence leaves as the answer, on the screen
// and on the status line, and when each step of a fade is shown.
#include "app/field_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "harness.h"

namespace {

using harness::Frame;
using harness::Rig;

constexpr std::uint64_t kMs = 1000;  // frame times are in microseconds

// A field on a fresh machine: the cursor where the form would put it,
// typing in white on black, as the form run leaves the console.
struct Field {
  Field(std::string_view keys, int column, int line, std::int16_t maxLength) : rig(keys) {
    QuitRequested = 0;
    ConsoleMoveTo(column, line);
    ConsoleSetForeground(15);
    answer = ReadField(maxLength);
  }
  const pc::Machine& m() const { return rig.machine; }
  std::uint8_t Char(int column, int line) const { return m().Peek((line - 1) * 160 + (column - 1) * 2); }
  std::uint8_t Attr(int column, int line) const { return m().Peek((line - 1) * 160 + (column - 1) * 2 + 1); }
  std::string Text(int column, int line, int length) const {
    std::string out;
    for (int i = 0; i < length; ++i) out += static_cast<char>(Char(column + i, line));
    return out;
  }
  const std::vector<Frame>& frames() const { return rig.host.frames; }
  Rig rig;
  std::string answer;
};

// One step of a fade as shown: when, and the message's colour.
struct Shown {
  std::uint64_t micros;
  std::uint8_t attr;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "{t=" << s.micros << " attr=" << int(s.attr) << "}";
}

// The frames in which the status line reads `message`, relative to the
// first of them. A key read showing the same state counts as one step.
std::vector<Shown> FadeOf(const std::vector<Frame>& frames, std::string_view message) {
  std::vector<Shown> out;
  std::uint64_t start = 0;
  for (const Frame& f : frames) {
    if (f.Text(1, kStatusLine, static_cast<int>(message.size())) != message) continue;
    if (f.Char(static_cast<int>(message.size()) + 1, kStatusLine) != ' ') continue;
    if (out.empty()) start = f.micros;
    Shown s{f.micros - start, f.Attr(1, kStatusLine)};
    if (out.empty() || !(out.back() == s)) out.push_back(s);
  }
  return out;
}

TEST(ReadField, KeySequencesAndTheAnswerTheyLeave) {
  struct Case {
    const char* name;
    std::string_view keys;
    std::int16_t maxLength;
    std::string want;
  } cases[] = {
      {"plain answer", "Handle<Enter>", 25, "Handle"},
      {"third character past a limit of two ignored", "123<Enter>", 2, "12"},
      {"backspace frees a place", "123<Backspace>4<Enter>", 2, "14"},
      {"enter on an empty field does nothing", "<Enter><Enter>x<Enter>", 25, "x"},
      {"backspace on an empty field does nothing", "<Backspace>x<Enter>", 25, "x"},
      {"backspace down to nothing, then enter refused", "ab<Backspace><Backspace><Enter>c<Enter>", 25, "c"},
      {"codes 15-26 and 28-31 are characters",
       "<x0F><x10><x11><x12><x13><x14><x15><x16><x17><x18><x19><x1A><x1C><x1D><x1E><x1F><Enter>", 25,
       "\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1C\x1D\x1E\x1F"},
      {"127 and 128-255 are characters", "<x7F><x80><x9B><xE8><xFA><xFF> <Enter>", 25,
       "\x7F\x80\x9B\xE8\xFA\xFF "},
      {"tab and the other codes up to 14 are ignored",
       "a<x01><x02><x03><x04><x05><x06><x07><Tab><x0A><x0B><x0C><x0E>b<Enter>", 25, "ab"},
      {"arrows and function keys do nothing", "<Left>a<Up><F1><Del><F12>b<Right><Enter>", 25, "ab"},
      {"an arrow at the question answers no and is gone", "a<Esc><Left>b<Enter>", 25, "ab"},
      {"a function key at the question answers no and is gone", "a<Esc><F10>b<Enter>", 25, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Field f(c.keys, 10, 12, c.maxLength);
    EXPECT_EQ(f.answer, c.want);
    EXPECT_EQ(QuitRequested, 0);
    // The echo is the answer, in white, and nothing beyond it.
    EXPECT_EQ(f.Text(10, 12, static_cast<int>(c.want.size())), c.want);
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(f.Attr(10 + static_cast<int>(i), 12), 0x0F);
    EXPECT_EQ(f.Char(10 + static_cast<int>(c.want.size()), 12), ' ');
    EXPECT_EQ(f.m().CursorColumn(), 10 + static_cast<int>(c.want.size()));
    // No key but Escape ever shows anything on the status line.
    EXPECT_EQ(f.Text(1, kStatusLine, 80), std::string(80, ' '));
  }
}

TEST(ReadField, BackspaceRubsOutInLightGreyAndTypingGoesOnInWhite) {
  Field f("abc<Backspace><Backspace>X<Enter>", 5, 3, 10);
  EXPECT_EQ(f.answer, "aX");
  EXPECT_EQ(f.Text(5, 3, 3), "aX ");
  EXPECT_EQ(f.Attr(6, 3), 0x0F);  // X over the first blank
  EXPECT_EQ(f.Attr(7, 3), 0x07);  // the second blank stays light grey
  EXPECT_EQ(f.m().CursorColumn(), 7);
}

TEST(ReadField, BackspaceOnAnEmptyFieldWritesNothing) {
  Rig rig("<Backspace><Enter>x<Enter>");
  // Something drawn left of the field must survive.
  ConsoleMoveTo(9, 12);
  ConsoleSetForeground(12);
  ConsoleWrite('M');
  ConsoleSetForeground(15);
  EXPECT_EQ(ReadField(5), "x");
  const auto& frames = rig.host.frames;
  ASSERT_GE(frames.size(), 3u);
  // The reads of Backspace, Enter and "x" show the same screen and cursor.
  for (int i : {1, 2}) {
    EXPECT_EQ(frames[i].text, frames[0].text);
    EXPECT_EQ(frames[i].cursorColumn, 10);
    EXPECT_EQ(frames[i].cursorLine, 12);
  }
  EXPECT_EQ(frames[0].Char(9, 12), 'M');
  EXPECT_EQ(frames[0].Attr(9, 12), 0x0C);
}

TEST(ReadField, QuitConfirmedByYOrEscape) {
  for (std::string_view answer : {"y", "Y", "<Esc>"}) {
    SCOPED_TRACE(answer);
    Field f("ab<Esc>" + std::string(answer), 20, 10, 25);
    EXPECT_EQ(QuitRequested, 1);
    EXPECT_EQ(f.answer, "");
    // The question is cleared away and "Yes" stands alone, white.
    EXPECT_EQ(f.Text(1, kStatusLine, 80), "Yes" + std::string(77, ' '));
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(f.Attr(column, kStatusLine), 0x0F);
    EXPECT_EQ(f.Text(20, 10, 3), "ab ");
    EXPECT_EQ(FadeOf(f.frames(), QUIT_CONFIRMED),
              (std::vector<Shown>{{0, 0x08}, {20 * kMs, 0x07}, {50 * kMs, 0x0F}}));
    // The quit returns at once: the last thing shown is the white "Yes".
    EXPECT_EQ(f.m().Now() / 1000 - f.frames().back().micros, 40 * kMs);
  }
}

TEST(ReadField, QuitQuestionIsAskedOverTheStatusLineWithoutClearingIt) {
  Rig rig("<Esc>y");
  ConsoleMoveTo(1, kStatusLine);
  ConsoleWrite("................................");
  ConsoleMoveTo(30, 5);
  ConsoleSetForeground(15);
  ReadField(10);
  const auto& frames = rig.host.frames;
  int asked = -1;
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i].Text(1, kStatusLine, 12) == QUIT_QUESTION) {
      asked = static_cast<int>(i);
      break;
    }
  ASSERT_GE(asked, 0);
  EXPECT_EQ(frames[asked].Text(13, kStatusLine, 20), std::string(20, '.'));
  EXPECT_EQ(FadeOf(frames, QUIT_QUESTION).size(), 0u);  // never alone on the line
}

TEST(ReadField, QuitDeclinedByAnyOtherKey) {
  for (std::string_view answer : {"n", "q", "<Enter>", "<Backspace>", "<Left>", "<F1>", "<Tab>"}) {
    SCOPED_TRACE(answer);
    Field f("ab<Esc>" + std::string(answer) + "c<Enter>", 20, 10, 25);
    EXPECT_EQ(QuitRequested, 0);
    EXPECT_EQ(f.answer, "abc");
    EXPECT_EQ(f.Text(20, 10, 4), "abc ");
    EXPECT_EQ(f.Attr(22, 10), 0x0F);
    // The status line is empty again, cleared in white on black.
    for (int column = 1; column <= 80; ++column) {
      EXPECT_EQ(f.Char(column, kStatusLine), ' ');
      EXPECT_EQ(f.Attr(column, kStatusLine), 0x0F);
    }
    // Question, then "No" in and out, each from a cleared line.
    std::vector<Shown> question = FadeOf(f.frames(), QUIT_QUESTION);
    ASSERT_FALSE(question.empty());
    EXPECT_EQ(question.back().attr, 0x0F);
    EXPECT_EQ(FadeOf(f.frames(), QUIT_DECLINED),
              (std::vector<Shown>{{0, 0x08}, {20 * kMs, 0x07}, {50 * kMs, 0x0F}, {90 * kMs, 0x07}, {120 * kMs, 0x08}}));
    // When "c" is read the cursor is back where typing stopped.
    int readC = -1;
    for (std::size_t i = 0; i < f.frames().size(); ++i)
      if (f.frames()[i].Char(1, kStatusLine) == 'N') readC = static_cast<int>(i) + 1;
    ASSERT_GT(readC, 0);
    ASSERT_LT(readC, static_cast<int>(f.frames().size()));
    const Frame& atC = f.frames()[readC];
    EXPECT_EQ(atC.cursorColumn, 22);
    EXPECT_EQ(atC.cursorLine, 10);
    EXPECT_EQ(atC.Line(kStatusLine), "");
  }
}

TEST(ReadField, EchoWrapsPastColumnEightyAndBackspaceStaysInColumnOne) {
  // A field of 50 from column 44: 37 places on its line, 13 on the next.
  std::string typed;
  for (int i = 0; i < 50; ++i) typed += static_cast<char>('A' + i % 26);
  std::string keys = typed + "!";  // one past the limit
  for (int i = 0; i < 14; ++i) keys += "<Backspace>";
  keys += "0123456789abcdef<Enter>";  // room for 14 again
  Field f(keys, 44, 19, 50);
  std::string kept = typed.substr(0, 36);
  EXPECT_EQ(f.answer, kept + "0123456789abcd");
  // The fourteenth Backspace rubbed out column 1 of line 20 and left the
  // cursor there: the character in column 80 of line 19 stays on screen
  // although it has left the answer, and typing went on from column 1.
  EXPECT_EQ(f.Text(44, 19, 37), kept + typed[36]);
  EXPECT_EQ(f.Text(1, 20, 15), "0123456789abcd ");
  EXPECT_EQ(f.m().CursorColumn(), 15);
  EXPECT_EQ(f.m().CursorLine(), 20);
}

TEST(ReadField, WrappedEchoAfterTheLimitAndTheFullFieldOnScreen) {
  std::string typed;
  for (int i = 0; i < 60; ++i) typed += static_cast<char>('a' + i % 26);
  Field f(typed + "<Enter>", 44, 19, 50);
  EXPECT_EQ(f.answer, typed.substr(0, 50));
  EXPECT_EQ(f.Text(44, 19, 37), typed.substr(0, 37));
  EXPECT_EQ(f.Text(1, 20, 14), typed.substr(37, 13) + " ");
  EXPECT_EQ(f.Attr(1, 20), 0x0F);
}

TEST(StatusLine, FadeStepsColoursAndWaits) {
  struct Case {
    const char* name;
    void (*pulse)(std::string_view);
    std::vector<Shown> want;
    std::uint64_t totalMicros;
    std::uint8_t endAttr;
  } cases[] = {
      {"in", PulseStatus, {{0, 0x18}, {20 * kMs, 0x17}, {50 * kMs, 0x1F}}, 90 * kMs, 0x1F},
      {"in and out",
       PulseStatusInOut,
       {{0, 0x18}, {20 * kMs, 0x17}, {50 * kMs, 0x1F}, {90 * kMs, 0x17}, {120 * kMs, 0x18}},
       140 * kMs,
       0x18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ConsoleSetBackground(1);  // the current background is kept
    ConsoleMoveTo(40, 5);
    std::uint64_t start = rig.machine.Now() / 1000;
    c.pulse(SAVING_MESSAGE);
    EXPECT_EQ(FadeOf(rig.host.frames, SAVING_MESSAGE), c.want);
    EXPECT_EQ(rig.host.frames.front().micros, start);
    EXPECT_EQ(rig.machine.Now() / 1000 - start, c.totalMicros);
    EXPECT_EQ(rig.machine.Peek((kStatusLine - 1) * 160 + 1), c.endAttr);
    EXPECT_EQ(ConsoleColumn(), 1 + static_cast<int>(SAVING_MESSAGE.size()));
    EXPECT_EQ(ConsoleLine(), kStatusLine);
  }
}

TEST(StatusLine, ClearingBlanksFromColumnOneInTheCurrentAttribute) {
  Rig rig;
  ConsoleMoveTo(1, kStatusLine);
  ConsoleWrite(std::string(80, '#'));
  ConsoleMoveTo(50, 3);
  ConsoleSetForeground(15);
  ClearStatus();
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(rig.machine.Peek((kStatusLine - 1) * 160 + (column - 1) * 2), ' ');
    EXPECT_EQ(rig.machine.Peek((kStatusLine - 1) * 160 + (column - 1) * 2 + 1), 0x0F);
  }
  EXPECT_EQ(ConsoleColumn(), 1);
  EXPECT_EQ(ConsoleLine(), kStatusLine);
  // Line 24 is not touched.
  EXPECT_EQ(rig.machine.Peek((kStatusLine)*160), ' ');
  EXPECT_EQ(rig.machine.Peek((kStatusLine)*160 + 1), 0x07);
}

}  // namespace
