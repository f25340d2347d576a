// The name a new file is written under beside the one it is to take, on
// every system: ".NAME.XXXXXX" in the same directory, the six X's made
// unique and unpredictable, so that another process can neither guess it
// to plant a file there first nor take it for the finished file.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Six bytes of the system's own randomness for a name.
using NameRandom = std::array<unsigned char, 6>;

// The new file's last part for the last part `name`: a dot, `name` cut so
// that the whole stays within 255 characters, and ".XXXXXX".
template <typename Char>
std::basic_string<Char> TemporaryPartOf(std::basic_string_view<Char> name) {
  constexpr std::size_t kLongest = 255 - 8;
  static constexpr Char kTail[] = {'.', 'X', 'X', 'X', 'X', 'X', 'X', 0};
  std::basic_string<Char> part(1, Char('.'));
  part += name.substr(0, kLongest);
  part += kTail;
  return part;
}

// Puts six letters or digits in place of the last six characters of
// `temporary` (its X's): from `random`, or where the system had none to
// give yet, from `process` (the process's number) and a count of the
// calls, which the new file's exclusive creation still keeps from ever
// being anyone else's file.
template <typename Char>
void FillUnique(std::basic_string<Char>& temporary, std::optional<NameRandom> random, unsigned process) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned counter = 0;
  NameRandom bytes{};
  if (random) {
    bytes = *random;
  } else {
    unsigned seed = process * 2654435761u + ++counter * 40503u;
    for (unsigned char& r : bytes) r = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
  }
  for (std::size_t i = 0; i < bytes.size(); ++i)
    temporary[temporary.size() - bytes.size() + i] = static_cast<Char>(kAlphabet[bytes[i] % (sizeof kAlphabet - 1)]);
}

}  // namespace platform
