/*
 * Works out from terminfo, environment values and the locale what a terminal can do.
 * CapabilitiesOf loads the terminal's entry for the length of the call and settles on one colour
 * mode, which Apply copies into a Renderer's settings with the other drawing choices.
 * ForegroundEntry, and LocaleCharacterSet with ShowsUtf8, answer separate questions and share no
 * state with it.
 */
#include "hosts/terminal/capabilities.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>
#include <string_view>

#include <langinfo.h>

// <term.h> defines macros by the hundred (columns, lines, bell ...): it is
// kept to this file.
#include <curses.h>
#include <term.h>

namespace terminal {

namespace {

// tigetflag gives -1 for a name that is no boolean capability, so only a positive result counts.
bool Flag(const char* name) { return tigetflag(const_cast<char*>(name)) > 0; }

int Number(const char* name) { return tigetnum(const_cast<char*>(name)); }

std::string String(const char* name) {
  const char* s = tigetstr(const_cast<char*>(name));
  // tigetstr has two failures: null for an absent string, -1 cast to a pointer for a name that is
  // no string capability.
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return "";
  return s;
}

}  // namespace

Capabilities CapabilitiesOf(const char* term, const char* colourTerm) {
  Capabilities c;
  std::string name = term ? term : "";
  std::string colours = colourTerm ? colourTerm : "";
  // Guesses from the name, which stand only when no terminfo entry loads; a loaded one overwrites
  // both.
  bool direct = name.ends_with("-direct");
  bool has256 = name.find("256col") != std::string::npos;
  bool linuxConsole = false;

  // Must precede setupterm, or extended names such as RGB, XT and Cs are not found.
  use_extended_names(TRUE);
  int error = 0;
  TERMINAL* saved = cur_term;
  // Given an error pointer, setupterm returns ERR instead of printing a message and exiting.
  if (!name.empty() && setupterm(name.c_str(), 1, &error) == OK) {
    c.known = true;
    c.backColourErase = Flag("bce");
    c.repeat = String("rep").find("\x1b[") != std::string::npos;
    c.cursorColour = !String("Cs").empty() || name.starts_with("rxvt-unicode");
    c.kittyCursorReport = name.starts_with("xterm-kitty");
    c.answersQueries = Flag("XT");
    int count = Number("colors");
    // RGB may be a flag, a number or a string.
    direct = Flag("RGB") || Number("RGB") > 0 || !String("RGB").empty() || count >= 0x1000000;
    has256 = count >= 256;
    // The Linux console loads its palette with ESC ] P.
    linuxConsole = String("initc").starts_with("\x1b]P");
    c.probes = count >= 8 && !linuxConsole;
    del_curterm(cur_term);
    set_curterm(saved);
  }

  // The order matters: a colourTerm of "truecolor" wins even over a Linux console's entry, and the
  // palette wins over 256 colours.
  if (colours == "truecolor" || colours == "24bit" || direct)
    c.mode = ColourMode::kTrueColour;
  else if (linuxConsole)
    c.mode = ColourMode::kPalette;
  else if (has256)
    c.mode = ColourMode::k256;
  else
    c.mode = ColourMode::k16;
  return c;
}

int ForegroundEntry(const char* term, const char* colourFgBg) {
  if (!term || !std::string_view(term).starts_with("rxvt-unicode") || !colourFgBg) return -1;
  std::string_view value = colourFgBg;
  std::string_view first = value.substr(0, value.find(';'));
  // "15;0" gives 15; "default;0" is too long and gives -1, as does "16;0" by the range check
  // below.
  if (first.empty() || first.size() > 2) return -1;
  int entry = 0;
  for (char c : first) {
    if (c < '0' || c > '9') return -1;
    entry = entry * 10 + (c - '0');
  }
  return entry <= 15 ? entry : -1;
}

std::string LocaleCharacterSet() {
  const char* current = setlocale(LC_CTYPE, nullptr);
  // Copied, because a later setlocale call may overwrite the string it returned.
  std::string saved = current ? current : "C";
  std::string set;
  if (setlocale(LC_CTYPE, "")) {
    set = nl_langinfo(CODESET);
    setlocale(LC_CTYPE, saved.c_str());
    return set;
  }
  // Not installed: the name says it, if anything does.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* name = std::getenv(variable);
    // The first variable that is not empty decides, even without a character set:
    // "de_DE.ISO-8859-15@euro" gives "ISO-8859-15", "C" gives "".
    if (!name || !*name) continue;
    std::string locale = name;
    std::size_t dot = locale.find('.');
    if (dot == std::string::npos) return "";
    std::string named = locale.substr(dot + 1);
    return named.substr(0, named.find('@'));
  }
  return "";
}

bool ShowsUtf8(const std::string& set) {
  std::string plain;
  for (char c : set)
    if (c != '-' && c != '_') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // An unknown (empty) set and plain ASCII count as UTF-8 too; "ANSI_X3.4-1968" arrives here as
  // "ansix3.41968".
  return plain.empty() || plain == "utf8" || plain == "ansix3.41968" || plain == "ascii" || plain == "usascii";
}

void Apply(const Capabilities& c, Renderer& r) {
  r.settings.mode = c.mode;
  r.settings.paletteKind = PaletteKind::kLinux;
  r.settings.backColourErase = c.backColourErase;
  r.settings.repeat = c.repeat;
  // The cursor's shape is set only once the terminal has said what it was.
  r.settings.cursorStyle = false;
  r.settings.cursorColouring = c.cursorColour ? CursorColouring::kCursorColour : CursorColouring::kNone;
}

}  // namespace terminal
