// The main menu's items and their flash. The form runs flash the item that
// opened them, so this sits apart from the menu loop that calls them.
#pragma once

#include <string_view>

struct MenuItem {
  int line;
  std::string_view label;  // 21 characters, written at column 30
};
inline constexpr int kMenuItems = 4;
inline constexpr int kMenuColumn = 30;
extern const MenuItem MenuItems[kMenuItems + 1];  // indexed 1-4

// The colours of an item: light blue, on light grey under the bar.
inline constexpr int kItemColour = 9;
inline constexpr int kBarBackground = 7;

// The four-step flash of a menu item, 70 ms; ends in the bar's colours.
void FlashItem(int line, std::string_view label);
