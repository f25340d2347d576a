// The one real-time driver: what every host that shows the program to a
// person in real time (the terminal, the window, the page) does for the
// machine's Present, Idle, AwaitKey and WhileFileWaits, written once. It
// keeps real time in step with the virtual clock through the pacer
// (hosts/pacer), shows the frames the pacer says are due, and in between
// lets the display wait for its own events until the next time that
// matters. A host is a Display (below) and what it adds of its own (the
// terminal's too-small hold, Escape deadline and Ctrl-Z; the page's yield to
// the browser): it makes a RealTimeDriver over itself and gives the machine
// the driver as its pc::Host.
//
// The loop, for a wait until `until` (virtual time) or for a key:
//   take what the display has for the machine (Display::Take);
//   show the frame due, unless the display is busy;
//   show the last frame again where the picture changes by itself;
//   done once a key or Ctrl-Break waits (a key wait) or real time has
//     reached `until` (after at least one look at the display's events);
//   else wait for the display's events until `until` or the picture's next
//     change, whichever comes first.
#pragma once

#include <optional>
#include <string>

#include "hosts/pacer/pacer.h"
#include "pc/pc.h"
#include "pc/screen.h"

namespace hosts {

// What the driver needs of a display, keyboard and event source. The driver
// calls these from the program's thread, inside the machine's calls to its
// host; none of them may call back into the program. Any of them but Busy
// and NextChange may throw pc::ProgramEnd when the user's side has gone (a
// hang-up, a closed window, a signal that ends the run): the driver then
// takes the run as ended and shows and waits for nothing more.
class Display {
 public:
  virtual ~Display() = default;

  // Hands the machine what the display has for it now, without waiting for
  // anything new: keys it keeps queued of its own (one at a time as the
  // program takes them, or as many as come), a lone Escape whose time is
  // up. Called at the top of every turn of a wait. A display may hold the
  // program here for reasons of its own (a terminal too small to show it,
  // its time paused meanwhile).
  virtual void Take(pc::Machine& machine) = 0;

  // Whether the display has yet to take in the frame it was shown last (a
  // terminal still writing it out). While it is busy no frame is shown: one
  // that falls due meanwhile waits, and a newer one may take its place.
  virtual bool Busy() const { return false; }

  // Shows `frame` (a screen the machine held, and the bells rung by then)
  // now, at real time `now` on the pacer's clock, which is never before
  // frame.screen.at. A display that draws the cursor's and blinking
  // characters' phases itself draws them as they are at `now`.
  virtual void Show(const Frame& frame, pc::Nanos now) = 0;

  // Waits for the display's events (keys, signals, room for output, a
  // resize or a close) for `nanos` at most, or until one comes when
  // nothing is given, and takes what came: keys to the machine
  // (machine.PushKey, machine.PressBreak) or to the display's own queue.
  // May return early, without an event (a spurious wake-up, a time of its
  // own); it must not return early for ever, and a wait of 0 only looks.
  virtual void Wait(pc::Machine& machine, std::optional<pc::Nanos> nanos) = 0;

  // When the picture last shown changes by itself next, on the pacer's
  // clock (the cursor's or blinking characters' next phase), for a display
  // that draws those phases itself: the driver wakes then and shows the
  // frame shown last again, at that moment. Nothing: it never does (a
  // terminal blinks its own cursor).
  virtual std::optional<pc::Nanos> NextChange() const { return std::nullopt; }

  // Passed on from the machine's host (pc::Host::FileSaved): a file the
  // program wrote has reached its name whole (the driver keeps its name:
  // Saved). Must not throw.
  virtual void FileSaved(const std::string& fullName) { (void)fullName; }
};

// The turns of a picture that a display draws itself: the cursor's and the
// blinking characters' phases change with time though the screen does not.
class PictureTurns {
 public:
  // `screen` was drawn, as it is at screen.at.
  void Drawn(const pc::Screen& screen);
  // When the picture drawn last turns next; nothing when it never does, or
  // nothing was drawn.
  std::optional<pc::Nanos> Next() const;
  // The screen drawn last, as it is at `now`, when it has turned by then:
  // to be drawn again.
  std::optional<pc::Screen> Due(pc::Nanos now) const;

 private:
  std::optional<pc::Screen> drawn_;
  bool turns_ = false;
  pc::Nanos next_ = 0;
};

// A display that draws the VGA picture itself, with its cursor's and
// blinking characters' phases (the window, the Windows console): a frame is
// drawn as the screen is at the moment it appears, and again whenever the
// picture turns while nothing else changes.
class PhasedDisplay : public Display {
 public:
  void Show(const Frame& frame, pc::Nanos now) final {
    pc::Screen screen = frame.screen;
    screen.at = now;
    Paint(screen);
  }
  std::optional<pc::Nanos> NextChange() const final { return turns_.Next(); }

 protected:
  // Draws `screen` as it is at screen.at (only what changed since the last).
  virtual void Draw(const pc::Screen& screen) = 0;
  // Draws `screen` and keeps track of its turns: every drawing goes here.
  void Paint(const pc::Screen& screen) {
    turns_.Drawn(screen);
    Draw(screen);
  }
  // Draws the screen drawn last again if it has turned by `now`: after the
  // run, when the driver no longer does.
  void Animate(pc::Nanos now) {
    if (std::optional<pc::Screen> again = turns_.Due(now)) Paint(*again);
  }

 private:
  PictureTurns turns_;
};

class RealTimeDriver final : public pc::Host {
 public:
  explicit RealTimeDriver(Display& display, TimeSource source = SteadyTime) : display_(display), pacer_(source) {}

  // A run starts: real time 0 is now, at virtual time 0, and nothing has
  // ended.
  void Start();
  // The pace, for what a host adds of its own: time that is not the
  // program's (Pause and Resume), a display that lost its picture (Redraw),
  // the frame shown last.
  Pacer& pacer() { return pacer_; }
  const Pacer& pacer() const { return pacer_; }
  // The display ended the run (it threw pc::ProgramEnd through the driver):
  // from then on nothing is shown or waited for, and a key wait says that
  // no key will come.
  bool Ended() const { return ended_; }

  // The frame presented is the newest; the wait lasts until real time
  // reaches its time (a sweep's frames are spread out as on the PC).
  void Present(pc::Machine& machine) override;
  // The frame presented last is held until `until`.
  void Idle(pc::Machine& machine, pc::Nanos until) override;
  // The frame presented last is held until a key or Ctrl-Break waits; the
  // machine's clock then moves on to real time.
  bool AwaitKey(pc::Machine& machine) override;
  // Looks at the display's events without sleeping (the file call sleeps
  // between its tries), shows a frame that falls due and keeps the picture
  // turning.
  void WhileFileWaits(pc::Machine& machine) override;
  void FileSaved(const std::string& fullName) override;
  // The full name of the file saved last in this run (where the form
  // went), empty while none was.
  const std::string& Saved() const { return saved_; }
  // The DOS error of the save that failed and ended this run, 0 while none
  // did: the host says what it meant once the person has the screen back
  // (hosts::SaveFailedLine).
  void FileNotSaved(int error) override { failedSave_ = error; }
  int FailedSave() const { return failedSave_; }

 private:
  void ShowDue();
  void Animate(pc::Nanos now);
  void Pump(pc::Machine& machine, std::optional<pc::Nanos> until, bool untilKey);
  template <typename Turn>
  void Guarded(Turn turn);

  Display& display_;
  Pacer pacer_;
  bool ended_ = false;
  std::string saved_;
  int failedSave_ = 0;
};

}  // namespace hosts
