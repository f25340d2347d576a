// The window's pace: its real-time clock on the virtual clock's scale, which
// frames it leaves out, and how long it may sleep. Everything the window
// decides about real time is here.
#pragma once

#include <chrono>
#include <optional>

#include "pc/pc.h"

namespace window {

class Pacer {
 public:
  // Real time starts now, at virtual time 0.
  void Start();
  // Real time since Start.
  pc::Nanos Now() const;

  // Whether a frame presented at virtual time `at` is left out. It is when
  // real time is more than a frame past it (the display fell behind: the
  // newest screen is shown at the next chance), and when a key already
  // waits, no virtual time passed since the frame before and a frame was
  // shown less than a frame ago: the program reads keys already typed (a
  // paste, type-ahead) one after another, and the run paints once, when it
  // ends or a frame later, not once a key.
  bool LeavesOut(pc::Nanos at, bool keyWaiting);
  // A frame was shown now.
  void Shown() { lastShown_ = Now(); }

  // Milliseconds to sleep from real time `now` until `until` (virtual time)
  // or the picture's own next change `change`, rounded up so as not to wake
  // early; -1 for no limit.
  static int SleepMillis(pc::Nanos now, std::optional<pc::Nanos> until, std::optional<pc::Nanos> change);

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_ = Clock::now();
  std::optional<pc::Nanos> lastShown_;  // real time
  std::optional<pc::Nanos> lastAt_;     // virtual time of the last frame presented
};

}  // namespace window
