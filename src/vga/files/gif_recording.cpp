#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "vga/files/gif_lzw.h"
#include "vga/files/picture_files.h"

namespace vga {

namespace {

constexpr pc::Nanos kCentisecond = 10'000'000;
// The last picture stays up this long before the loop starts again.
constexpr int kLastHold = 200;
constexpr int kLongestDelay = 0xFFFF;

std::uint32_t ColourAt(const Image& image, int x, int y) {
  const std::uint8_t* p = image.Pixel(x, y);
  return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
};

// The smallest rectangle holding every pixel where `now` differs from `before`.
Rect ChangedPart(const Image& before, const Image& now) {
  constexpr std::size_t kRowBytes = kWidth * 4;
  auto rowEqual = [&](int y) { return std::memcmp(before.Pixel(0, y), now.Pixel(0, y), kRowBytes) == 0; };
  int top = 0, bottom = kHeight - 1;
  while (top < kHeight && rowEqual(top)) ++top;
  if (top == kHeight) return {};
  while (rowEqual(bottom)) --bottom;
  int left = kWidth, right = -1;
  for (int y = top; y <= bottom; ++y) {
    for (int x = 0; x < left; ++x)
      if (std::memcmp(before.Pixel(x, y), now.Pixel(x, y), 4) != 0) {
        left = x;
        break;
      }
    for (int x = kWidth - 1; x > right; --x)
      if (std::memcmp(before.Pixel(x, y), now.Pixel(x, y), 4) != 0) {
        right = x;
        break;
      }
  }
  return {left, top, right - left + 1, bottom - top + 1};
}

// The bits of an index into a colour table of `entries` at least: a table
// holds 2, 4, ... 256 colours.
int TableBits(std::size_t entries) {
  int bits = 1;
  while ((std::size_t{1} << bits) < entries) ++bits;
  return bits;
}

// A frame as it goes into the file, coded for a colour table of its own.
struct Frame {
  Rect part;
  int delay = 0;
  std::vector<std::uint32_t> colours;  // the colour of each index
  bool transparent = false;            // then the index after the colours is transparent
  int codeSize = 2;
  std::vector<std::uint16_t> codes;
  std::size_t dataBytes = 0;  // the codes as packed
  std::size_t Indices() const { return colours.size() + (transparent ? 1 : 0); }
  std::size_t TableBytes() const { return std::size_t{3} << TableBits(Indices()); }
};

// `part` of `image` as the smaller of two frames that show it over `canvas`
// (over nothing when that is null); nothing when the part has more colours
// than a table holds. One has every colour of the part and no transparency.
// The other, over a canvas, has the colours of the changed pixels and a
// transparent index that the pixels the canvas shows already may take; it
// takes that index unless the pixel's own colour makes the longer string.
// Transparency pays where what stays is busier than what changes; where
// what stays is plain, leaving holes in it breaks its runs.
std::optional<Frame> Encode(const Image& image, const Image* canvas, Rect part) {
  const std::size_t count = static_cast<std::size_t>(part.width) * static_cast<std::size_t>(part.height);
  // Each pixel as the number of its colour (in order of first appearance),
  // and whether the canvas shows it already.
  std::vector<std::uint32_t> colours;
  std::vector<bool> changes;  // whether some changed pixel has the colour
  std::vector<std::uint8_t> colourOf(count);
  std::vector<bool> same(count);
  std::uint32_t lastColour = 0xFFFFFFFF;
  std::uint8_t lastNumber = 0;
  std::size_t i = 0;
  for (int y = part.top; y < part.top + part.height; ++y)
    for (int x = part.left; x < part.left + part.width; ++x, ++i) {
      const std::uint32_t colour = ColourAt(image, x, y);
      if (colour != lastColour) {
        auto found = std::find(colours.begin(), colours.end(), colour);
        if (found == colours.end()) {
          if (colours.size() == 256) return std::nullopt;
          colours.push_back(colour);
          changes.push_back(false);
          found = colours.end() - 1;
        }
        lastColour = colour;
        lastNumber = static_cast<std::uint8_t>(found - colours.begin());
      }
      colourOf[i] = lastNumber;
      same[i] = canvas && colour == ColourAt(*canvas, x, y);
      if (!same[i]) changes[lastNumber] = true;
    }

  std::optional<Frame> best;
  gif::PixelChoices pixels{std::vector<std::uint8_t>(count), std::vector<std::uint8_t>(count)};
  auto attempt = [&](bool transparent) {
    Frame f;
    f.part = part;
    f.transparent = transparent;
    std::vector<int> indexOf(colours.size(), -1);
    for (std::size_t n = 0; n < colours.size(); ++n)
      if (!transparent || changes[n]) {
        indexOf[n] = static_cast<int>(f.colours.size());
        f.colours.push_back(colours[n]);
      }
    if (f.Indices() > 256) return;
    const auto clear = static_cast<std::uint8_t>(f.colours.size());
    for (std::size_t p = 0; p < count; ++p) {
      const int index = indexOf[colourOf[p]];
      const auto own = index >= 0 ? static_cast<std::uint8_t>(index) : clear;
      pixels.preferred[p] = transparent && same[p] ? clear : own;
      pixels.other[p] = own;
    }
    f.codeSize = std::max(2, TableBits(f.Indices()));
    f.codes = gif::LzwCodes(pixels, f.codeSize);
    f.dataBytes = gif::PackCodes(f.codes, f.codeSize).size();
    if (!best || f.TableBytes() + f.dataBytes < best->TableBytes() + best->dataBytes) best = std::move(f);
  };
  attempt(false);
  if (std::find(same.begin(), same.end(), true) != same.end()) attempt(true);
  return best;
}

// The bytes of image data `bytes` long in sub-blocks of up to 255.
std::size_t InBlocks(std::size_t bytes) { return bytes + (bytes + 254) / 255 + 1; }

// The codes of `frame` for the wider code size `to`, when its string table
// never filled (so the strings stay the same): literal codes stay, the
// others move up past the wider clear and end codes.
std::optional<std::vector<std::uint16_t>> Widened(const Frame& frame, int to) {
  const int clear = 1 << frame.codeSize, wider = 1 << to;
  const std::size_t strings = frame.codes.size() - 3;  // after the first code, before the end code
  if (static_cast<std::size_t>(wider + 2) + strings > 4095) return std::nullopt;
  std::vector<std::uint16_t> codes;
  codes.reserve(frame.codes.size());
  for (std::size_t i = 0; i < frame.codes.size(); ++i) {
    const int code = frame.codes[i];
    if (code == clear && i > 0) return std::nullopt;
    codes.push_back(static_cast<std::uint16_t>(code < clear ? code : code + wider - clear));
  }
  return codes;
}

// Which frames take their colours from the global colour table, at what
// code size, and what that table holds. A frame can when the table has its
// colours (and a spare entry for its transparent index) at indices below
// 1 << its code size; a wider code size than the frame's own may reach
// further down the table, and pays when the longer codes cost less than a
// table of the frame's own. The colours go first that save the most table
// bytes, then pairs of them are swapped while that saves more; the table is
// as long as pays.
struct ColourPlan {
  std::vector<std::uint32_t> global;
  std::vector<int> codeSizes;  // for each frame; 0: a table of its own
};

class GlobalTablePlanner {
 public:
  explicit GlobalTablePlanner(const std::vector<Frame>& frames) : frames_(frames) {
    std::map<std::uint32_t, std::size_t> weight;
    for (const Frame& f : frames)
      for (std::uint32_t c : f.colours) weight[c] += f.TableBytes();
    std::vector<std::pair<std::size_t, std::uint32_t>> ranked;
    for (auto [colour, bytes] : weight) ranked.push_back({bytes, colour});
    std::stable_sort(ranked.begin(), ranked.end(), [](auto a, auto b) { return a.first > b.first; });
    if (ranked.size() > 256) ranked.resize(256);
    std::map<std::uint32_t, std::size_t> idOf;
    for (auto [bytes, colour] : ranked) {
      idOf[colour] = colours_.size();
      order_.push_back(colours_.size());
      colours_.push_back(colour);
    }
    position_.resize(colours_.size());
    for (const Frame& f : frames) {
      // Its colours as ids (one that is not among them keeps it out), and
      // its bytes at each code size.
      std::vector<std::size_t> ids;
      for (std::uint32_t c : f.colours) {
        auto found = idOf.find(c);
        ids.push_back(found == idOf.end() ? kNone : found->second);
      }
      ids_.push_back(std::move(ids));
      std::array<std::size_t, 9> bytes;
      bytes.fill(kNone);
      bytes[static_cast<std::size_t>(f.codeSize)] = InBlocks(f.dataBytes);
      for (int size = f.codeSize + 1; size <= 8; ++size)
        if (auto codes = Widened(f, size)) bytes[static_cast<std::size_t>(size)] = InBlocks(gif::PackCodes(*codes, size).size());
      bytes_.push_back(bytes);
    }
  }

  ColourPlan Plan() {
    std::size_t length = 0;
    long best = Saving(length);
    // A text-mode frame shows 16 colours at most: which colours stand in
    // the table's first 16 entries decides which frames can use it at 4
    // bits, the next 16 at 5. Swaps are tried among those, 16 x 32 a
    // round, not over the whole table.
    constexpr std::size_t kFront = 16, kSwapped = 32;
    const std::size_t first = std::min(order_.size(), kFront), second = std::min(order_.size(), kSwapped);
    for (bool better = true; better;) {
      better = false;
      for (std::size_t a = 0; a < first; ++a)
        for (std::size_t b = a + 1; b < second; ++b) {
          std::swap(order_[a], order_[b]);
          std::size_t l = 0;
          const long saving = Saving(l);
          if (saving > best) {
            best = saving;
            length = l;
            better = true;
          } else {
            std::swap(order_[a], order_[b]);
          }
        }
    }
    ColourPlan plan;
    plan.codeSizes.assign(frames_.size(), 0);
    if (best <= 0) return plan;
    for (std::size_t i = 0; i < length; ++i) plan.global.push_back(colours_[order_[i]]);
    Highest();
    const std::size_t size = std::size_t{1} << TableBits(length);
    for (std::size_t n = 0; n < frames_.size(); ++n) plan.codeSizes[n] = CodeSize(n, length, size);
    return plan;
  }

 private:
  static constexpr std::size_t kNone = std::size_t{1} << 40;

  // Each frame's highest index in the table as order_ has it now.
  void Highest() {
    for (std::size_t i = 0; i < order_.size(); ++i) position_[order_[i]] = i;
    highest_.assign(frames_.size(), 0);
    for (std::size_t n = 0; n < frames_.size(); ++n)
      for (std::size_t id : ids_[n]) highest_[n] = std::max(highest_[n], id == kNone ? kNone : position_[id]);
  }

  // The code size at which frame `n` saves most with a table of the first
  // `used` colours of order_ and `size` entries; 0 if it saves nothing.
  int CodeSize(std::size_t n, std::size_t used, std::size_t size) const {
    const Frame& f = frames_[n];
    if (highest_[n] >= used || (f.transparent && f.colours.size() >= size)) return 0;
    int bits = std::max(f.codeSize, TableBits(highest_[n] + 1));
    if (f.transparent) bits = std::max(bits, TableBits(f.colours.size() + 1));
    if (bits > 8 || bytes_[n][static_cast<std::size_t>(bits)] == kNone) return 0;
    const std::size_t own = f.TableBytes() + InBlocks(f.dataBytes);
    return bytes_[n][static_cast<std::size_t>(bits)] < own ? bits : 0;
  }

  // The bytes that a table of the first colours of order_ saves, at its
  // best length (which goes to `length`).
  long Saving(std::size_t& length) {
    Highest();
    long best = 0;
    length = 0;
    for (std::size_t size = 2; size <= 256; size *= 2) {
      const std::size_t used = std::min(size, order_.size());
      long saving = -static_cast<long>(3 * size);
      for (std::size_t n = 0; n < frames_.size(); ++n)
        if (int bits = CodeSize(n, used, size))
          saving += static_cast<long>(frames_[n].TableBytes() + InBlocks(frames_[n].dataBytes)) -
                    static_cast<long>(bytes_[n][static_cast<std::size_t>(bits)]);
      if (saving > best) {
        best = saving;
        length = used;
      }
      if (used == order_.size()) break;
    }
    return best;
  }

  const std::vector<Frame>& frames_;
  std::vector<std::uint32_t> colours_;         // the candidates, by id
  std::vector<std::size_t> order_, position_;  // ids in table order, and back
  std::vector<std::vector<std::size_t>> ids_;  // each frame's colours
  std::vector<std::array<std::size_t, 9>> bytes_;  // each frame's data at each code size
  std::vector<std::size_t> highest_;
};

void PutWord(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutColours(std::vector<std::uint8_t>& out, const std::vector<std::uint32_t>& colours, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t c = i < colours.size() ? colours[i] : 0;
    out.insert(out.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                           static_cast<std::uint8_t>(c)});
  }
}

// The whole file: GIF89a, looping, each frame drawn over the one before.
std::vector<std::uint8_t> FileOf(const std::vector<Frame>& frames) {
  const ColourPlan plan = GlobalTablePlanner(frames).Plan();
  const std::vector<std::uint32_t>& global = plan.global;
  const int globalBits = TableBits(global.size());
  std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  PutWord(out, kWidth);
  PutWord(out, kHeight);
  // Eight bits of colour resolution, and the global table's size if any.
  out.push_back(static_cast<std::uint8_t>(0x70 | (global.empty() ? 0 : 0x80 | (globalBits - 1))));
  out.push_back(0);  // background colour
  out.push_back(0);  // pixel aspect ratio: not given
  if (!global.empty()) PutColours(out, global, std::size_t{1} << globalBits);
  static const std::uint8_t kLoop[] = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                       'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
  out.insert(out.end(), std::begin(kLoop), std::end(kLoop));
  std::vector<std::uint8_t> indices;
  for (std::size_t n = 0; n < frames.size(); ++n) {
    const Frame& f = frames[n];
    const int globalCodeSize = plan.codeSizes[n];
    // With the global table: each colour's index there, and the first
    // index the frame does not use for the transparent one.
    int transparent = static_cast<int>(f.colours.size());
    indices.clear();
    if (globalCodeSize) {
      for (std::uint32_t c : f.colours)
        indices.push_back(static_cast<std::uint8_t>(std::find(global.begin(), global.end(), c) - global.begin()));
      if (f.transparent) {
        transparent = 0;
        while (std::find(indices.begin(), indices.end(), transparent) != indices.end()) ++transparent;
        indices.push_back(static_cast<std::uint8_t>(transparent));
      }
      indices.resize(std::size_t{1} << globalCodeSize, 0);
    }
    // Graphic control: left in place (disposal 1), the delay, transparency.
    out.insert(out.end(), {0x21, 0xF9, 4, static_cast<std::uint8_t>(1 << 2 | (f.transparent ? 1 : 0))});
    PutWord(out, f.delay);
    out.push_back(static_cast<std::uint8_t>(f.transparent ? transparent : 0));
    out.push_back(0);
    out.push_back(0x2C);
    PutWord(out, f.part.left);
    PutWord(out, f.part.top);
    PutWord(out, f.part.width);
    PutWord(out, f.part.height);
    const int bits = TableBits(f.Indices());
    out.push_back(static_cast<std::uint8_t>(globalCodeSize ? 0 : 0x80 | (bits - 1)));
    if (!globalCodeSize) PutColours(out, f.colours, std::size_t{1} << bits);
    const int codeSize = globalCodeSize ? globalCodeSize : f.codeSize;
    out.push_back(static_cast<std::uint8_t>(codeSize));
    const std::vector<std::uint8_t> data =
        codeSize == f.codeSize ? gif::PackCodes(f.codes, codeSize, indices)
                               : gif::PackCodes(*Widened(f, codeSize), codeSize, indices);
    for (std::size_t from = 0; from < data.size(); from += 255) {
      const std::size_t length = std::min<std::size_t>(255, data.size() - from);
      out.push_back(static_cast<std::uint8_t>(length));
      out.insert(out.end(), data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + length));
    }
    out.push_back(0);
  }
  out.push_back(0x3B);
  return out;
}

}  // namespace

struct GifRecording::State {
  ByteSink sink;
  bool ok = true;
  // The time of the first picture: every frame edge is rounded from it.
  pc::Nanos origin = 0;
  // The frames so far, and what they show.
  std::vector<Frame> frames;
  Image canvas;
  // The last picture known to stay long enough; coded once the next one is.
  Image accepted;
  pc::Nanos acceptedStart = 0;
  bool haveAccepted = false;
  // The picture showing now, and since when.
  Image current;
  pc::Nanos currentStart = 0;
  bool haveCurrent = false;

  long Centis(pc::Nanos at) const { return static_cast<long>((at - origin + kCentisecond / 2) / kCentisecond); }
  void PutFrame(const Image& image, long delay);
  void PutPart(const Image& image, Rect part, int delay);
};

void GifRecording::State::PutPart(const Image& image, Rect part, int delay) {
  std::optional<Frame> frame = Encode(image, frames.empty() ? nullptr : &canvas, part);
  if (!frame) {
    ok = false;  // more colours than a frame can name; scan-outs have sixteen
    return;
  }
  frame->delay = delay;
  frames.push_back(std::move(*frame));
  for (int y = part.top; y < part.top + part.height; ++y)
    std::memcpy(canvas.Pixel(part.left, y), image.Pixel(part.left, y), static_cast<std::size_t>(part.width) * 4);
}

void GifRecording::State::PutFrame(const Image& image, long delay) {
  if (!ok) return;
  Rect part{0, 0, kWidth, kHeight};
  if (!frames.empty()) {
    part = ChangedPart(canvas, image);
    if (part.width == 0) part = {0, 0, 1, 1};
  }
  const int first = static_cast<int>(std::min<long>(delay, kLongestDelay));
  PutPart(image, part, first);
  // A delay longer than a GIF frame can hold goes on in empty frames.
  for (long rest = delay - first; ok && rest > 0; rest -= kLongestDelay)
    PutPart(image, {0, 0, 1, 1}, static_cast<int>(std::min<long>(rest, kLongestDelay)));
}

GifRecording::GifRecording(ByteSink sink) : state_(std::make_unique<State>()) { state_->sink = std::move(sink); }

GifRecording::~GifRecording() = default;

void GifRecording::Show(const Image& image, pc::Nanos at) {
  State& s = *state_;
  if (!s.haveCurrent) {
    s.origin = at;
    s.current = image;
    s.currentStart = at;
    s.haveCurrent = true;
    return;
  }
  if (image.rgba == s.current.rgba) return;
  if (s.Centis(at) - s.Centis(s.currentStart) >= 2) {
    if (s.haveAccepted) s.PutFrame(s.accepted, s.Centis(s.currentStart) - s.Centis(s.acceptedStart));
    std::swap(s.accepted, s.current);
    s.acceptedStart = s.currentStart;
    s.haveAccepted = true;
    s.current = image;
    s.currentStart = at;
  } else if (s.haveAccepted && image.rgba == s.accepted.rgba) {
    // Back to the picture before a too-short one: it simply goes on.
    std::swap(s.current, s.accepted);
    s.currentStart = s.acceptedStart;
    s.haveAccepted = false;
  } else {
    // The too-short picture gives its time to this one.
    s.current = image;
  }
}

bool GifRecording::Finish(pc::Nanos end) {
  State& s = *state_;
  if (!s.haveCurrent) return false;
  if (s.haveAccepted) s.PutFrame(s.accepted, s.Centis(s.currentStart) - s.Centis(s.acceptedStart));
  s.PutFrame(s.current, s.Centis(end) - s.Centis(s.currentStart) + kLastHold);
  if (!s.ok) return false;
  const std::vector<std::uint8_t> file = FileOf(s.frames);
  s.sink(file.data(), file.size());
  return true;
}

}  // namespace vga
