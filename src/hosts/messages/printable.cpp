/*
 * Copies text while replacing what a terminal could act on with visible escapes. Printable and
 * Shown share the loop in Escaped, which takes one UTF-8 character at a time, and differ only in
 * whether a backslash is doubled.
 */
#include "hosts/messages/printable.h"

#include <optional>

#include "pc/cp437.h"

namespace hosts {

namespace {

std::string Escaped(std::string_view text, bool backslash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  auto escapeByte = [&](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  while (!text.empty()) {
    std::string_view before = text;
    std::optional<char32_t> c = cp437::NextUtf8(text);
    // NextUtf8 moves `text` past what it read, so the difference in length gives the bytes of this
    // character.
    std::string_view bytes = before.substr(0, before.size() - text.size());
    if (!c) {
      for (char b : bytes) escapeByte(static_cast<unsigned char>(b));
    } else if (*c < 0x20 || *c == 0x7F) {
      escapeByte(static_cast<unsigned char>(*c));
    } else if (Hidden(*c)) {
      out += "\\u";
      // Four digits are enough, as Hidden names nothing above U+2069: U+202E gives 2, 0, 2, E.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(*c >> shift) & 15];
    } else if (*c == '\\' && backslash) {
      out += "\\\\";
    } else {
      out += bytes;
    }
  }
  return out;
}

}  // namespace

bool Hidden(char32_t c) {
  const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
  const bool direction = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                         (c >= 0x2066 && c <= 0x2069);
  return control || direction;
}

std::string Printable(std::string_view text) { return Escaped(text, true); }

std::string Shown(std::string_view text) { return Escaped(text, false); }

}  // namespace hosts
