#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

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

int OutputToSink(GifFileType* gif, const GifByteType* bytes, int length) {
  (*static_cast<ByteSink*>(gif->UserData))(bytes, static_cast<std::size_t>(length));
  return length;
}

}  // namespace

struct GifRecording::State {
  ByteSink sink;
  GifFileType* gif = nullptr;
  bool ok = true;
  // The time of the first picture: every frame edge is rounded from it.
  pc::Nanos origin = 0;
  // What the frames written so far show.
  Image canvas;
  bool canvasValid = false;
  // The last picture known to stay long enough; written once the next one is.
  Image accepted;
  pc::Nanos acceptedStart = 0;
  bool haveAccepted = false;
  // The picture showing now, and since when.
  Image current;
  pc::Nanos currentStart = 0;
  bool haveCurrent = false;

  long Centis(pc::Nanos at) const { return static_cast<long>((at - origin + kCentisecond / 2) / kCentisecond); }
  void PutFrame(const Image& image, long delay);
  void PutPart(const Image& image, Rect part, bool transparentSame, int delay);
};

void GifRecording::State::PutPart(const Image& image, Rect part, bool transparentSame, int delay) {
  std::vector<std::uint32_t> palette;
  std::vector<GifPixelType> indices(static_cast<std::size_t>(part.width) * static_cast<std::size_t>(part.height));
  constexpr GifPixelType kSame = 0xFF;  // replaced by the transparent index below
  std::uint32_t lastColour = 0xFFFFFFFF;
  GifPixelType lastIndex = 0;
  std::size_t i = 0;
  for (int y = part.top; y < part.top + part.height; ++y)
    for (int x = part.left; x < part.left + part.width; ++x, ++i) {
      const std::uint32_t colour = ColourAt(image, x, y);
      if (transparentSame && colour == ColourAt(canvas, x, y)) {
        indices[i] = kSame;
        continue;
      }
      if (colour != lastColour) {
        auto found = std::find(palette.begin(), palette.end(), colour);
        if (found == palette.end()) {
          if (palette.size() == 255) {
            ok = false;  // more colours than a frame can name; scan-outs have sixteen
            return;
          }
          palette.push_back(colour);
          found = palette.end() - 1;
        }
        lastColour = colour;
        lastIndex = static_cast<GifPixelType>(found - palette.begin());
      }
      indices[i] = lastIndex;
    }
  const int transparent = transparentSame ? static_cast<int>(palette.size()) : NO_TRANSPARENT_COLOR;
  if (transparentSame) {
    for (GifPixelType& index : indices)
      if (index == kSame) index = static_cast<GifPixelType>(transparent);
  }
  const int used = static_cast<int>(palette.size()) + (transparentSame ? 1 : 0);
  int size = 2;
  while (size < used) size *= 2;
  std::vector<GifColorType> colours(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
  for (std::size_t c = 0; c < palette.size(); ++c)
    colours[c] = {static_cast<GifByteType>(palette[c] >> 16), static_cast<GifByteType>(palette[c] >> 8),
                  static_cast<GifByteType>(palette[c])};
  ColorMapObject* map = GifMakeMapObject(size, colours.data());
  if (!map) {
    ok = false;
    return;
  }
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = delay;
  control.TransparentColor = transparent;
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
       EGifPutImageDesc(gif, part.left, part.top, part.width, part.height, false, map) == GIF_OK;
  GifFreeMapObject(map);
  for (int row = 0; ok && row < part.height; ++row)
    ok = EGifPutLine(gif, &indices[static_cast<std::size_t>(row) * static_cast<std::size_t>(part.width)],
                     part.width) == GIF_OK;
  for (int y = part.top; y < part.top + part.height; ++y)
    std::memcpy(canvas.Pixel(part.left, y), image.Pixel(part.left, y), static_cast<std::size_t>(part.width) * 4);
}

void GifRecording::State::PutFrame(const Image& image, long delay) {
  if (!ok) return;
  Rect part{0, 0, kWidth, kHeight};
  if (canvasValid) {
    part = ChangedPart(canvas, image);
    if (part.width == 0) part = {0, 0, 1, 1};
  }
  const int first = static_cast<int>(std::min<long>(delay, kLongestDelay));
  PutPart(image, part, canvasValid, first);
  canvasValid = true;
  // A delay longer than a GIF frame can hold goes on in empty frames.
  for (long rest = delay - first; ok && rest > 0; rest -= kLongestDelay)
    PutPart(image, {0, 0, 1, 1}, true, static_cast<int>(std::min<long>(rest, kLongestDelay)));
}

GifRecording::GifRecording(ByteSink sink) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.sink = std::move(sink);
  int error = 0;
  s.gif = EGifOpen(&s.sink, OutputToSink, &error);
  if (!s.gif) {
    s.ok = false;
    return;
  }
  EGifSetGifVersion(s.gif, true);
  s.ok = EGifPutScreenDesc(s.gif, kWidth, kHeight, 8, 0, nullptr) == GIF_OK;
  // Loop for ever.
  static const GifByteType kLoop[] = {1, 0, 0};
  s.ok = s.ok && EGifPutExtensionLeader(s.gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(s.gif, 11, "NETSCAPE2.0") == GIF_OK &&
         EGifPutExtensionBlock(s.gif, sizeof kLoop, kLoop) == GIF_OK && EGifPutExtensionTrailer(s.gif) == GIF_OK;
}

GifRecording::~GifRecording() {
  if (state_->gif) EGifCloseFile(state_->gif, nullptr);
}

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
  if (s.gif) {
    int error = 0;
    if (EGifCloseFile(s.gif, &error) != GIF_OK) s.ok = false;
    s.gif = nullptr;
  }
  return s.ok;
}

}  // namespace vga
