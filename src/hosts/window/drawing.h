// How the picture reaches the window. Two ways:
// - the window's own surface: the picture is scaled on the CPU (scaling.h)
//   and only the rectangles that changed are scaled and sent to the display;
//   a blinking cursor costs its one cell however large the window. No
//   OpenGL is loaded. This is the way unless asked otherwise: it costs less
//   than a blinking xterm, and in the opening, where every frame changes
//   whole, a fraction of a core even at 3840 x 2160.
// - SDL's renderer, when SDL_RENDER_DRIVER names one (opengl, software,
//   ...) or the video driver has no surface (SDL's Wayland): the picture goes to a texture that the renderer enlarges and
//   smooths into the whole window at every change. On a software OpenGL
//   such as Mesa's llvmpipe that is the whole window scaled on the CPU at
//   every blink; on a graphics card, the card's work, at the price of its
//   driver's memory.
#pragma once

#include <SDL.h>

#include <memory>
#include <vector>

#include "hosts/window/layout.h"
#include "vga/scanout.h"

namespace window {

class Drawing {
 public:
  virtual ~Drawing() = default;
  // Brings the window to `picture`, which has changed since the last call
  // only within `changed` (rectangles of its dots).
  virtual void Update(const vga::Image& picture, const std::vector<Rect>& changed) = 0;
  // Draws the whole window anew: the first time, after a new size, full
  // screen, or when what was drawn is lost.
  virtual void Redraw(const vga::Image& picture) = 0;
  // Shows again what was drawn: the window was uncovered.
  virtual void Expose(const vga::Image& picture) = 0;
};

// The way to draw in `window` (made hidden, and maybe made anew here: SDL
// makes a window again to give it OpenGL); nothing when SDL can draw in it
// neither way, with SDL_GetError saying why.
std::unique_ptr<Drawing> OpenDrawing(SDL_Window*& window, bool square);

// Whether the environment variable `name` is set to something: SDL takes
// an empty one as unset, and so does the window.
bool Set(const char* name);

}  // namespace window
