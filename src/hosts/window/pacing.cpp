/*
 * Compares real time since Start with virtual times to decide whether a frame is skipped and how
 * long to sleep.
 */
#include "hosts/window/pacing.h"

#include <algorithm>

namespace window {

void Pacer::Start() {
  start_ = Clock::now();
  lastShown_.reset();
  lastAt_.reset();
}

pc::Nanos Pacer::Now() const {
  return static_cast<pc::Nanos>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count());
}

bool Pacer::LeavesOut(pc::Nanos at, bool keyWaiting) {
  // Must be compared before lastAt_ is overwritten; skipped frames count too, and the first after
  // Start matches nothing.
  const bool again = lastAt_ == at;
  lastAt_ = at;
  const pc::Nanos now = Now();
  if (now > at + pc::kFrameNanos) return true;
  return keyWaiting && again && lastShown_ && now < *lastShown_ + pc::kFrameNanos;
}

int Pacer::SleepMillis(pc::Nanos now, std::optional<pc::Nanos> until, std::optional<pc::Nanos> change) {
  if (change && (!until || *change < *until)) until = change;
  if (!until) return -1;
  if (*until <= now) return 0;
  const pc::Nanos millis = (*until - now + 999'999) / 1'000'000;
  // Capped before narrowing to int, so a distant `until` wakes the caller early.
  return static_cast<int>(std::min<pc::Nanos>(millis, 1'000'000));
}

}  // namespace window
