// What the user's terminal can do, from its terminfo entry (and COLORTERM,
// which overrides the colour depth), for the renderer.
#pragma once

#include <string>

#include "hosts/terminal/render.h"

namespace terminal {

struct Capabilities {
  bool known = false;  // TERM has a terminfo entry
  ColourMode mode = ColourMode::k16;
  bool backColourErase = false;
  bool repeat = false;  // rep: the last character can be repeated (CSI n b)
  // Cs: the cursor's colour can be set (OSC 12, reset with OSC 112); also
  // urxvt, whose entry lacks it, and which draws the cursor in the
  // terminal's default foreground, not the colours of the cell under it.
  // (A terminal that answers the query of its cursor's colour takes it too,
  // whatever its entry says: the host asks.)
  bool cursorColour = false;
  // kitty, which reports the cursor's shape its own way (1: none set, the
  // one configured; 0: a blinking block); the host also tells it by its
  // answer to XTVERSION.
  bool kittyCursorReport = false;
  // XT: an xterm-class terminal, which answers queries of its colours
  // (OSC 4) and ignores those it does not know.
  bool answersQueries = false;
  // May be asked what it has (DECRQSS of the cursor's shape, DECRQM of
  // synchronized output): a colour terminal other than the Linux console,
  // which has neither. Terminals answer those they know and ignore the
  // others; VT100-class ones (no colours in their entry) may show the tail
  // of a query they cannot parse as text, and are asked nothing.
  bool probes = false;
  // urxvt's default foreground, in which it draws the cursor when no colour
  // of its own is set: the palette entry (0-15) that COLORFGBG names, or -1.
  // urxvt can be asked neither the cursor's colour nor its foreground, and
  // ignores their resets, but answers what an entry holds: that is the
  // colour its cursor is given back.
  int foregroundEntry = -1;
};

// The capabilities of terminal type `term`; `colourTerm` is COLORTERM
// (null when unset). Without a terminfo entry, the safe choices: 16 colours
// (or what COLORTERM and TERM's name say), no back-colour erase, no queries.
Capabilities CapabilitiesOf(const char* term, const char* colourTerm);

// The palette entry that urxvt's COLORFGBG ("FG;BG", or "FG;XPM;BG", each a
// number 0-15 or "default") names as the foreground, for a terminal `term`
// that is urxvt; -1 for any other, or where it names none.
int ForegroundEntry(const char* term, const char* colourFgBg);

// The character set the terminal sends and shows, as the locale says it
// (LC_ALL, LC_CTYPE, LANG), through the C library's locale or, where that
// locale is not installed, its name's ".SET"; empty where neither names one.
std::string LocaleCharacterSet();
// Whether the screen can be shown, and keys read, in character set `set`:
// UTF-8, or one that says nothing of the terminal (none, or the C locale's
// ASCII), where UTF-8 is taken, as terminals now have it.
bool ShowsUtf8(const std::string& set);

// Sets the renderer up for `capabilities`.
void Apply(const Capabilities& capabilities, Renderer& renderer);

}  // namespace terminal
