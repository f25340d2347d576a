// BIOS keys: the (character code, scan code) pairs that INT 16h gives for
// the keys the hosts know by name. Extended keys have character code 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "pc/cp437.h"
#include "pc/pc.h"

namespace pc {

inline constexpr Key kKeyEnter{13, 0x1C};
inline constexpr Key kKeyEscape{27, 0x01};
inline constexpr Key kKeyBackspace{8, 0x0E};
inline constexpr Key kKeyTab{9, 0x0F};

inline constexpr std::uint8_t kScanUp = 72;
inline constexpr std::uint8_t kScanDown = 80;
inline constexpr std::uint8_t kScanLeft = 75;
inline constexpr std::uint8_t kScanRight = 77;
inline constexpr std::uint8_t kScanHome = 71;
inline constexpr std::uint8_t kScanEnd = 79;
inline constexpr std::uint8_t kScanPageUp = 73;
inline constexpr std::uint8_t kScanPageDown = 81;
inline constexpr std::uint8_t kScanInsert = 82;
inline constexpr std::uint8_t kScanDelete = 83;
// F1-F10 are 59-68 in a row; F11 and F12 came later and sit apart.
inline constexpr std::uint8_t kScanF1 = 59;
inline constexpr std::uint8_t kScanF11 = 133;
inline constexpr std::uint8_t kScanF12 = 134;

// Scan code of function key n, 1-12.
constexpr std::uint8_t ScanOfF(int n) {
  return n <= 10 ? static_cast<std::uint8_t>(kScanF1 + n - 1) : n == 11 ? kScanF11 : kScanF12;
}

// What the BIOS gives for a character key held with Alt: code 0 and a scan
// code of the key's place on the keyboard, whatever the shift state (the
// digit row has scan codes of its own under Alt). Nothing for a character
// with no such key.
struct AltRow {
  std::string_view keys;
  std::uint8_t firstScan;
};
inline constexpr AltRow kAltRows[] = {
    {"qwertyuiop[]", 0x10}, {"asdfghjkl;'`", 0x1E}, {"\\zxcvbnm,./", 0x2B},
    {"QWERTYUIOP{}", 0x10}, {"ASDFGHJKL:\"~", 0x1E}, {"|ZXCVBNM<>?", 0x2B},
    {"1234567890-=", 0x78}, {"!@#$%^&*()_+", 0x78},
};
constexpr std::optional<std::uint8_t> AltScanOf(char c) {
  for (const AltRow& row : kAltRows)
    if (std::size_t at = row.keys.find(c); at != std::string_view::npos)
      return static_cast<std::uint8_t>(row.firstScan + at);
  return std::nullopt;
}

// The key a typed character gives: its code-page-437 code, or nothing when
// code page 437 has none. Text never makes an extended key (code 0) nor a
// control code.
constexpr std::optional<Key> KeyOfCharacter(char32_t character) {
  std::optional<std::uint8_t> code = cp437::CodeOf(character);
  if (!code || *code == 0) return std::nullopt;
  return Key{*code, 0};
}

// A host's own code for a key (a virtual-key code, an SDL keycode, the last
// byte of a terminal's escape sequence) beside the BIOS key it stands for:
// each host knows its keyboard's named keys from a table of these.
template <typename Code>
struct CodedKey {
  Code code;
  Key key;
};

// The key that `code` stands for in `table`; nothing when it is not there.
template <typename Code, std::size_t N>
constexpr std::optional<Key> KeyOfCode(const CodedKey<Code> (&table)[N], std::type_identity_t<Code> code) {
  for (const CodedKey<Code>& entry : table)
    if (entry.code == code) return entry.key;
  return std::nullopt;
}

// The keys with names, as key scripts and documentation spell them.
struct NamedKey {
  const char* name;
  Key key;
};
inline constexpr NamedKey kNamedKeys[] = {
    {"Enter", kKeyEnter},
    {"Esc", kKeyEscape},
    {"Backspace", kKeyBackspace},
    {"Tab", kKeyTab},
    {"Up", {0, kScanUp}},
    {"Down", {0, kScanDown}},
    {"Left", {0, kScanLeft}},
    {"Right", {0, kScanRight}},
    {"Home", {0, kScanHome}},
    {"End", {0, kScanEnd}},
    {"PgUp", {0, kScanPageUp}},
    {"PgDn", {0, kScanPageDown}},
    {"Ins", {0, kScanInsert}},
    {"Del", {0, kScanDelete}},
    {"F1", {0, ScanOfF(1)}},
    {"F2", {0, ScanOfF(2)}},
    {"F3", {0, ScanOfF(3)}},
    {"F4", {0, ScanOfF(4)}},
    {"F5", {0, ScanOfF(5)}},
    {"F6", {0, ScanOfF(6)}},
    {"F7", {0, ScanOfF(7)}},
    {"F8", {0, ScanOfF(8)}},
    {"F9", {0, ScanOfF(9)}},
    {"F10", {0, ScanOfF(10)}},
    {"F11", {0, ScanOfF(11)}},
    {"F12", {0, ScanOfF(12)}},
};

}  // namespace pc
