// A real terminal emulator (libvterm) for the terminal host's tests, and
// comparisons of what it shows with the emulated screen.
#pragma once

#include <vterm.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "app/program.h"
#include "hosts/headless/headless.h"
#include "hosts/terminal/render.h"
#include "pc/cp437.h"
#include "pc/pc.h"

namespace terminal_test {

// A terminal emulator of `lines` x `columns`, with the cursor's visibility
// and shape as the bytes set them.
class Emulator {
 public:
  Emulator(int lines, int columns) : vt_(vterm_new(lines, columns)), lines_(lines), columns_(columns) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &Emulator::SetProperty;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_output_set_callback(vt_, &Emulator::Answer, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  // The terminal's own colours, as a user's theme sets them (light or dark).
  void SetDefaultColours(VTermColor foreground, VTermColor background) {
    vterm_state_set_default_colors(vterm_obtain_state(vt_), &foreground, &background);
    vterm_screen_reset(screen_, 1);
  }
  VTermScreenCell Cell(int column, int line) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{line - 1, column - 1}, &cell);
    return cell;
  }
  VTermPos Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  // What the emulator answered to the queries it was fed, since last asked.
  std::string TakeAnswers() { return std::exchange(answers_, ""); }
  int lines() const { return lines_; }
  int columns() const { return columns_; }
  bool cursorVisible = true, cursorBlink = false;
  int cursorShape = 0;

 private:
  static int SetProperty(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible = value->boolean;
    if (prop == VTERM_PROP_CURSORBLINK) self->cursorBlink = value->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursorShape = value->number;
    return 1;
  }
  static void Answer(const char* bytes, size_t length, void* user) {
    static_cast<Emulator*>(user)->answers_.append(bytes, length);
  }
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  int lines_, columns_;
  std::string answers_;
};

// Whether the emulator's colour `c` is text colour `n` of `s` as `mode`
// shows it: the very colour, the nearest of the palette, or (with the
// terminal's palette loaded) the entry that holds it.
inline bool SameColour(const VTermColor& c, const terminal::Screen& s, int n, terminal::ColourMode mode,
                const std::array<int, 16>& nearest) {
  terminal::Rgb wanted = s.colours[static_cast<std::size_t>(n)];
  if (mode == terminal::ColourMode::kTrueColour)
    return VTERM_COLOR_IS_RGB(&c) && c.rgb.red == wanted.red && c.rgb.green == wanted.green &&
           c.rgb.blue == wanted.blue;
  return VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx == nearest[static_cast<std::size_t>(n)];
}

inline bool Blank(std::uint8_t code) { return code == 0x00 || code == 0x20 || code == 0xFF; }

// The first difference between the emulator's cells and the screen's, or "".
// A blank's foreground counts only under a visible cursor, which is drawn in
// it.
// With `erasedAsBlack`, a blank in the terminal's default colours passes
// for black in the screen's colours: tmux's capture of erased cells drops
// their colours.
// Lines past `lines` (a terminal of 24 lines shows 24) and line `skip` are
// not compared.
// In palette modes (`kind`) the entries' contents are not looked at: the
// caller follows the palette loads. The Linux console's bright foregrounds
// are bold ones of the first eight.
inline std::string CellDifference(const Emulator& e, const terminal::Screen& s, terminal::ColourMode mode,
                                  bool erasedAsBlack = false, int lines = pc::kLines, int skip = 0,
                                  terminal::PaletteKind kind = terminal::PaletteKind::kLinux) {
  std::array<int, 16> nearest{};
  bool palette = mode == terminal::ColourMode::kPalette;
  for (std::size_t n = 0; n < 16; ++n) {
    auto number = static_cast<int>(n);
    nearest[n] = mode == terminal::ColourMode::k256            ? terminal::Nearest256(s.colours[n])
                 : !palette                                    ? terminal::Nearest16(s.colours[n])
                 : kind == terminal::PaletteKind::kOsc4        ? terminal::kOsc4First + number
                                                               : terminal::AnsiOf(number);
  }
  bool boldBright = palette && kind == terminal::PaletteKind::kLinux;
  std::array<int, 16> foregrounds = nearest;
  if (boldBright)
    for (int& f : foregrounds) f &= 7;
  for (int line = 1; line <= lines; ++line) {
    if (line == skip) continue;
    for (int column = 1; column <= pc::kColumns; ++column) {
      VTermScreenCell cell = e.Cell(column, line);
      auto offset = static_cast<std::size_t>((line - 1) * 160 + (column - 1) * 2);
      std::uint8_t code = s.text[offset], attribute = s.text[offset + 1];
      std::string where = "cell " + std::to_string(column) + "," + std::to_string(line) + ": ";
      bool erased = erasedAsBlack && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && s.colours[(attribute >> 4) & 7] == terminal::Rgb{};
      if (!erased && !SameColour(cell.bg, s, (attribute >> 4) & 7, mode, nearest)) return where + "background";
      if (Blank(code)) {
        if (cell.chars[0] != 0 && cell.chars[0] != U' ') return where + "not blank";
        bool underCursor = s.cursorVisible && s.cursorLine <= lines && line == s.cursorLine &&
                           column == (s.cursorColumn < 1 ? 1 : s.cursorColumn > pc::kColumns ? pc::kColumns : s.cursorColumn);
        if (underCursor && !SameColour(cell.fg, s, attribute & 15, mode, foregrounds)) return where + "blank's foreground";
        continue;
      }
      if (cell.chars[0] != cp437::kGlyph[code] || cell.width != 1) return where + "glyph";
      if (!SameColour(cell.fg, s, attribute & 15, mode, foregrounds)) return where + "foreground";
      if (cell.attrs.blink != ((attribute & 0x80) != 0)) return where + "blink";
      bool bold = boldBright && nearest[attribute & 15] >= 8;
      if (cell.attrs.bold != bold || cell.attrs.underline || cell.attrs.reverse) return where + "stray attribute";
    }
  }
  return "";
}

// The cells, and the cursor as the emulated one is: shown as an underline
// at its place, or hidden.
// On a terminal of 24 lines, a cursor on line 25 is hidden.
inline std::string Difference(const Emulator& e, const terminal::Screen& s, terminal::ColourMode mode,
                              int lines = pc::kLines, terminal::PaletteKind kind = terminal::PaletteKind::kLinux) {
  std::string cells = CellDifference(e, s, mode, false, lines, 0, kind);
  if (!cells.empty()) return cells;
  bool cursorVisible = s.cursorVisible && s.cursorLine <= lines;
  if (e.cursorVisible != cursorVisible) return "cursor visibility";
  if (cursorVisible) {
    VTermPos at = e.Cursor();
    if (at.col != s.cursorColumn - 1 || at.row != s.cursorLine - 1) return "cursor position";
    if (e.cursorShape != VTERM_PROP_CURSORSHAPE_UNDERLINE) return "cursor shape";
  }
  return "";
}

// Whether `c` is black as `mode` sends it outside the screen: 0,0,0, the
// 256 colours' black (16, also beside an OSC 4 palette), or the first of the
// basic colours.
inline bool OutsideBlack(const VTermColor& c, terminal::ColourMode mode,
                         terminal::PaletteKind kind = terminal::PaletteKind::kLinux) {
  if (mode == terminal::ColourMode::kTrueColour)
    return VTERM_COLOR_IS_RGB(&c) && c.rgb.red == 0 && c.rgb.green == 0 && c.rgb.blue == 0;
  bool black256 = mode == terminal::ColourMode::k256 ||
                  (mode == terminal::ColourMode::kPalette && kind == terminal::PaletteKind::kOsc4);
  return VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx == (black256 ? 16 : 0);
}

// Everything outside the top-left 80 x 25 is blank and black; with
// `erasedAsBlack`, blanks in the default colours pass (tmux's capture).
inline std::string OutsideDifference(const Emulator& e, terminal::ColourMode mode, bool erasedAsBlack = false,
                                     terminal::PaletteKind kind = terminal::PaletteKind::kLinux) {
  for (int line = 1; line <= e.lines(); ++line) {
    for (int column = 1; column <= e.columns(); ++column) {
      if (line <= pc::kLines && column <= pc::kColumns) continue;
      VTermScreenCell cell = e.Cell(column, line);
      bool black = OutsideBlack(cell.bg, mode, kind) || (erasedAsBlack && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
      if ((cell.chars[0] != 0 && cell.chars[0] != U' ') || !black)
        return "cell " + std::to_string(column) + "," + std::to_string(line) + " outside the screen";
    }
  }
  return "";
}

// A headless run with `keys`; the screen as its last frame showed it.
class LastScreenHost : public headless::HeadlessHost {
 public:
  explicit LastScreenHost(std::string_view keys) : HeadlessHost(headless::ParseKeyScript(keys).steps, nullptr) {}
  void Present(pc::Machine& machine) override {
    HeadlessHost::Present(machine);
    last = terminal::ScreenOf(machine);
  }
  terminal::Screen last;
};

inline terminal::Screen HeadlessScreen(std::string_view keys, int* status = nullptr) {
  LastScreenHost host(keys);
  pc::Machine machine(host);
  host.Deliver(machine);
  int s = RunProgram(machine);
  if (status) *status = s;
  return host.last;
}

}  // namespace terminal_test
