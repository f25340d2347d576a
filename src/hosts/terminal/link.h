// How far a terminal has read what it was sent, as its answers to pings
// tell. A ping is the device attributes query, which every terminal answers
// in its turn, once it has read everything sent before it: its answer says
// the terminal has read up to there. Neither the kernel (a pseudo-terminal
// keeps some 20 KB on its other side, which the program cannot see or
// flush) nor ssh can tell that the terminal is behind; the answers can. From
// them the link's rate is measured, and from the rate how much may be in
// flight: a terminal on a slow line is never let fall more than about a
// second behind the program, and is handed back soon after the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "pc/pc.h"

namespace terminal {

class Link {
 public:
  // What a ping was sent for: to follow the output, or as the last of a
  // batch of queries, whose answers are all in once it is answered.
  enum class Ping { kFollow, kLastQuery };

  // Times are steady time, in nanoseconds.
  // `bytes` more of the output were written at `now`.
  void Wrote(std::size_t bytes, pc::Nanos now);
  // A ping was queued to be written; it ends `queued` bytes after the
  // written ones.
  void Pinged(Ping ping, std::size_t queued, pc::Nanos now);
  // An answer to a ping came at `now`: the oldest ping's (pings are
  // answered in turn), which is taken off; nothing when none was out.
  std::optional<Ping> Answered(pc::Nanos now);
  // Pings out longer than a terminal that reads at its measured rate could
  // take to answer mean that it no longer reads or answers: it is no longer
  // held back by them (Behind), and no more pings follow the output, until
  // it answers again. Their answers, should they come, are still taken in
  // turn.
  void Expire(pc::Nanos now);

  // Whether pings may follow the output: the terminal has answered one (so
  // it reads and answers), and has not stopped since.
  bool Follows() const { return answered_ && !stopped_; }
  // Whether the terminal may be more than `window` (nanoseconds) behind:
  // pings are out, and what it is not yet known to have read is that much at
  // its measured rate, beyond what a round trip holds (before the rate is
  // known, anything at all).
  bool Behind(pc::Nanos window) const;
  // When the oldest ping out is given up (Expire), while the terminal is
  // followed; nothing when no ping is out.
  std::optional<pc::Nanos> Deadline() const;
  // How long the terminal should take to answer for what it has not yet
  // been seen to read: a round trip, and its bytes at the measured rate.
  pc::Nanos Lag() const;
  // The line's round trip: the quickest answer to a ping that had nothing
  // unread ahead of it (0 before any such answer). An answer that waited
  // behind other output (the start's, written before the terminal was
  // followed, or a backlog) tells how fast the terminal reads, not how far
  // away it is.
  pc::Nanos RoundTrip() const;

  std::size_t Out() const { return pings_.size(); }
  std::uint64_t Written() const { return written_; }
  // Bytes written that the terminal is not known to have read.
  std::uint64_t Unread() const { return written_ - read_; }
  // Bytes a second, as measured; 0 before it is.
  double Rate() const;

 private:
  // How long the terminal takes to read `bytes` at the measured rate; 0
  // before a rate is measured.
  pc::Nanos ReadingNanos(std::uint64_t bytes) const;
  struct Sent {
    Ping ping;
    std::uint64_t end;  // where it ends in the output
    pc::Nanos sent;
    // When the first byte after the ping before it was written: when the
    // terminal could begin reading the bytes this one answers for.
    std::optional<pc::Nanos> firstByte;
    // Sent with everything before it known to be read: its answer took a
    // round trip and its own bytes' time, nothing more.
    bool alone;
  };
  std::deque<Sent> pings_;
  std::uint64_t written_ = 0, read_ = 0;
  // When the first byte after the last ping queued was written.
  std::optional<pc::Nanos> nextFirstByte_;
  std::optional<pc::Nanos> lastAnswer_, roundTrip_;
  // The rate's measure: bytes and the time the terminal took to read them,
  // over its recent answers (each older one counting less).
  double measuredBytes_ = 0, measuredNanos_ = 0;
  bool answered_ = false, stopped_ = false;
};

}  // namespace terminal
