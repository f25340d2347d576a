#include "vga/files/gif_lzw.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace vga::gif {

namespace {

constexpr int kCodes = 4096;  // GIF codes are 12 bits at most

// The string table as a tree: for each string and index, the code of that
// string with the index added, 0 for none (no string longer than one index
// has a code that low). Rows are emptied lazily after a clear code.
class StringTable {
 public:
  explicit StringTable(int indices)
      : indices_(static_cast<std::size_t>(indices)), next_(kCodes * indices_), rowEpoch_(kCodes, 0) {}
  int Next(int code, int index) const {
    return rowEpoch_[static_cast<std::size_t>(code)] == epoch_ ? next_[Slot(code, index)] : 0;
  }
  void Set(int code, int index, int longer) {
    if (rowEpoch_[static_cast<std::size_t>(code)] != epoch_) {
      std::fill_n(next_.begin() + static_cast<std::ptrdiff_t>(Slot(code, 0)), indices_, std::uint16_t{0});
      rowEpoch_[static_cast<std::size_t>(code)] = epoch_;
    }
    next_[Slot(code, index)] = static_cast<std::uint16_t>(longer);
  }
  void Clear() { ++epoch_; }

 private:
  std::size_t Slot(int code, int index) const {
    return static_cast<std::size_t>(code) * indices_ + static_cast<std::size_t>(index);
  }
  std::size_t indices_;
  std::vector<std::uint16_t> next_;
  std::vector<std::uint32_t> rowEpoch_;
  std::uint32_t epoch_ = 1;
};

// How many readings of the pixels a string may follow at once: enough for
// the runs of a text screen, few enough to stay quick.
constexpr std::size_t kReadings = 16;

struct Match {
  int code;
  std::size_t length;
};

class Encoder {
 public:
  Encoder(const PixelChoices& pixels, int codeSize)
      : pixels_(pixels), count_(pixels.preferred.size()), clear_(1 << codeSize), table_(clear_) {
    readings_.reserve(2 * kReadings);
    longer_.reserve(2 * kReadings);
  }

  std::vector<std::uint16_t> Codes() {
    const int end = clear_ + 1;
    std::vector<std::uint16_t> codes{static_cast<std::uint16_t>(clear_)};
    int nextCode = end + 1;
    std::size_t at = 0;
    if (count_ > 0) {
      Match match = Longest(0, pixels_.preferred[0]);
      if (pixels_.other[0] != pixels_.preferred[0]) {
        const Match other = Longest(0, pixels_.other[0]);
        if (other.length > match.length) match = other;
      }
      for (;;) {
        codes.push_back(static_cast<std::uint16_t>(match.code));
        at += match.length;
        if (at == count_) break;
        // The decoder adds this string with the first index of the next
        // one when it reads the next code: so that index is chosen now.
        auto [next, index] = Begin(at, match.code, nextCode);
        if (++nextCode == kCodes) {
          codes.push_back(static_cast<std::uint16_t>(clear_));
          table_.Clear();
          nextCode = end + 1;
          next = Longest(at, index);
        }
        match = next;
      }
    }
    codes.push_back(static_cast<std::uint16_t>(end));
    return codes;
  }

 private:
  // The longest string in the table that the pixels from `at` can be read
  // as, starting with `index`: every reading is followed (up to kReadings
  // of them), the preferred one first.
  Match Longest(std::size_t at, int index) {
    readings_.assign(1, index);
    std::size_t length = 1;
    for (; at + length < count_; ++length) {
      const int a = pixels_.preferred[at + length], b = pixels_.other[at + length];
      longer_.clear();
      for (int code : readings_) {
        if (int n = table_.Next(code, a)) longer_.push_back(n);
        if (b != a)
          if (int n = table_.Next(code, b)) longer_.push_back(n);
        if (longer_.size() >= kReadings) break;
      }
      if (longer_.empty()) break;
      readings_.swap(longer_);
    }
    return {readings_.front(), length};
  }

  // Adds `code`'s string with the index that begins the next string at `at`
  // to the table as `newCode`, and returns that next string: of two indices
  // the one that begins the longer string, the preferred one on a tie.
  std::pair<Match, int> Begin(std::size_t at, int code, int newCode) {
    const int a = pixels_.preferred[at], b = pixels_.other[at];
    table_.Set(code, a, newCode);
    const Match withA = Longest(at, a);
    if (a == b) return {withA, a};
    table_.Set(code, a, 0);
    table_.Set(code, b, newCode);
    const Match withB = Longest(at, b);
    if (withB.length > withA.length) return {withB, b};
    table_.Set(code, b, 0);
    table_.Set(code, a, newCode);
    return {withA, a};
  }

  const PixelChoices& pixels_;
  std::size_t count_;
  int clear_;
  StringTable table_;
  std::vector<int> readings_, longer_;
};

}  // namespace

std::vector<std::uint16_t> LzwCodes(const PixelChoices& pixels, int codeSize) {
  return Encoder(pixels, codeSize).Codes();
}

std::vector<std::uint8_t> PackCodes(const std::vector<std::uint16_t>& codes, int codeSize,
                                    const std::vector<std::uint8_t>& indices) {
  const int clear = 1 << codeSize, end = clear + 1;
  std::vector<std::uint8_t> bytes;
  std::uint64_t bits = 0;
  int pending = 0;
  // The decoder's state: the width it reads the next code in, the code its
  // next string gets, and whether the last code was a clear code (after
  // which it adds no string).
  int width = codeSize + 1, nextCode = end + 1;
  bool fresh = true;
  for (std::uint16_t code : codes) {
    const int value = code < clear && !indices.empty() ? indices[code] : code;
    bits |= static_cast<std::uint64_t>(value) << pending;
    for (pending += width; pending >= 8; pending -= 8, bits >>= 8) bytes.push_back(static_cast<std::uint8_t>(bits));
    if (code == clear) {
      width = codeSize + 1;
      nextCode = end + 1;
      fresh = true;
    } else if (code != end) {
      if (!fresh && nextCode < kCodes && ++nextCode == 1 << width && width < 12) ++width;
      fresh = false;
    }
  }
  if (pending > 0) bytes.push_back(static_cast<std::uint8_t>(bits));
  return bytes;
}

}  // namespace vga::gif
