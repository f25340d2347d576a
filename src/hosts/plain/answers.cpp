/*
 * Checks a typed line and turns it into keys. CheckAnswer decodes it character by character, stops
 * at the first one a field cannot take and names it through Named, and measures the length last.
 * An answer comes back with either keys or a refusal, not both.
 */
#include "hosts/plain/answers.h"

#include <cstdio>
#include <optional>

#include "app/field_reader.h"
#include "pc/cp437.h"
#include "pc/scan_codes.h"

namespace plain {

namespace {

bool Control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Characters that steer the text around them instead of showing: a line
// that quotes one could look other than it is.
bool Format(char32_t c) {
  return c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

std::string Named(char32_t character) {
  char point[16];
  // At least four digits, so a tab is U+0009; eight digits would still fit the buffer.
  std::snprintf(point, sizeof point, "U+%04X", static_cast<unsigned>(character));
  if (Control(character) || Format(character)) return point;
  return cp437::Utf8Of(character) + " (" + point + ")";
}

std::string_view Unescaped(std::string_view line) {
  std::size_t slashes = line.find_first_not_of('\\');
  // Only backslashes followed by exactly "q" lose one: "\\q" becomes "\q", while "\qq" and a bare
  // "q" stay.
  if (slashes != std::string_view::npos && slashes > 0 && line.substr(slashes) == kQuitLine) line.remove_prefix(1);
  return line;
}

Answer CheckAnswer(std::string_view line, int maxLength) {
  Answer answer;
  if (line.empty()) {
    answer.refusal = "An answer cannot be empty: type at least one character.";
    return answer;
  }
  while (!line.empty()) {
    std::optional<char32_t> c = cp437::NextUtf8(line);
    if (!c) {
      answer.keys.clear();
      answer.refusal = "That answer is not UTF-8 text.";
      return answer;
    }
    std::optional<pc::Key> key = pc::KeyOfCharacter(*c);
    std::string refusal;
    // The order matters: control characters get their own reason first, and key is read only once
    // it is known to be set.
    if (Control(*c))
      refusal = "That answer holds a control character (" + Named(*c) + "), which a form cannot take.";
    else if (!key)
      refusal = "The character " + Named(*c) + " is not in code page 437, the character set of VORNA.APP.";
    else if (!FieldTakes(key->code))
      // Its code is one of the keys the field reader acts on.
      refusal = "The character " + Named(*c) + " cannot be typed into a form.";
    if (!refusal.empty()) {
      answer.keys.clear();
      answer.refusal = refusal;
      return answer;
    }
    answer.keys.push_back(*key);
  }
  // Counts keys, not UTF-8 bytes, so "é" is one character. With a limit of 25, 25 keys pass and 26
  // are refused.
  if (static_cast<int>(answer.keys.size()) > maxLength) {
    answer.refusal = "That answer has " + std::to_string(answer.keys.size()) +
                     " characters; this question takes at most " + std::to_string(maxLength) + ".";
    answer.keys.clear();
  }
  return answer;
}

}  // namespace plain
