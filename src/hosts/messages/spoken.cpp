/*
 * Turns the program's code-page-437 texts into plain UTF-8 phrases. Spoken converts and trims, and
 * the menu, heading and question functions build on it; ClosingWords also squeezes the blanks
 * inside each line.
 */
#include "hosts/messages/spoken.h"

#include <utility>

#include "app/form_run.h"
#include "app/menu_items.h"
#include "pc/cp437.h"

namespace hosts {

// The result points into `text`, which must outlive it; a text of blanks alone gives an empty
// view.
std::string_view Trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Spoken(std::string_view text) { return std::string(Trimmed(cp437::ToUtf8(text))); }

std::string MenuItemName(int item) { return Spoken(MenuItems[item].label); }

std::string MenuItemPlace(int item) {
  return MenuItemName(item) + ", " + std::to_string(item) + " of " + std::to_string(kMenuItems);
}

std::string FormHeading(const FormSpec& form) {
  return Spoken(form.menuItem->label) + ": " + std::to_string(form.fields.size()) + " questions.";
}

std::string Question(const FieldSpec& field) {
  std::string label = Spoken(field.screenLabel);
  // The label's own colon goes, since a new one follows the limit.
  if (!label.empty() && label.back() == ':') label.pop_back();
  return label + " (at most " + std::to_string(field.maxLength) + " characters):";
}

std::vector<std::string> ClosingWords(std::span<const std::string_view> lines) {
  std::vector<std::string> words;
  for (std::string_view line : lines) {
    const std::string glyphs = cp437::ToUtf8(line);
    std::string squeezed;
    for (char c : Trimmed(glyphs))
      if (c != ' ' || squeezed.back() != ' ') squeezed += c;
    words.push_back(std::move(squeezed));
  }
  return words;
}

}  // namespace hosts
