/*
 * Runs a machine against real time by turning its callbacks into turns of one loop, Pump, which
 * hears the display's events, shows the frame the pacer gives, redraws what changes with time and
 * sleeps until the next deadline. Present and Idle tell the pacer about the frame first, because
 * ShowDue relies on it. Once a ProgramEnd has passed through, the callbacks do nothing until
 * Start.
 */
#include "hosts/realtime/realtime.h"

#include "vga/scanout.h"

namespace hosts {

void PictureTurns::Drawn(const pc::Screen& screen) {
  drawn_ = screen;
  turns_ = vga::ChangesWithTime(screen);
  next_ = vga::NextPhaseTurn(screen.at);
}

std::optional<pc::Nanos> PictureTurns::Next() const {
  if (!drawn_ || !turns_) return std::nullopt;
  return next_;
}

// The picture stays due until Drawn is called again, since only that moves next_ on.
std::optional<pc::Screen> PictureTurns::Due(pc::Nanos now) const {
  if (!drawn_ || !turns_ || now < next_) return std::nullopt;
  pc::Screen screen = *drawn_;
  screen.at = now;
  return screen;
}

void RealTimeDriver::Start() {
  pacer_.Start();
  ended_ = false;
  saved_.clear();
  failedSave_ = 0;
}

void RealTimeDriver::FileSaved(const std::string& fullName) {
  saved_ = fullName;
  display_.FileSaved(fullName);
}

template <typename Turn>
void RealTimeDriver::Guarded(Turn turn) {
  try {
    turn();
  } catch (const pc::ProgramEnd&) {
    ended_ = true;
    throw;
  }
}

// The busy check comes first so that the frame stays due in the pacer, where a newer one can
// replace it.
void RealTimeDriver::ShowDue() {
  if (display_.Busy()) return;
  const Frame* frame = pacer_.Due();
  if (!frame) return;
  const pc::Nanos now = pacer_.Now();
  display_.Show(*frame, now > frame->screen.at ? now : frame->screen.at);
  pacer_.Shown();
}

void RealTimeDriver::Animate(pc::Nanos now) {
  const std::optional<pc::Nanos> change = display_.NextChange();
  const Frame* shown = pacer_.LastShown();
  if (!change || !shown || now < *change || display_.Busy()) return;
  display_.Show(*shown, now);
}

void RealTimeDriver::Pump(pc::Machine& machine, std::optional<pc::Nanos> until, bool untilKey) {
  for (bool first = true;; first = false) {
    display_.Take(machine);
    ShowDue();
    const pc::Nanos now = pacer_.Now();
    Animate(now);
    if (untilKey && (machine.KeyWaiting() || machine.BreakPending())) return;
    // The first pass never ends on time, so events are heard even when running late: with `until`
    // 50 and now 70, it waits 0, then the second pass returns.
    if (!first && until && now >= *until) return;
    display_.Wait(machine, Pacer::SleepNanos(now, until, display_.NextChange()));
  }
}

void RealTimeDriver::Present(pc::Machine& machine) {
  if (ended_) return;
  Guarded([&] {
    pacer_.Presented(FrameOf(machine));
    // The frame is shown at its own time: a sweep presents at frame
    // boundaries and waits nowhere else, so its pace is kept here.
    Pump(machine, machine.Now(), false);
  });
}

void RealTimeDriver::Idle(pc::Machine& machine, pc::Nanos until) {
  if (ended_) return;
  Guarded([&] {
    pacer_.Holds(until);
    Pump(machine, until, false);
  });
}

bool RealTimeDriver::AwaitKey(pc::Machine& machine) {
  if (ended_) return false;
  Guarded([&] {
    pacer_.Holds(std::nullopt);
    Pump(machine, std::nullopt, true);
  });
  // Idle time passes on the machine's clock too.
  machine.AdvanceClock(pacer_.Now());
  return true;
}

// One turn with a zero wait, so the file's retry is not held up.
void RealTimeDriver::WhileFileWaits(pc::Machine& machine) {
  if (ended_) return;
  Guarded([&] {
    display_.Wait(machine, 0);
    ShowDue();
    Animate(pacer_.Now());
  });
}

}  // namespace hosts
