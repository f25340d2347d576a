// The program's screen pictures: rows of 80 cells (character byte, then
// attribute byte), row R belonging on screen line R, row 0 blank.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The group's home board: its name and telephone number appear in the
// closing picture and in the application file's contact line.
inline constexpr std::string_view HOME_BOARD_NAME = "Quelbrook";
inline constexpr std::string_view HOME_BOARD_PHONE = "+46-8-555 0173";
// The application file's contact line gives the number 32 places.
static_assert(HOME_BOARD_PHONE.size() <= 32, "the home board's number does not fit the contact line");

extern const std::array<std::uint8_t, 25 * 160> MenuPicture;
extern const std::array<std::uint8_t, 21 * 160> ClosingPicture;
// The closing picture's instructions (lines 12-17, from column 3) as text:
// plain ASCII, so code page 437 and UTF-8 alike; the empty one is the
// blank line between them.
extern const std::array<std::string_view, 6> ClosingInstructions;
extern const std::array<std::uint8_t, 25 * 160> VgaArtistPicture;
extern const std::array<std::uint8_t, 25 * 160> CoderPicture;
extern const std::array<std::uint8_t, 25 * 160> DistPicture;
