#include "hosts/pacer/pacer.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace hosts {

pc::Nanos SteadyTime() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<pc::Nanos>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

Frame FrameOf(const pc::Machine& machine) { return {pc::ScreenOf(machine), machine.Bells()}; }

void Pacer::Start() {
  origin_ = source_();
  pausedFor_ = 0;
  pausedAt_ = 0;
  pauses_ = 0;
  latest_.reset();
  due_.reset();
  dueEnd_.reset();
  shown_.reset();
}

pc::Nanos Pacer::Now() const {
  const pc::Nanos at = pauses_ > 0 ? pausedAt_ : source_();
  const pc::Nanos gone = origin_ + pausedFor_;
  return at > gone ? at - gone : 0;
}

void Pacer::Pause() {
  if (pauses_++ == 0) pausedAt_ = source_();
}

void Pacer::Resume() {
  if (pauses_ == 0 || --pauses_ > 0) return;
  const pc::Nanos now = source_();
  if (now > pausedAt_) pausedFor_ += now - pausedAt_;
}

void Pacer::Presented(const Frame& frame) {
  const pc::Nanos at = frame.screen.at;
  // A frame still due has had its time once the program shows another.
  if (due_) dueEnd_ = dueEnd_ ? std::min(*dueEnd_, at) : at;
  if (latest_ && latest_->screen.at < at) {
    // Held from its own time until this one's: shown if the display takes
    // it before then, in place of any older one still due.
    due_ = std::move(latest_);
    dueEnd_ = at;
  }
  latest_ = frame;
}

void Pacer::Holds(std::optional<pc::Nanos> until) {
  if (latest_) {
    due_ = std::move(latest_);
    latest_.reset();
    dueEnd_ = until;
  } else if (due_ && dueEnd_) {
    // Still the newest frame, held for longer (a wait in two steps).
    dueEnd_ = until ? std::max(*dueEnd_, *until) : until;
  }
}

void Pacer::Redraw() {
  if (latest_ && latest_->screen.at <= Now()) {
    due_ = std::move(latest_);
    latest_.reset();
  } else if (!due_) {
    due_ = shown_;
  }
  dueEnd_.reset();
}

const Frame* Pacer::Due() const {
  if (!due_) return nullptr;
  const pc::Nanos now = Now();
  if (now < due_->screen.at || (dueEnd_ && now >= *dueEnd_)) return nullptr;
  return &*due_;
}

void Pacer::Shown() {
  if (!due_) return;
  shown_ = std::move(due_);
  due_.reset();
  dueEnd_.reset();
}

std::optional<pc::Nanos> Pacer::SleepNanos(pc::Nanos now, std::optional<pc::Nanos> until,
                                           std::optional<pc::Nanos> change) {
  if (change && (!until || *change < *until)) until = change;
  if (!until) return std::nullopt;
  return *until > now ? *until - now : 0;
}

int Pacer::SleepMillis(pc::Nanos now, std::optional<pc::Nanos> until, std::optional<pc::Nanos> change) {
  return MillisOf(SleepNanos(now, until, change));
}

int Pacer::MillisOf(std::optional<pc::Nanos> nanos) {
  // Longer sleeps are cut to this, so that a millisecond count fits an int
  // wherever it goes (poll, SDL, setTimeout); the caller sleeps again.
  constexpr pc::Nanos kLongestMillis = 1'000'000;
  if (!nanos) return -1;
  return static_cast<int>(std::min<pc::Nanos>((*nanos + 999'999) / 1'000'000, kLongestMillis));
}

}  // namespace hosts
