// The program shell: start-up, main menu, close-down.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {
class Machine;
}

// The current menu item, 1-4; before the menu starts it counts the 63
// steps of the opening fade.
extern std::uint8_t MenuSelection;

struct MenuItem {
  int line;
  std::string_view label;  // 21 characters, written at column 30
};
inline constexpr int kMenuItems = 4;
inline constexpr int kMenuColumn = 30;
extern const MenuItem MenuItems[kMenuItems + 1];  // indexed 1-4

// Redraws the bar on item 1-4, and its two neighbours unhighlighted.
void DrawMenuHighlight(int item);
// Runs the menu until the user leaves it.
void MenuLoop();
// The four-step flash of a menu item, 70 ms; ends in the bar's colours.
void FlashItem(int line, std::string_view label);

// The whole program, from the console's start-up to the closing picture.
// Returns the exit status of a normal end; other ends arrive as
// pc::ProgramEnd.
int VornaApply();

// Runs the program on `machine`: attaches it, runs, turns every end into an
// exit status, and presents the last frame.
int RunProgram(pc::Machine& machine);
