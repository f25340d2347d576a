/*
 * Copies the display state by value, with the sixteen colours already looked up through palette
 * and DAC, so later machine changes leave the snapshot alone.
 */
#include "pc/screen.h"

namespace pc {

Screen ScreenOf(const Machine& machine) {
  Screen s;
  s.text = machine.text();
  for (std::size_t i = 0; i < 16; ++i) s.colours[i] = RgbOf(machine.Dac(kAttributePalette[i]));
  s.cursorColumn = machine.CursorColumn();
  s.cursorLine = machine.CursorLine();
  s.cursorVisible = machine.CursorVisible();
  s.cursorStart = machine.CursorStart();
  s.cursorEnd = machine.CursorEnd();
  s.at = machine.Now();
  return s;
}

}  // namespace pc
