// The heading that every picture but the closing one carries on lines 1-8,
// and the closing one two lines lower: the group's logo with the frame line
// woven through it and running under it, then the artist's credit. Also
// the ink legend that all the pictures share, so one key is one colour
// everywhere.
#pragma once

#include <array>
#include <string_view>

#include "pictures/picture_source.h"

namespace pictures {

// g light grey, B light blue, u blue, l light blue on grey, b blue on grey,
// d dark grey, f dark grey on grey (the frame line where it crosses a
// letter), m light magenta, p magenta, w white.
inline constexpr std::array<Ink, 10> kLegend = {{
    {'g', 0x07}, {'B', 0x09}, {'u', 0x01}, {'l', 0x79}, {'b', 0x71},
    {'d', 0x08}, {'f', 0x78}, {'m', 0x0D}, {'p', 0x05}, {'w', 0x0F},
}};

// The letters fade from grey at the top to blue at the foot; the frame line
// passes behind V, R and A and in front of O and N.
inline constexpr std::array<std::string_view, 8> kHeadingGlyphs = {
    "    ███▌    ▐███    ▄████████▄    ██████████▄    ███▄    ▐███    ▄████████▄",
    " · ─░░░▌────▐░░░───────▀──▀───────░░░▌────▐░░░───────▄───▐──────░░░░▀──▀░░░░─ ·",
    "    ▐░▒▒    ░▒▒▌   ░▒▒▌    ▐░▒▒   ░▒▒▌   ▄░▒▒▀   ░▒▒▀░▒▄ ▐░▒▒   ░▒▒▌    ▐░▒▒",
    "     ▒▓▓▌  ▐▒▓▓    ▒▓▓▌    ▐▒▓▓   ▒▓▓▓▓▓▓▓▓▀     ▒▓▓▌ ▀▒▓▄▒▓▓   ▒▓▓▓▓▓▓▓▓▓▓▓",
    "     ▐▓▓▓▄▄▓▓▓▌    ▓▓▓▓▄  ▄▓▓▓▓   ▓▓▓▌  ▀▓▓▓▄    ▓▓▓▌   ▀▓▓▓▓   ▓▓▓▌    ▐▓▓▓",
    "      ▀▓█████▀      ▀▓███████▀    ▓██▌    ▀▓██   ▓██▌    ▀▓██   ▓██▌    ▐▓██",
    "·  ─ ── ──────────────────────────────────────────────────────────────── ── ─  ·",
    "                                        ── ── ─  logo by Tavi of Vorna  ─ ── ───",
};

inline constexpr std::array<std::string_view, 8> kHeadingInks = {
    "    gggg    gggg    gggggggggg    ggggggggggg    gggg    gggg    gggggggggg",
    " d dlllgddddgllldddffffgddgffffdddlllgddddgllldddffffgdddgfffdddllllgddglllld d",
    "    Blll    lllB   lllB    Blll   lllB   BlllB   lllBllB Blll   lllB    Blll",
    "     lllB  Blll    lllB    Blll   lllllllllB     lllB BllBlll   llllllllllll",
    "     ulbbuulbbu    lbbbu  ulbbb   lbbu  ulbbu    lbbu   ulbbb   lbbu    ulbb",
    "      ubuuuuuu      ubuuuuuuuu    buuu    ubuu   buuu    ubuu   buuu    ubuu",
    "d  d dd dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd dd d  d",
    "                                        dddddddddddddddddddddddddddddddddddddddd",
};

// The frame line that closes the logo, reused at the foot of the closing
// and form pictures.
inline constexpr std::string_view kFrameGlyphs = kHeadingGlyphs[6];
inline constexpr std::string_view kFrameInks = kHeadingInks[6];

}  // namespace pictures
