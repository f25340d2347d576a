#include "hosts/window/drawing.h"

#include <algorithm>
#include <cstdlib>

#include "hosts/window/scaling.h"

namespace window {

namespace {

// A piece of the window as SDL takes it.
SDL_Rect ToSdl(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

// The window's parts outside the picture's rectangle, which stay black.
std::vector<Rect> Bars(Size window, const Rect& place) {
  std::vector<Rect> bars = {{0, 0, window.width, place.y},
                            {0, place.y + place.height, window.width, window.height - place.y - place.height},
                            {0, place.y, place.x, place.height},
                            {place.x + place.width, place.y, window.width - place.x - place.width, place.height}};
  std::erase_if(bars, [](const Rect& r) { return r.width <= 0 || r.height <= 0; });
  return bars;
}

// ---- The window's own surface, scaled here.

class SurfaceDrawing : public Drawing {
 public:
  SurfaceDrawing(SDL_Window* window, bool square) : window_(window), square_(square) {}

  void Update(const vga::Image& picture, const std::vector<Rect>& changed) override {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    if (!Current(surface)) return Redraw(picture);
    std::vector<SDL_Rect> sent;
    for (const Rect& dots : changed) {
      const Rect area = Reach(scaling_, dots);
      if (area.width <= 0 || area.height <= 0) continue;
      Paint(surface, picture, area);
      sent.push_back({place_.x + area.x, place_.y + area.y, area.width, area.height});
    }
    if (!sent.empty()) SDL_UpdateWindowSurfaceRects(window_, sent.data(), static_cast<int>(sent.size()));
  }

  void Redraw(const vga::Image& picture) override {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    surface_ = surface;
    size_ = {surface->w, surface->h};
    place_ = PictureRect(size_, square_);
    // The tables follow the picture's size; a smaller window gives their
    // memory back.
    if (!(scaling_.shown == Size{place_.width, place_.height})) scaling_ = ScalingFor({place_.width, place_.height});
    const std::uint32_t black = SDL_MapRGB(surface->format, 0, 0, 0);
    for (const Rect& bar : Bars(size_, place_)) {
      const SDL_Rect r = ToSdl(bar);
      SDL_FillRect(surface, &r, black);
    }
    Paint(surface, picture, {0, 0, place_.width, place_.height});
    SDL_UpdateWindowSurface(window_);
  }

  void Expose(const vga::Image& picture) override {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    if (!Current(surface)) return Redraw(picture);
    SDL_UpdateWindowSurface(window_);
  }

 private:
  // Whether `surface` is the one last drawn whole; SDL makes a new one
  // when the window's size changes.
  bool Current(const SDL_Surface* surface) const {
    return surface == surface_ && surface->w == size_.width && surface->h == size_.height;
  }

  // Scales `area` of the shown picture into the surface. A surface of
  // 32-bit pixels with 8-bit colours (any X display of depth 24 or 32) is
  // written at once; any other through a converted copy of the area.
  void Paint(SDL_Surface* surface, const vga::Image& picture, const Rect& area) {
    if (area.width <= 0 || area.height <= 0) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const SDL_PixelFormat* format = surface->format;
    std::uint8_t* at = static_cast<std::uint8_t*>(surface->pixels) +
                       static_cast<std::ptrdiff_t>(place_.y + area.y) * surface->pitch +
                       static_cast<std::ptrdiff_t>(place_.x + area.x) * format->BytesPerPixel;
    if (format->BytesPerPixel == 4 && format->Rloss == 0 && format->Gloss == 0 && format->Bloss == 0) {
      const PixelLayout layout{format->Rshift, format->Gshift, format->Bshift, format->Amask};
      ScaleArea(picture, scaling_, area, layout, at, surface->pitch);
    } else {
      std::vector<std::uint8_t> copy(static_cast<std::size_t>(area.width) * area.height * 4);
      ScaleArea(picture, scaling_, area, PixelLayout{}, copy.data(), area.width * 4);
      SDL_ConvertPixels(area.width, area.height, SDL_PIXELFORMAT_RGB888, copy.data(), area.width * 4,
                        format->format, at, surface->pitch);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  }

  SDL_Window* window_;
  bool square_;
  const SDL_Surface* surface_ = nullptr;
  Size size_;
  Rect place_;
  Scaling scaling_;
};

// ---- SDL's renderer: the graphics card scales.

// The largest enlarged copy kept, per axis: beyond it the smooth scaling
// enlarges a little further itself, where a dot is many pixels wide anyway.
constexpr int kSharpLimit = 4096;

class RendererDrawing : public Drawing {
 public:
  RendererDrawing(SDL_Renderer* renderer, SDL_Texture* picture, bool square)
      : renderer_(renderer), picture_(picture), square_(square) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) == 0) {
      targets_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
      if (info.max_texture_width > 0)
        limit_ = {std::min(info.max_texture_width, kSharpLimit), std::min(info.max_texture_height, kSharpLimit)};
    }
  }
  ~RendererDrawing() override {
    if (sharp_) SDL_DestroyTexture(sharp_);
    SDL_DestroyTexture(picture_);
    SDL_DestroyRenderer(renderer_);
  }

  void Update(const vga::Image& picture, const std::vector<Rect>& changed) override {
    if (changed.empty()) return;
    int from = vga::kHeight, to = 0;
    for (const Rect& r : changed) from = std::min(from, r.y), to = std::max(to, r.y + r.height);
    Upload(picture, from, to);
    Render();
  }

  void Redraw(const vga::Image& picture) override {
    Upload(picture, 0, vga::kHeight);
    Render();
  }

  void Expose(const vga::Image&) override { Render(); }

 private:
  // Rows [from, to) of the picture to its texture; the enlarged copy has
  // yet to take them.
  void Upload(const vga::Image& picture, int from, int to) {
    constexpr int kRow = vga::kWidth * 4;
    const SDL_Rect band{0, from, vga::kWidth, to - from};
    SDL_UpdateTexture(picture_, &band, &picture.rgba[static_cast<std::size_t>(from) * kRow], kRow);
    dirtyFrom_ = std::min(dirtyFrom_, from);
    dirtyTo_ = std::max(dirtyTo_, to);
  }

  // The picture, enlarged by whole dots and then smoothly to the largest
  // rectangle of its shape, centred on black.
  void Render() {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    const Rect place = PictureRect({width, height}, square_);
    const SDL_Rect to = ToSdl(place);
    SDL_Texture* source = picture_;
    const Size sharp = SharpSize({place.width, place.height}, limit_);
    // At a whole multiple the nearest-neighbour copy is the final picture.
    if (targets_ && !(sharp == Size{place.width, place.height})) {
      if (!sharp_ || !(sharp == sharpSize_)) {
        // A new size gives the old copy's memory back first.
        if (sharp_) SDL_DestroyTexture(sharp_);
        sharp_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, sharp.width,
                                   sharp.height);
        sharpSize_ = sharp;
        if (sharp_) SDL_SetTextureScaleMode(sharp_, SDL_ScaleModeLinear);
        dirtyFrom_ = 0;
        dirtyTo_ = vga::kHeight;
      }
      if (sharp_ && dirtyFrom_ >= dirtyTo_) {
        source = sharp_;
      } else if (sharp_ && SDL_SetRenderTarget(renderer_, sharp_) == 0) {
        const int times = sharp.height / vga::kHeight;
        const SDL_Rect from{0, dirtyFrom_, vga::kWidth, dirtyTo_ - dirtyFrom_};
        const SDL_Rect into{0, dirtyFrom_ * times, sharp.width, (dirtyTo_ - dirtyFrom_) * times};
        SDL_RenderCopy(renderer_, picture_, &from, &into);
        SDL_SetRenderTarget(renderer_, nullptr);
        source = sharp_;
        dirtyFrom_ = vga::kHeight;
        dirtyTo_ = 0;
      }
    }
    // Black bars where the picture does not reach (a clear of the whole
    // window would cost as much as the picture again).
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    for (const Rect& bar : Bars({width, height}, place)) {
      const SDL_Rect r = ToSdl(bar);
      SDL_RenderFillRect(renderer_, &r);
    }
    SDL_RenderCopy(renderer_, source, nullptr, &to);
    SDL_RenderPresent(renderer_);
  }

  SDL_Renderer* renderer_;
  SDL_Texture* picture_;
  SDL_Texture* sharp_ = nullptr;
  bool square_;
  bool targets_ = false;
  Size limit_{kSharpLimit, kSharpLimit};
  Size sharpSize_;
  // The rows of the picture that the enlarged copy has yet to take.
  int dirtyFrom_ = 0, dirtyTo_ = vga::kHeight;
};

std::unique_ptr<Drawing> MakeRendererDrawing(SDL_Renderer* renderer, bool square) {
  SDL_Texture* picture =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, vga::kWidth, vga::kHeight);
  if (!picture) return nullptr;
  SDL_SetTextureScaleMode(picture, SDL_ScaleModeNearest);
  return std::make_unique<RendererDrawing>(renderer, picture, square);
}

// A hidden window like `window`, without OpenGL, in its place.
SDL_Window* WindowAgain(SDL_Window* window) {
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  const std::string title = SDL_GetWindowTitle(window);
  SDL_DestroyWindow(window);
  return SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                          SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
}

}  // namespace

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

std::unique_ptr<Drawing> OpenDrawing(SDL_Window*& window, bool square) {
  auto throughRenderer = [&]() -> std::unique_ptr<Drawing> {
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) return nullptr;
    if (std::unique_ptr<Drawing> drawing = MakeRendererDrawing(renderer, square)) return drawing;
    SDL_DestroyRenderer(renderer);
    return nullptr;
  };
  const bool asked = Set("SDL_RENDER_DRIVER");
  if (asked) {
    // SDL takes the renderer it names.
    if (std::unique_ptr<Drawing> drawing = throughRenderer()) return drawing;
    // SDL may have given the window OpenGL for the renderer; the surface
    // wants it plain.
    window = WindowAgain(window);
    if (!window) return nullptr;
  }
  // The surface as it is: without this SDL would send it through an
  // OpenGL texture, which is the renderer's cost again.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  if (SDL_GetWindowSurface(window)) return std::make_unique<SurfaceDrawing>(window, square);
  // A video driver with no surface of its own (SDL's Wayland has none)
  // draws through the renderer.
  return asked ? nullptr : throughRenderer();
}

}  // namespace window
