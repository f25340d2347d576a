// One form run: flash the chosen item, sweep in the form, read its fields,
// then save the answers or drop them, and sweep the menu back.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/menu_items.h"
#include "pictures/pictures.h"

enum ApplicationType : int { VgaArtist = 1, Coder = 2, DistOrHq = 3 };

struct FieldSpec {
  int column;
  int line;
  int maxLength;
  // The question as the form's picture shows it, ending two columns before
  // the field (the picture draws its own copy; a test holds them equal).
  std::string_view screenLabel;
  std::string_view fileLabel;  // the label of its line in the application file
};

struct FormSpec {
  const MenuItem* menuItem;  // the item that opens the form, flashed first
  const std::array<std::uint8_t, 25 * 160>* picture;
  std::string_view headerLine;  // line 6 of the application file
  std::span<const FieldSpec> fields;
  bool requestBlock;  // the "why we should pick your board" lines
};

inline constexpr int kMaxFields = 11;

// Indexed by ApplicationType; entry 0 is unused.
extern const FormSpec FormSpecs[4];

void RunForm(int type);
