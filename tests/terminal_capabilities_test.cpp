// What the terminal host takes from the terminfo entries Debian installs
// (ncurses-base), and from COLORTERM over them.
#include <gtest/gtest.h>

#include "hosts/terminal/capabilities.h"

namespace {

using terminal::ColourMode;

TEST(TerminalCapabilities, ReadFromTerminfoWithColortermAsTheOverride) {
  struct {
    const char* term;
    const char* colourTerm;
    bool known;
    ColourMode mode;
    bool bce, answersQueries, probes;
    bool cursorColour = false;
    bool repeat = false;  // rep
    bool kitty = false;   // kitty's own report of the cursor's shape
  } cases[] = {
      {"xterm-256color", nullptr, true, ColourMode::k256, true, true, true, true, true},
      {"xterm-256color", "truecolor", true, ColourMode::kTrueColour, true, true, true, true, true},
      {"xterm", "", true, ColourMode::k16, true, true, true, true, true},
      // kitty: no Cs (it is asked its cursor's colour), its shape its own way.
      {"xterm-kitty", nullptr, true, ColourMode::k256, false, false, true, false, true, true},
      // Colour terminals that are not xterm's kind are still asked what
      // they have.
      {"screen", nullptr, true, ColourMode::k16, false, false, true},
      {"screen-256color", "24bit", true, ColourMode::kTrueColour, false, false, true},
      {"tmux-256color", nullptr, true, ColourMode::k256, false, false, true, true},
      // urxvt takes the cursor's colour, which its entry does not say.
      {"rxvt-unicode-256color", nullptr, true, ColourMode::k256, true, false, true, true},
      // The Linux console: its palette is loaded, and it is asked nothing;
      // nor is a VT100-class terminal.
      {"linux", nullptr, true, ColourMode::kPalette, true, false, false},
      {"vt102", nullptr, true, ColourMode::k16, false, false, false},
      // No entry: the safe choices, and what TERM's name and COLORTERM say.
      {"no-such-terminal", nullptr, false, ColourMode::k16, false, false, false},
      {"no-such-terminal-256color", nullptr, false, ColourMode::k256, false, false, false},
      {"no-such-terminal", "truecolor", false, ColourMode::kTrueColour, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.term << " COLORTERM=" << (c.colourTerm ? c.colourTerm : "(unset)"));
    terminal::Capabilities got = terminal::CapabilitiesOf(c.term, c.colourTerm);
    EXPECT_EQ(got.known, c.known);
    EXPECT_EQ(got.mode, c.mode);
    EXPECT_EQ(got.backColourErase, c.bce);
    EXPECT_EQ(got.answersQueries, c.answersQueries);
    EXPECT_EQ(got.probes, c.probes);
    EXPECT_EQ(got.cursorColour, c.cursorColour);
    EXPECT_EQ(got.repeat, c.repeat);
    EXPECT_EQ(got.kittyCursorReport, c.kitty);
  }
}

// urxvt's foreground entry, by COLORFGBG as urxvt sets it: only for urxvt,
// only an entry of the 16.
TEST(TerminalCapabilities, UrxvtsForegroundEntryFromColorfgbg) {
  struct {
    const char* term;
    const char* colourFgBg;
    int entry;
  } cases[] = {
      {"rxvt-unicode-256color", "0;default;15", 0},
      {"rxvt-unicode", "15;default;0", 15},
      {"rxvt-unicode-256color", "7;default", 7},  // a background of no entry
      {"rxvt-unicode-256color", "9;0", 9},
      {"rxvt-unicode-256color", "default;default;0", -1},
      {"rxvt-unicode-256color", "16;default;0", -1},
      {"rxvt-unicode-256color", "100;0", -1},
      {"rxvt-unicode-256color", "-1;0", -1},
      {"rxvt-unicode-256color", ";0", -1},
      {"rxvt-unicode-256color", "", -1},
      {"rxvt-unicode-256color", nullptr, -1},
      // Another terminal's COLORFGBG (or urxvt's, inherited) says nothing of it.
      {"xterm-256color", "0;default;15", -1},
      {nullptr, "0;default;15", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.term ? c.term : "(unset)") << " COLORFGBG=" << (c.colourFgBg ? c.colourFgBg : "(unset)"));
    EXPECT_EQ(terminal::ForegroundEntry(c.term, c.colourFgBg), c.entry);
  }
}

}  // namespace
