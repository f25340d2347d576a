// Console services: the text console the program writes to and reads keys
// from. Columns 1-80 and lines 1-25; the window is the whole screen. Output
// goes straight into text memory in the current attribute; keys come from
// the BIOS queue. A pending Ctrl-Break is acted on at the next key read or
// write: waiting keys are dropped, "^C" and a line break are written, and
// the run ends with status 255 (pc::ProgramEnd).
#pragma once

#include <cstdint>
#include <string_view>

// Sets the console up on the attached machine: whole-screen window, current
// attribute taken from the cell under the cursor with the blink bit cleared,
// no extended key half read.
void ConsoleStartUp();

// Moves the cursor; a position outside the window is ignored.
void ConsoleMoveTo(int column, int line);
int ConsoleColumn();
int ConsoleLine();

// Foreground 0-15, background kept, blink cleared.
void ConsoleSetForeground(int colour);
// Background colour AND 7, foreground and blink kept.
void ConsoleSetBackground(int colour);
std::uint8_t ConsoleAttribute();

// Writes at the cursor in the current attribute and advances: 7 rings the
// bell, 8 moves one column left except in column 1, 10 goes down a line,
// 13 goes to column 1, any other code shows its glyph. After column 80 the
// cursor goes to column 1 of the next line; below line 25 the window
// scrolls up, the new line blank in the current attribute.
void ConsoleWrite(std::string_view text);
void ConsoleWrite(std::uint8_t character);

// Blanks from the cursor to column 80 in the current attribute; the cursor
// stays.
void ConsoleClearToEol();
// Blanks the window in the current attribute; cursor to column 1, line 1.
void ConsoleClearScreen();

// Waits for a key and returns one code: an extended key gives 0, then its
// scan code on the next call, at once.
std::uint8_t ConsoleReadKey();
// True when a key or the second code of an extended key waits.
bool ConsoleKeyWaiting();

// Busy-waits ms milliseconds.
void ConsoleDelay(int ms);

// Acts on a pending Ctrl-Break now, as a key read or write would. The
// program's end calls this so that a break during the last steps counts.
void ConsoleCheckBreak();
