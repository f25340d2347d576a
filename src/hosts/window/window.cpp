#include "hosts/window/window.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "hosts/icon/icon.h"
#include "hosts/pacer/pacer.h"
#include "hosts/realtime/realtime.h"
#include "hosts/signals/signals.h"
#include "hosts/window/x11_errors.h"
#include "hosts/window/drawing.h"
#include "hosts/window/layout.h"
#include "hosts/window/picture_window.h"
#include "hosts/window/refusal.h"
#include "hosts/window/scaling.h"
#include "hosts/window/window_keys.h"
#include "vga/scanout.h"

namespace window {

namespace {

// What SDL made, given back in the right order however the run ends.
struct Video {
  SDL_Window* window = nullptr;
  std::unique_ptr<Drawing> drawing;
  ~Video() {
    drawing.reset();
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

class WindowHost : public PictureWindow {
 public:
  WindowHost(SDL_Window* window, Drawing& drawing) : window_(window), drawing_(drawing) {}

  // ---- The display (hosts/realtime): real time follows the virtual clock,
  // and the pacer says which frames are shown. The window is never busy: a
  // frame is drawn the moment it is due. Keys, Ctrl-Break and a close keep
  // coming in while a save waits for the file system, and the cursor and
  // blinking characters keep turning, as a VGA's do whatever the processor
  // waits for.

  void Take(pc::Machine& machine) override { TakeEvents(machine); }

  // Sleeps in SDL's event wait, waking only for events and the times it is
  // given.
  void Wait(pc::Machine& machine, std::optional<pc::Nanos> nanos) override {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, hosts::Pacer::MillisOf(nanos))) Take(machine, event);
    TakeEvents(machine);
  }

  // After the program's end: the title says so, the form's place is on
  // line 25 too, and the window waits for a key or to be closed.
  void AwaitClose(pc::Machine& machine, int status) override {
    ProgramEnded(status);
    const std::string line = EndedSavedLine();
    SDL_SetWindowTitle(window_, EndedTitle(line).c_str());
    PaintEnded(machine, line);
    for (;;) {
      const pc::Nanos now = pacer().Now();
      Animate(now);
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, hosts::Pacer::SleepMillis(now, std::nullopt, NextChange())) && Ended(event))
        return;
      while (SDL_PollEvent(&event))
        if (Ended(event)) return;
    }
  }

 private:
  [[noreturn]] void Close() { throw pc::ProgramEnd{255}; }

  void ToggleFullScreen() {
    bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    // The new size comes as an event, and the picture is drawn anew then.
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  }

  // Only the cells that changed are drawn again, and only their part of the
  // window goes to the display.
  void ShowWhole() override { drawing_.Redraw(picture()); }
  void ShowChanged(const std::vector<Rect>& changed) override { drawing_.Update(picture(), changed); }

  // Draws after what the window went through: a new size, full screen,
  // being uncovered.
  void WindowEvent(const SDL_WindowEvent& event) {
    if (!Shown()) return;
    switch (event.event) {
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        drawing_.Redraw(picture());
        break;
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_SHOWN:
        drawing_.Expose(picture());
        break;
      default:
        break;
    }
  }

  // What the window's events ask besides keys; the renderer may lose what
  // it had drawn.
  void OtherEvent(const SDL_Event& event) {
    if (event.type == SDL_WINDOWEVENT) WindowEvent(event.window);
    if (event.type == SDL_RENDER_TARGETS_RESET && Shown()) drawing_.Redraw(picture());
  }

  // One event while the program runs. Keys go straight to the machine's
  // queue, which bounds them; the window keeps none of its own.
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
      default:
        OtherEvent(event);
        break;
    }
  }

  // One event after the end; true when it ends the wait.
  bool Ended(const SDL_Event& event) {
    if (event.type == SDL_QUIT) return true;
    OtherEvent(event);
    if (event.type != SDL_KEYDOWN || event.key.repeat) return false;
    if (ActionOfKey(event.key.keysym.sym, event.key.keysym.mod).kind == KeyAction::kFullScreen) {
      ToggleFullScreen();
      return false;
    }
    // Alt alone may be the start of Alt+Enter.
    return !IsModifierKey(event.key.keysym.sym);
  }

  // Takes the events that came, without waiting.
  void TakeEvents(pc::Machine& machine) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) Take(machine, event);
  }

  SDL_Window* window_;
  Drawing& drawing_;
  bool swallowText_ = false;
};

// The window's icon: the logo's V, cut from the menu screen as the icon
// files of the desktop are.
void SetIcon(SDL_Window* window) {
  std::optional<hosts::IconPicture> icon = hosts::ProgramIcon();
  if (!icon) return;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(icon->rgb.data(), icon->side, icon->side, 24,
                                                            icon->side * 3, SDL_PIXELFORMAT_RGB24);
  if (!surface) return;
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}

}  // namespace


int RunWindow(const WindowOptions& options) {
  // Signals keep their usual meaning (hosts/signals), the new files
  // removed first; SDL would turn them into a close.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (!hosts::TakeSignals({})) return Refuse("cannot watch for signals");
  struct Release {
    ~Release() { hosts::ReleaseSignals(); }
  } release;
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
      return Refuse("there is no display (DISPLAY is not set): without --window it runs in this terminal");
    }
  }
  TakeX11Errors();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return Refuse(std::string("SDL could not start") + where + ": " + SDL_GetError());
  Video video;
  SDL_Rect usable{0, 0, 960, 720};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 960, 720};
  Size first = FirstWindowSize({usable.w, usable.h}, options.square);
  // Hidden until it is known how it is drawn: giving it OpenGL makes it anew.
  video.window = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, first.width, first.height,
                                  SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (!video.window) return Refuse(std::string("SDL could not make one") + where + ": " + SDL_GetError());
  video.drawing = OpenDrawing(video.window, options.square);
  if (!video.drawing) return Refuse(std::string("SDL could not draw in it: ") + SDL_GetError());
  SetIcon(video.window);
  SDL_ShowWindow(video.window);
  SDL_StartTextInput();

  WindowHost host(video.window, *video.drawing);
  return host.Run();
}

}  // namespace window
