// Screen effects: one palette entry, the vertical retrace, the hardware
// cursor, a BIOS timed wait, and four ways of sweeping a picture onto the
// text screen. These talk to the VGA and BIOS of the machine directly, not
// through the console, and never move the console cursor or change its
// attribute.
//
// A picture is rows of 80 cells, 160 bytes a row, each cell a character
// byte then an attribute byte, with row R belonging on screen line R. Row 0
// has no line of its own: a cell whose target is line 0 is skipped, though
// a sweep reading the picture in sequence still steps over its bytes.
#pragma once

#include <cstdint>
#include <span>

using PictureBytes = std::span<const std::uint8_t>;

void SetDacColor(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
void GetDacColor(std::uint8_t index, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);
// Returns at the start of the next vertical retrace.
void WaitVerticalRetrace();
// Hides the cursor (shape 26h-07h).
void CursorOff();
// Shows the cursor on scan lines 5 to 6.
void CursorOn();
// BIOS timed wait of ms milliseconds.
void WaitMilliseconds(std::uint16_t ms);

// The picture slides in from the right edge: step s puts picture columns
// 1..s on screen columns 81-s..80, rows firstRow-1..lastRow-1.
void SlideInFromRight(std::uint8_t firstRow, std::uint8_t width, std::uint8_t lastRow,
                      PictureBytes picture);
// Step s rewrites columns s, s-1, ... 1, rows topRow..bottomRow-1.
void WipeFromLeft(std::uint8_t topRow, std::uint8_t width, std::uint8_t bottomRow,
                  PictureBytes picture);
// Step s rewrites columns 81-s, 82-s, ... 80, rows topRow..bottomRow-1.
void WipeFromRight(std::uint8_t topRow, std::uint8_t width, std::uint8_t bottomRow,
                   PictureBytes picture);
// 26 frames, each a 2 ms wait and a retrace: picture rows 0..rows rise from
// the bottom, `width` cells a row, until row 0 passes above line 1.
void RiseFromBottom(std::uint8_t width, std::uint8_t rows, PictureBytes picture);
