// What a window on either system shares: it is the real-time driver's
// display, makes the VGA picture of every frame it draws and hands on only
// the dots that changed (the whole picture the first time), and runs the
// program to its end, then waits to be closed.
#pragma once

#include <string>
#include <vector>

#include "hosts/realtime/realtime.h"
#include "hosts/window/layout.h"
#include "pc/pc.h"
#include "pc/screen.h"
#include "vga/scanout.h"

namespace window {

class PictureWindow : public hosts::PhasedDisplay {
 public:
  // Runs the program in the window and returns its status: after its end
  // the window stays until it is closed (AwaitClose), unless it was closed
  // first, and only once it has gone does a failed save say in words why
  // the answers were not saved (in the terminal or console it came from).
  int Run();

 protected:
  hosts::RealTimeDriver& driver() { return driver_; }
  hosts::Pacer& pacer() { return driver_.pacer(); }
  // The picture as the last frame drawn made it (720 x 400 dots).
  const vga::Image& picture() const { return scanOut_.image(); }
  // Whether a frame has been drawn: before it there is no picture to show
  // (after a new size, say).
  bool Shown() const { return shown_; }

  // Brings the window to the whole picture: the first frame.
  virtual void ShowWhole() = 0;
  // Brings the window to the picture, which has changed since it was last
  // shown only within `changed` (rectangles of its dots).
  virtual void ShowChanged(const std::vector<Rect>& changed) = 0;
  // After the program's end with `status`, while the window is open: the
  // last screen stays, with where the form went, until a key or a close.
  virtual void AwaitClose(pc::Machine& machine, int status) = 0;

  // For AwaitClose, on either system, in this order: the line that says
  // where the form went (hosts::SavedLine; empty when nothing was saved),
  // which the title shows first ...
  std::string EndedSavedLine();
  // ... and then the last screen of `machine`, with `line` on its line 25
  // when there is one, drawn as it is now (the pacer's clock may be past
  // the machine's).
  void PaintEnded(pc::Machine& machine, const std::string& line);

 private:
  void Draw(const pc::Screen& screen) final;

  hosts::RealTimeDriver driver_{*this};
  vga::ScanOut scanOut_;
  bool shown_ = false;
};

}  // namespace window
