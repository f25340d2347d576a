#include "hosts/terminal/link.h"

#include <algorithm>

namespace terminal {

namespace {

// Beyond the time its bytes take at the measured rate, how long a ping may
// go unanswered before the terminal is taken to have stopped answering: a
// round trip over the slowest of lines, with room for a rate measured low.
constexpr pc::Nanos kPatience = 3'000'000'000;

// How much each older measure counts beside the next: the rate follows a
// line that changes within a few answers, and one answer late or early
// (a terminal reads in slices) moves it little.
constexpr double kOlderWeight = 0.75;

// A terminal answers no faster than this: two answers read together are
// not taken for a line of no delay.
constexpr pc::Nanos kLeastReadNanos = 1'000'000;

// How long from `earlier` to `later`; 0 where `later` is not after it (the
// times are unsigned).
pc::Nanos Since(pc::Nanos later, pc::Nanos earlier) { return later > earlier ? later - earlier : 0; }

}  // namespace

void Link::Wrote(std::size_t bytes, pc::Nanos now) {
  if (bytes == 0) return;
  const std::uint64_t from = written_;
  written_ += bytes;
  // The pings whose bytes these begin (each ping's own come after those
  // before it), and what follows the last one.
  std::uint64_t segmentStart = read_;
  for (Sent& out : pings_) {
    if (!out.firstByte && out.end > from && segmentStart < written_) out.firstByte = now;
    segmentStart = out.end;
  }
  if (!nextFirstByte_ && written_ > segmentStart) nextFirstByte_ = now;
}

void Link::Pinged(Ping ping, std::size_t queued, pc::Nanos now) {
  const std::uint64_t end = written_ + queued;
  const std::uint64_t before = pings_.empty() ? read_ : pings_.back().end;
  // What was written of its bytes already began with the first byte past
  // the ping before it.
  std::optional<pc::Nanos> firstByte = written_ > before ? nextFirstByte_ : std::nullopt;
  const bool alone = pings_.empty() && written_ == read_;
  pings_.push_back({ping, end, now, firstByte, alone});
  nextFirstByte_.reset();
}

std::optional<Link::Ping> Link::Answered(pc::Nanos now) {
  if (pings_.empty()) return std::nullopt;
  const Sent out = pings_.front();
  pings_.pop_front();
  // A ping sent alone took a round trip and the time of its own bytes at
  // the rate known so far: the quickest such answer tells the round trip.
  if (out.alone) {
    const pc::Nanos reading = ReadingNanos(out.end > read_ ? out.end - read_ : 0);
    // An answer quicker than that says only that the rate was measured low.
    if (const pc::Nanos elapsed = Since(now, out.sent); elapsed > reading)
      roundTrip_ = std::min(roundTrip_.value_or(elapsed - reading), elapsed - reading);
  }
  // The terminal read this ping's bytes from when they could be read (once
  // it had read those before them, and once they had reached it, a round
  // trip before its answer could) until it answered, which is now less the
  // way back.
  if (out.firstByte && out.end > read_) {
    const pc::Nanos arrived = *out.firstByte + RoundTrip();
    const pc::Nanos from = lastAnswer_ ? std::max(*lastAnswer_, arrived) : arrived;
    measuredBytes_ = measuredBytes_ * kOlderWeight + static_cast<double>(out.end - read_);
    measuredNanos_ = measuredNanos_ * kOlderWeight + static_cast<double>(std::max(Since(now, from), kLeastReadNanos));
  }
  read_ = std::max(read_, std::min(out.end, written_));
  lastAnswer_ = now;
  // It answers: it is followed (again, if it had stopped for a while).
  answered_ = true;
  stopped_ = false;
  return out.ping;
}

void Link::Expire(pc::Nanos now) {
  if (std::optional<pc::Nanos> deadline = Deadline(); deadline && now >= *deadline) stopped_ = true;
}

double Link::Rate() const { return measuredNanos_ > 0 ? measuredBytes_ * 1e9 / measuredNanos_ : 0; }

pc::Nanos Link::RoundTrip() const { return roundTrip_.value_or(0); }

pc::Nanos Link::ReadingNanos(std::uint64_t bytes) const {
  const double rate = Rate();
  return rate > 0 ? static_cast<pc::Nanos>(static_cast<double>(bytes) * 1e9 / rate) : 0;
}

pc::Nanos Link::Lag() const { return RoundTrip() + ReadingNanos(Unread()); }

std::optional<pc::Nanos> Link::Deadline() const {
  if (!Follows() || pings_.empty()) return std::nullopt;
  const Sent& oldest = pings_.front();
  return oldest.sent + RoundTrip() + ReadingNanos(oldest.end - read_) + kPatience;
}

bool Link::Behind(pc::Nanos window) const {
  if (!Follows() || pings_.empty()) return false;
  // What is on its way and what the answers to it are, beyond the window:
  // a far line is kept busy all the same.
  return static_cast<double>(Unread()) >= Rate() * static_cast<double>(window + RoundTrip()) / 1e9;
}

}  // namespace terminal
