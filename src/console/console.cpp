/*
 * Gives the program a text console on the attached machine: characters go into its text memory as
 * code and attribute pairs, and keys come back one code at a time. Writes share one current
 * attribute, while the cursor position is kept by the machine. Ctrl-Break is looked for after each
 * write and before each key, and ends the run by throwing pc::ProgramEnd with status 255.
 * ConsoleStartUp must run after the machine is attached and before other output.
 */
#include "console/console.h"

#include <optional>

#include "pc/pc.h"

namespace {

std::uint8_t textAttribute = 0x07;
// The scan code of an extended key whose 0 has been returned already.
std::optional<std::uint8_t> pendingScan;
// While "^C" is being written, the writes must not look for a break again.
bool breaking = false;

void ScrollUp() {
  pc::Machine& m = pc::Pc();
  // Copying upward in ascending order reads each byte before it is overwritten.
  for (int offset = 0; offset < (pc::kLines - 1) * pc::kLineBytes; ++offset)
    m.Poke(offset, m.Peek(offset + pc::kLineBytes));
  for (int column = 1; column <= pc::kColumns; ++column) {
    m.Poke(pc::CellOffset(column, pc::kLines), 0x20);
    m.Poke(pc::CellOffset(column, pc::kLines) + 1, textAttribute);
  }
}

void LineFeed(int& line) {
  if (line == pc::kLines)
    ScrollUp();
  else
    ++line;
}

void Put(std::uint8_t c) {
  pc::Machine& m = pc::Pc();
  int column = m.CursorColumn();
  int line = m.CursorLine();
  switch (c) {
    case 7:
      m.RingBell();
      break;
    case 8:
      // Stops at column 1 and never climbs to the line above.
      if (column > 1) --column;
      break;
    case 10:
      LineFeed(line);
      break;
    case 13:
      column = 1;
      break;
    default:
      m.Poke(pc::CellOffset(column, line), c);
      m.Poke(pc::CellOffset(column, line) + 1, textAttribute);
      if (++column > pc::kColumns) {
        column = 1;
        LineFeed(line);
      }
      break;
  }
  m.SetCursorPosition(column, line);
}

[[noreturn]] void Break() {
  // Set before the write below, which itself ends in ConsoleCheckBreak and could otherwise come
  // back here.
  breaking = true;
  pc::Pc().TakeBreak();
  pc::Pc().DiscardKeys();
  pendingScan.reset();
  ConsoleWrite("^C\r\n");
  breaking = false;
  throw pc::ProgramEnd{255};
}

}  // namespace

void ConsoleCheckBreak() {
  if (!breaking && pc::Pc().TakeBreak()) Break();
}

void ConsoleStartUp() {
  pc::Machine& m = pc::Pc();
  // Takes on the colours under the cursor, without the blink bit.
  textAttribute = m.Peek(pc::CellOffset(m.CursorColumn(), m.CursorLine()) + 1) & 0x7F;
  pendingScan.reset();
  breaking = false;
}

void ConsoleMoveTo(int column, int line) {
  if (column < 1 || column > pc::kColumns || line < 1 || line > pc::kLines) return;
  pc::Pc().SetCursorPosition(column, line);
}

int ConsoleColumn() { return pc::Pc().CursorColumn(); }
int ConsoleLine() { return pc::Pc().CursorLine(); }

void ConsoleSetForeground(int colour) {
  // Keeps the background and drops blink: 79h with colour 15 becomes 7Fh.
  textAttribute = static_cast<std::uint8_t>((textAttribute & 0x70) | (colour & 0x0F));
}

void ConsoleSetBackground(int colour) {
  textAttribute = static_cast<std::uint8_t>((textAttribute & 0x8F) | ((colour & 7) << 4));
}

std::uint8_t ConsoleAttribute() { return textAttribute; }

void ConsoleWrite(std::string_view text) {
  for (char c : text) Put(static_cast<std::uint8_t>(c));
  ConsoleCheckBreak();
}

void ConsoleWrite(std::uint8_t character) {
  Put(character);
  ConsoleCheckBreak();
}

void ConsoleClearToEol() {
  pc::Machine& m = pc::Pc();
  // Pokes directly instead of using Put, so the cursor stays and clearing column 80 of the last
  // line cannot scroll.
  for (int column = m.CursorColumn(); column <= pc::kColumns; ++column) {
    m.Poke(pc::CellOffset(column, m.CursorLine()), 0x20);
    m.Poke(pc::CellOffset(column, m.CursorLine()) + 1, textAttribute);
  }
}

void ConsoleClearScreen() {
  pc::Machine& m = pc::Pc();
  for (int offset = 0; offset < pc::kTextBytes; offset += 2) {
    m.Poke(offset, 0x20);
    m.Poke(offset + 1, textAttribute);
  }
  m.SetCursorPosition(1, 1);
}

std::uint8_t ConsoleReadKey() {
  pc::Machine& m = pc::Pc();
  // Shows everything drawn so far before the program may wait for a key.
  m.Present();
  ConsoleCheckBreak();
  if (pendingScan) {
    std::uint8_t scan = *pendingScan;
    pendingScan.reset();
    return scan;
  }
  std::optional<pc::Key> key = m.ReadKey();
  if (!key) Break();
  // An extended key takes two calls: 0 now, its scan code on the next.
  if (key->code == 0) pendingScan = key->scan;
  return key->code;
}

bool ConsoleKeyWaiting() { return pendingScan.has_value() || pc::Pc().KeyWaiting(); }

void ConsoleDelay(int ms) {
  pc::Machine& m = pc::Pc();
  // Widened before multiplying; in a 32-bit int the product would overflow from 2148 ms.
  m.WaitUntil(m.Now() + static_cast<pc::Nanos>(ms) * 1'000'000);
}
