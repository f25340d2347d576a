// The pace of a host that shows the program to a person in real time (the
// terminal, the window, the page): its real-time clock on the virtual
// clock's scale, the time that is not the program's, which presented frames
// are shown, and how long the host may sleep. The host itself only waits for
// its own events until the times it is given, shows a frame, and knows when
// its display has no room for one.
//
// The rule for frames. A frame is shown once the program holds it: virtual
// time passes before it presents the next one, or it waits (for a time or a
// key). A frame the program replaces at once, as when it takes keys already
// typed one after the other, is never shown. A held frame is shown as soon
// as the display has room, never before its own virtual time and never once
// its time is over (real time has reached the moment the program replaced
// it, or the end of its wait): when the display is busy or real time has
// fallen behind, it is dropped, and the newest held frame is shown at the
// next chance. Frames are never queued, and every one is a screen the
// machine really held, so none is newer than the machine.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/pc.h"
#include "pc/screen.h"

namespace hosts {

// Real time in nanoseconds from some fixed moment, never going back: where a
// host's real time comes from.
using TimeSource = pc::Nanos (*)();
// The C++ library's steady clock.
pc::Nanos SteadyTime();

// A frame the program presented: the screen then, and the bells rung by then.
struct Frame {
  pc::Screen screen;
  std::uint64_t bells = 0;
};
Frame FrameOf(const pc::Machine& machine);

class Pacer {
 public:
  explicit Pacer(TimeSource source = SteadyTime) : source_(source) {}

  // ---- The clock.

  // A run starts: real time 0 is now, at virtual time 0, nothing paused, no
  // frame presented or shown.
  void Start();
  // Real time since Start on the virtual clock's scale, less the time paused.
  pc::Nanos Now() const;
  // Real time from Pause to Resume is not the program's (it was stopped, or
  // held while its display could not show it, or its host was asking the
  // display what it can do): Now stands still meanwhile and goes on from
  // there. Pauses nest: time runs again at the Resume of the first Pause.
  void Pause();
  void Resume();
  bool Paused() const { return pauses_ > 0; }

  // ---- Frames.

  // The program presented `frame` (at frame.screen.at, virtual time). The
  // frame it presented before is now known: held if virtual time passed
  // since (then it is due), replaced at once if not (then it never is).
  void Presented(const Frame& frame);
  // The program waits with the frame it presented last on the screen: until
  // `until` (virtual time), or for a key when nothing is given.
  void Holds(std::optional<pc::Nanos> until);
  // The display lost what it showed (it was cleared, or is ours again): the
  // newest frame whose time has come, or else the one shown last, is due
  // again, whatever real time is.
  void Redraw();
  // The frame to show now, if any; nullptr when none is due, or the one due
  // is not yet at its time or its time is over. A host whose display has
  // room shows it and calls Shown; one whose display is busy leaves it, and
  // a newer one may take its place.
  const Frame* Due() const;
  // The frame Due gave was shown.
  void Shown();
  // The frame shown last, if any.
  const Frame* LastShown() const { return shown_ ? &*shown_ : nullptr; }

  // ---- Sleeping.

  // Nanoseconds to sleep from real time `now` until `until` (virtual time)
  // or the picture's own next change `change`, whichever comes first: 0 when
  // that is past, nothing when neither is given (sleep until an event).
  static std::optional<pc::Nanos> SleepNanos(pc::Nanos now, std::optional<pc::Nanos> until,
                                             std::optional<pc::Nanos> change);
  // The same in whole milliseconds (MillisOf).
  static int SleepMillis(pc::Nanos now, std::optional<pc::Nanos> until, std::optional<pc::Nanos> change);
  // A sleep in whole milliseconds, for a wait that counts in them: rounded
  // up so as not to wake early, and at most 1,000 seconds; -1 for no limit.
  static int MillisOf(std::optional<pc::Nanos> nanos);

 private:
  TimeSource source_;
  pc::Nanos origin_ = 0;        // the source's time at Start
  pc::Nanos pausedFor_ = 0;     // time paused since Start, pauses ended
  pc::Nanos pausedAt_ = 0;      // the source's time at the first Pause
  int pauses_ = 0;              // Pause calls not yet resumed
  std::optional<Frame> latest_;  // presented, not yet known held
  std::optional<Frame> due_;     // held, not yet shown
  std::optional<pc::Nanos> dueEnd_;  // and when its time is over (none: a key wait's)
  std::optional<Frame> shown_;
};

}  // namespace hosts
