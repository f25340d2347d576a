/*
 * Keeps the menu's wording and positions, and flashes an item by rewriting its label in place in
 * changing colours; the equal label lengths keep the bar one width.
 */
#include "app/menu_items.h"

#include "console/console.h"

const MenuItem MenuItems[kMenuItems + 1] = {
    {0, ""},
    {13, "Apply as a Vga Artist"},
    {14, "Apply as a Coder     "},
    {15, "Apply as a Dist or HQ"},
    {16, "Quit                 "},
};

void FlashItem(int line, std::string_view label) {
  ConsoleMoveTo(kMenuColumn, line);
  ConsoleSetBackground(kBarBackground);
  ConsoleSetForeground(15);
  ConsoleWrite(label);
  ConsoleDelay(10);
  static constexpr struct {
    int colour, ms;
  } kRounds[] = {{11, 10}, {15, 20}, {kItemColour, 30}};
  for (const auto& round : kRounds) {
    ConsoleMoveTo(kMenuColumn, line);
    ConsoleSetForeground(round.colour);
    ConsoleWrite(label);
    ConsoleDelay(round.ms);
  }
  // Only later writes turn black; the label stays on grey.
  ConsoleSetBackground(0);
}
