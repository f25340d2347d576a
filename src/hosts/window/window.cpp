#include "hosts/window/window.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "hosts/messages/printable.h"
#include "hosts/window/layout.h"
#include "hosts/window/window_keys.h"
#include "pc/screen.h"
#include "vga/scanout.h"

namespace window {

namespace {

using Clock = std::chrono::steady_clock;

// What SDL made, given back in the right order however the run ends.
struct Video {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* picture = nullptr;
  SDL_Texture* sharp = nullptr;
  ~Video() {
    if (sharp) SDL_DestroyTexture(sharp);
    if (picture) SDL_DestroyTexture(picture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

class WindowHost : public pc::Host {
 public:
  WindowHost(Video& video, bool square) : video_(video), square_(square) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(video_.renderer, &info) == 0) {
      targets_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
      if (info.max_texture_width > 0) limit_ = {info.max_texture_width, info.max_texture_height};
    }
  }

  void Start() { start_ = Clock::now(); }
  bool Closed() const { return closed_; }

  void Present(pc::Machine& machine) override {
    if (closed_) return;
    // A frame appears at its own time: a sweep charges time ahead of the
    // real clock, and its frames are spread out as on the PC.
    Pump(machine, machine.Now(), false);
    if (RealNow() > machine.Now() + pc::kFrameNanos) {
      // Behind by more than a frame: this one is dropped, and the screen as
      // it is shown at the next chance.
      stale_ = true;
      return;
    }
    Show(machine, machine.Now());
  }

  void Idle(pc::Machine& machine, pc::Nanos until) override {
    if (closed_) return;
    if (stale_ && RealNow() < until) Show(machine, std::max(machine.Now(), RealNow()));
    Pump(machine, until, false);
  }

  bool AwaitKey(pc::Machine& machine) override {
    if (closed_) return false;
    if (stale_) Show(machine, std::max(machine.Now(), RealNow()));
    Pump(machine, std::nullopt, true);
    pc::Nanos now = RealNow();
    if (now > machine.Now()) machine.AdvanceClock(now);
    return true;
  }

  // After the program's end: the last screen stays, the title says so, and
  // the window waits for a key or to be closed.
  void AwaitClose(pc::Machine& machine) {
    SDL_SetWindowTitle(video_.window, kEndedTitle);
    if (stale_ || !shown_) Show(machine, std::max(machine.Now(), RealNow()));
    for (;;) {
      pc::Nanos now = RealNow();
      Animate(now);
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, TimeoutTo(now, std::nullopt)) && Ended(event)) return;
      while (SDL_PollEvent(&event))
        if (Ended(event)) return;
    }
  }

 private:
  pc::Nanos RealNow() const {
    return static_cast<pc::Nanos>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count());
  }

  [[noreturn]] void Close() {
    closed_ = true;
    throw pc::ProgramEnd{255};
  }

  void ToggleFullScreen() {
    bool full = (SDL_GetWindowFlags(video_.window) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(video_.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    Render();
  }

  // Brings the picture to the machine's screen at virtual time `at` (only
  // the blink and cursor phases depend on it) and shows it if it changed.
  void Show(const pc::Machine& machine, pc::Nanos at) {
    pc::Screen screen = pc::ScreenOf(machine);
    screen.at = at;
    Draw(screen);
    stale_ = false;
  }

  void Draw(const pc::Screen& screen) {
    shownScreen_ = screen;
    animates_ = vga::ChangesWithTime(screen);
    nextPhase_ = vga::NextPhaseTurn(screen.at);
    if (scanOut_.Draw(screen) == 0 && shown_) return;
    // Only the rows that changed go to the textures: a blinking cursor
    // then costs a band of 16 rows, not the whole enlarged picture.
    const std::vector<std::uint8_t>& now = scanOut_.image().rgba;
    constexpr std::size_t kRow = vga::kWidth * 4;
    int from = 0, to = vga::kHeight;
    if (shown_) {
      while (from < to && std::memcmp(&now[from * kRow], &uploaded_[from * kRow], kRow) == 0) ++from;
      while (to > from && std::memcmp(&now[(to - 1) * kRow], &uploaded_[(to - 1) * kRow], kRow) == 0) --to;
      if (from == to) return;
    }
    std::memcpy(&uploaded_[from * kRow], &now[from * kRow], (to - from) * kRow);
    SDL_Rect band{0, from, vga::kWidth, to - from};
    SDL_UpdateTexture(video_.picture, &band, &now[from * kRow], static_cast<int>(kRow));
    dirtyFrom_ = std::min(dirtyFrom_, from);
    dirtyTo_ = std::max(dirtyTo_, to);
    shown_ = true;
    Render();
  }

  // The cursor or blinking characters turn while nothing else changes.
  void Animate(pc::Nanos now) {
    if (!shown_ || !animates_ || now < nextPhase_) return;
    pc::Screen screen = shownScreen_;
    screen.at = now;
    Draw(screen);
  }

  // Milliseconds to wait from `now` for `until` or the next phase turn,
  // rounded up so as not to wake early; -1 for no limit.
  int TimeoutTo(pc::Nanos now, std::optional<pc::Nanos> until) const {
    if (shown_ && animates_ && (!until || nextPhase_ < *until)) until = nextPhase_;
    if (!until) return -1;
    if (*until <= now) return 0;
    pc::Nanos millis = (*until - now + 999'999) / 1'000'000;
    return static_cast<int>(std::min<pc::Nanos>(millis, 1'000'000));
  }

  // The picture, enlarged by whole dots and then smoothly to the largest
  // rectangle of its shape, centred on black.
  void Render() {
    if (!shown_) return;
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(video_.renderer, &width, &height);
    Rect place = PictureRect({width, height}, square_);
    SDL_Rect to{place.x, place.y, place.width, place.height};
    SDL_Texture* source = video_.picture;
    Size sharp = SharpSize({place.width, place.height}, limit_);
    // At a whole multiple the nearest-neighbour copy is the final picture.
    if (targets_ && !(sharp == Size{place.width, place.height})) {
      if (!video_.sharp || !(sharp == sharpSize_)) {
        if (video_.sharp) SDL_DestroyTexture(video_.sharp);
        video_.sharp =
            SDL_CreateTexture(video_.renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, sharp.width, sharp.height);
        sharpSize_ = sharp;
        if (video_.sharp) SDL_SetTextureScaleMode(video_.sharp, SDL_ScaleModeLinear);
        dirtyFrom_ = 0;
        dirtyTo_ = vga::kHeight;
      }
      if (video_.sharp && dirtyFrom_ >= dirtyTo_) {
        source = video_.sharp;
      } else if (video_.sharp && SDL_SetRenderTarget(video_.renderer, video_.sharp) == 0) {
        const int times = sharp.height / vga::kHeight;
        SDL_Rect from{0, dirtyFrom_, vga::kWidth, dirtyTo_ - dirtyFrom_};
        SDL_Rect into{0, dirtyFrom_ * times, sharp.width, (dirtyTo_ - dirtyFrom_) * times};
        SDL_RenderCopy(video_.renderer, video_.picture, &from, &into);
        SDL_SetRenderTarget(video_.renderer, nullptr);
        source = video_.sharp;
        dirtyFrom_ = vga::kHeight;
        dirtyTo_ = 0;
      }
    }
    // Black bars where the picture does not reach (a clear of the whole
    // window would cost as much as the picture again on software OpenGL).
    SDL_SetRenderDrawColor(video_.renderer, 0, 0, 0, 255);
    const SDL_Rect bars[4] = {{0, 0, width, place.y},
                              {0, place.y + place.height, width, height - place.y - place.height},
                              {0, place.y, place.x, place.height},
                              {place.x + place.width, place.y, width - place.x - place.width, place.height}};
    for (const SDL_Rect& bar : bars)
      if (bar.w > 0 && bar.h > 0) SDL_RenderFillRect(video_.renderer, &bar);
    SDL_RenderCopy(video_.renderer, source, nullptr, &to);
    SDL_RenderPresent(video_.renderer);
  }

  // Redraws after what the window went through: a new size, full screen,
  // being uncovered.
  void WindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_SHOWN:
        Render();
        break;
      default:
        break;
    }
  }

  // One event while the program runs.
  void Take(pc::Machine& machine, const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        Close();
      case SDL_KEYDOWN: {
        KeyAction action = ActionOfKey(event.key.keysym.sym, event.key.keysym.mod);
        swallowText_ = action.swallowsText;
        if (action.kind == KeyAction::kKey) machine.PushKey(action.key);
        if (action.kind == KeyAction::kBreak) machine.PressBreak();
        if (action.kind == KeyAction::kFullScreen && !event.key.repeat) ToggleFullScreen();
        break;
      }
      case SDL_TEXTINPUT:
        if (swallowText_) {
          swallowText_ = false;
          break;
        }
        for (const pc::Key& key : KeysOfText(event.text.text)) machine.PushKey(key);
        break;
      case SDL_WINDOWEVENT:
        WindowEvent(event.window);
        break;
      case SDL_RENDER_TARGETS_RESET:
        TargetsLost();
        break;
      default:
        break;
    }
  }

  // The renderer lost what it had drawn into the enlarged copy.
  void TargetsLost() {
    dirtyFrom_ = 0;
    dirtyTo_ = vga::kHeight;
    Render();
  }

  // One event after the end; true when it ends the wait.
  bool Ended(const SDL_Event& event) {
    if (event.type == SDL_QUIT) return true;
    if (event.type == SDL_WINDOWEVENT) WindowEvent(event.window);
    if (event.type == SDL_RENDER_TARGETS_RESET) TargetsLost();
    if (event.type != SDL_KEYDOWN || event.key.repeat) return false;
    if (ActionOfKey(event.key.keysym.sym, event.key.keysym.mod).kind == KeyAction::kFullScreen) {
      ToggleFullScreen();
      return false;
    }
    // Alt alone may be the start of Alt+Enter.
    return !IsModifierKey(event.key.keysym.sym);
  }

  // Takes events until real time reaches `until` (virtual time), or with
  // `untilKey` until a key or a break waits; sleeps in SDL's event wait
  // meanwhile, waking only for events and the picture's own changes.
  void Pump(pc::Machine& machine, std::optional<pc::Nanos> until, bool untilKey) {
    for (;;) {
      SDL_Event event;
      while (SDL_PollEvent(&event)) Take(machine, event);
      if (untilKey && (machine.KeyWaiting() || machine.BreakPending())) return;
      pc::Nanos now = RealNow();
      if (until && now >= *until) return;
      Animate(now);
      if (SDL_WaitEventTimeout(&event, TimeoutTo(now, until))) Take(machine, event);
    }
  }

  Video& video_;
  bool square_;
  bool targets_ = false;
  Size limit_{4096, 4096};
  Size sharpSize_;
  // The picture as last uploaded, and the rows of it that the enlarged
  // copy has yet to take.
  std::vector<std::uint8_t> uploaded_ = std::vector<std::uint8_t>(vga::kWidth * vga::kHeight * 4);
  int dirtyFrom_ = 0, dirtyTo_ = vga::kHeight;
  vga::ScanOut scanOut_;
  pc::Screen shownScreen_;
  bool shown_ = false;
  bool animates_ = false;
  pc::Nanos nextPhase_ = 0;
  bool stale_ = false;  // a frame was dropped since the last one shown
  bool closed_ = false;
  bool swallowText_ = false;
  Clock::time_point start_;
};

int Refuse(const std::string& problem) {
  // The problem may quote the environment: nothing of it reaches the
  // terminal raw.
  std::fprintf(stderr, "vorna-apply: cannot open a window: %s\n", hosts::Printable(problem).c_str());
  return 1;
}

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

int RunWindow(const WindowOptions& options) {
  // Signals keep their usual meaning; SDL would turn them into a close.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  // The class the desktop entry names (StartupWMClass), whatever the
  // program file is called; SDL 2.26 takes it from the environment only.
  setenv("SDL_VIDEO_X11_WMCLASS", "vorna-apply", 0);
  std::string where;
  if (!Set("SDL_VIDEODRIVER")) {
    // A desktop's display only: without one SDL would try the console's
    // graphics device, which is no place for a window.
    if (Set("DISPLAY")) {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
      where = std::string(" on display ") + std::getenv("DISPLAY");
    } else if (Set("WAYLAND_DISPLAY")) {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
      where = std::string(" on Wayland display ") + std::getenv("WAYLAND_DISPLAY");
    } else {
      return Refuse("there is no display (DISPLAY is not set)");
    }
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return Refuse(std::string("SDL could not start") + where + ": " + SDL_GetError());
  Video video;
  SDL_Rect usable{0, 0, 960, 720};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 960, 720};
  Size first = FirstWindowSize({usable.w, usable.h}, options.square);
  video.window = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, first.width, first.height,
                                  SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  if (!video.window) return Refuse(std::string("SDL could not make one") + where + ": " + SDL_GetError());
  video.renderer = SDL_CreateRenderer(video.window, -1, 0);
  if (!video.renderer) video.renderer = SDL_CreateRenderer(video.window, -1, SDL_RENDERER_SOFTWARE);
  if (!video.renderer) return Refuse(std::string("SDL could not draw in it: ") + SDL_GetError());
  video.picture = SDL_CreateTexture(video.renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, vga::kWidth,
                                    vga::kHeight);
  if (!video.picture) return Refuse(std::string("SDL could not draw in it: ") + SDL_GetError());
  SDL_SetTextureScaleMode(video.picture, SDL_ScaleModeNearest);
  SDL_StartTextInput();

  WindowHost host(video, options.square);
  pc::Machine machine(host);
  host.Start();
  int status = RunProgram(machine);
  if (!host.Closed()) host.AwaitClose(machine);
  return status;
}

}  // namespace window
