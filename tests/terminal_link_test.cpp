// What the terminal host knows of a terminal's line from its answers to
// pings: a line simulated to the millisecond (a terminal reading at a fixed
// rate, its answers coming back after a delay) with frames offered as an
// animation offers them, and the pings' bookkeeping on its own.
#include "hosts/terminal/link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>

namespace {

using terminal::Link;

constexpr pc::Nanos kMs = 1'000'000;
constexpr pc::Nanos kWindow = 500 * kMs;
// From a ping's queueing to its write.
constexpr pc::Nanos kWriteLag = 20000;

struct Line {
  const char* name;
  double bytesPerSecond;
  pc::Nanos delay;  // each way
  std::size_t frameBytes;
  // Written before the terminal is first asked (the start's output, sent
  // before any key): its first answer waits behind all of it.
  std::size_t backlog = 0;
};

struct Figures {
  double mostBehindSeconds = 0;  // what the terminal had still to read, at its rate
  double delivered = 0;          // bytes a second it read
  double rate = 0;               // as measured
  int framesSent = 0, framesOffered = 0;
};

// The host offers a frame every 14 ms for `seconds` and sends it when the
// terminal is not behind, with a ping after it; the terminal reads its bytes
// in order at the line's rate and answers each ping once it has read it.
Figures Simulate(const Line& line, double seconds) {
  Link link;
  Figures f;
  // Frames follow once the terminal has answered the queries of the start
  // (before that it is sent what it is, held back by nothing).
  link.Wrote(line.backlog, 0);
  link.Pinged(Link::Ping::kLastQuery, 3, 0);
  link.Wrote(3, kWriteLag);
  std::uint64_t sent = line.backlog + 3;
  double read = 0;  // bytes the terminal has read
  std::deque<std::uint64_t> pingEnds{sent};
  // How far behind it is counts once the backlog is read.
  const pc::Nanos settled = static_cast<pc::Nanos>(static_cast<double>(line.backlog) / line.bytesPerSecond * 1e9) +
                            (line.backlog ? 1'000 * kMs : 0);
  std::deque<pc::Nanos> answers;  // when each answer reaches the host
  const pc::Nanos end = static_cast<pc::Nanos>(seconds * 1e9);
  for (pc::Nanos t = 0; t < end; t += kMs) {
    read = std::min<double>(static_cast<double>(sent), read + line.bytesPerSecond / 1000);
    while (!pingEnds.empty() && read + 1e-9 >= static_cast<double>(pingEnds.front())) {
      answers.push_back(t + 2 * line.delay);
      pingEnds.pop_front();
    }
    while (!answers.empty() && answers.front() <= t) {
      EXPECT_TRUE(link.Answered(t).has_value());
      answers.pop_front();
    }
    link.Expire(t);
    if (link.Follows() && t % (14 * kMs) == 0) {
      ++f.framesOffered;
      if (!link.Behind(kWindow)) {
        ++f.framesSent;
        link.Pinged(Link::Ping::kFollow, line.frameBytes + 3, t);
        // Written a moment after, as the host's write follows its queueing.
        link.Wrote(line.frameBytes + 3, t + kWriteLag);
        sent += line.frameBytes + 3;
        pingEnds.push_back(sent);
      }
    }
    // What reaches the terminal only after the line's delay is not yet
    // there to read: counted from when it was sent, which is what matters
    // for how far behind it is.
    if (t >= settled)
      f.mostBehindSeconds = std::max(f.mostBehindSeconds, (static_cast<double>(sent) - read) / line.bytesPerSecond);
  }
  f.delivered = read / seconds;
  f.rate = link.Rate();
  return f;
}

TEST(TerminalLink, ATerminalIsKeptAboutASecondBehindAtMostAndItsLineKeptBusy) {
  const Line lines[] = {
      {"2,000 B/s, large frames", 2000, 0, 1200},
      {"2,000 B/s, small frames", 2000, 0, 60},
      {"2,000 B/s over a far line", 2000, 150 * kMs, 600},
      {"20,000 B/s over a far line", 20000, 300 * kMs, 3000},
      // The first answer's wait is no round trip: taken for one, it would
      // let the backlog stand for ever.
      {"2,000 B/s, first asked behind 20 KB", 2000, 0, 1200, 20'000},
      {"2,000 B/s over a far line, first asked behind 20 KB", 2000, 150 * kMs, 600, 20'000},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(line.name);
    Figures f = Simulate(line, 30);
    // The window, the frame that went as it closed, and a ping's round trip.
    const double frameSeconds = static_cast<double>(line.frameBytes) / line.bytesPerSecond;
    EXPECT_LE(f.mostBehindSeconds, 0.5 + frameSeconds + 2 * line.delay / 1e9 + 0.1);
    // More is offered than the line carries: it is kept busy all the same.
    EXPECT_GE(f.delivered, 0.75 * line.bytesPerSecond);
    EXPECT_NEAR(f.rate, line.bytesPerSecond, 0.3 * line.bytesPerSecond);
    EXPECT_LT(f.framesSent, f.framesOffered);
  }
}

TEST(TerminalLink, AFastTerminalIsNotHeldBack) {
  // Local (a megabyte a second, answering at once) and far (100 ms each
  // way): at most the frames of the first round trips wait, while the line
  // is measured.
  for (pc::Nanos delay : {pc::Nanos{0}, 100 * kMs}) {
    SCOPED_TRACE(delay);
    Figures f = Simulate({"fast", 1e6, delay, 3000}, 10);
    EXPECT_GE(f.framesSent, f.framesOffered - 20);
  }
}

TEST(TerminalLink, OnlyATerminalThatAnswersIsFollowedOrHeldBack) {
  Link link;
  link.Pinged(Link::Ping::kLastQuery, 40, 0);
  link.Wrote(40, 0);
  link.Wrote(20'000, 10 * kMs);
  EXPECT_FALSE(link.Follows());
  EXPECT_FALSE(link.Behind(kWindow)) << "a terminal never heard from is not held back";
  EXPECT_FALSE(link.Deadline());
  EXPECT_EQ(link.Answered(20 * kMs), Link::Ping::kLastQuery);
  EXPECT_TRUE(link.Follows());
  EXPECT_EQ(link.Unread(), 20'000u);
  EXPECT_FALSE(link.Answered(30 * kMs)) << "an answer to no ping";
}

TEST(TerminalLink, ATerminalThatStopsAnsweringIsNoLongerHeldBackAndIsFollowedAgainOnceItAnswers) {
  Link link;
  link.Pinged(Link::Ping::kLastQuery, 3, 0);
  link.Wrote(3, kWriteLag);
  link.Answered(1 * kMs);
  link.Pinged(Link::Ping::kFollow, 20'003, 10 * kMs);
  link.Wrote(20'003, 10 * kMs + kWriteLag);
  link.Pinged(Link::Ping::kLastQuery, 3, 20 * kMs);
  link.Wrote(3, 20 * kMs);
  EXPECT_TRUE(link.Behind(kWindow)) << "pings out, and far more than the window unread";
  ASSERT_TRUE(link.Deadline());
  const pc::Nanos deadline = *link.Deadline();
  EXPECT_GT(deadline, 2'000 * kMs);
  EXPECT_LT(deadline, 20'000 * kMs) << "let go within seconds";
  link.Expire(deadline - kMs);
  EXPECT_TRUE(link.Behind(kWindow));
  link.Expire(deadline);
  EXPECT_FALSE(link.Behind(kWindow));
  EXPECT_FALSE(link.Follows());
  EXPECT_EQ(link.Out(), 2u);
  // Its late answers are still taken in turn.
  EXPECT_EQ(link.Answered(deadline + kMs), Link::Ping::kFollow);
  EXPECT_TRUE(link.Follows()) << "it answers again";
  EXPECT_EQ(link.Answered(deadline + 2 * kMs), Link::Ping::kLastQuery);
  EXPECT_EQ(link.Unread(), 0u);
}

}  // namespace
