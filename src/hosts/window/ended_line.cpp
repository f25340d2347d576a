/*
 * Turns the line about the saved form into one row of code page 437 cells and lays it over the
 * bottom row of a screen passed by value, while the title takes the same line as it is.
 */
#include "hosts/window/ended_line.h"
#include "hosts/window/window.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "pc/cp437.h"

namespace window {

std::array<std::uint8_t, pc::kColumns> SavedLineCodes(std::string_view line) {
  std::vector<std::uint8_t> codes;
  while (!line.empty()) {
    // NextUtf8 takes what it reads off the front of `line`, which ends the loop.
    std::optional<char32_t> c = cp437::NextUtf8(line);
    std::optional<std::uint8_t> code = c ? cp437::CodeOf(*c) : std::nullopt;
    codes.push_back(code ? *code : static_cast<std::uint8_t>('?'));
  }
  constexpr std::size_t kHead = 38, kTail = 39;
  static_assert(kHead + 3 + kTail == pc::kColumns);
  if (codes.size() > pc::kColumns) {
    // With 100 codes, 23 go from the middle and three dots come in, leaving exactly 80, so the
    // copy below cannot overrun `cells`.
    codes.erase(codes.begin() + kHead, codes.end() - kTail);
    codes.insert(codes.begin() + kHead, 3, static_cast<std::uint8_t>('.'));
  }
  std::array<std::uint8_t, pc::kColumns> cells;
  cells.fill(' ');
  std::copy(codes.begin(), codes.end(), cells.begin());
  return cells;
}

pc::Screen WithSavedLine(pc::Screen screen, std::string_view line) {
  const std::array<std::uint8_t, pc::kColumns> codes = SavedLineCodes(line);
  for (int column = 1; column <= pc::kColumns; ++column) {
    const std::size_t at = static_cast<std::size_t>(pc::CellOffset(column, pc::kLines));
    screen.text[at] = codes[static_cast<std::size_t>(column - 1)];
    screen.text[at + 1] = kSavedLineAttribute;
  }
  return screen;
}

std::string EndedTitle(const std::string& savedLine) {
  return savedLine.empty() ? std::string(kEndedTitle) : std::string(kEndedTitle) + " - " + savedLine;
}

}  // namespace window
