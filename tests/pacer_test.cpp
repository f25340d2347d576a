// The real-time pace the terminal, the window and the page share, on a clock
// the test moves by hand: which frames a host shows as the program presents,
// holds and replaces them while real time runs ahead or behind, the display
// is busy or the clock is paused; and how long a host sleeps.
#include "hosts/pacer/pacer.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vga/scanout.h"

namespace {

// Nanoseconds in one millisecond; the clock and the frames alike count in nanoseconds.
constexpr pc::Nanos kMs = 1'000'000;
constexpr pc::Nanos kF = pc::kFrameNanos;
// The fake clock's time when the run starts: real time 0.
constexpr pc::Nanos kOrigin = 7'000 * kMs;

// The pacer is handed its clock as a function without arguments, so the time it reads has to live
// outside it. It outlasts a single test, which is why each test that uses it sets it to kOrigin
// before Start.
pc::Nanos FakeTime = 0;
pc::Nanos FakeClock() { return FakeTime; }

// One thing that happens to the pacer. A host does what the pacer says after
// each: it shows the frame due, unless its display is busy.
struct Step {
  // kHold and kAwaitKey both end in Holds, the second without an end time. kBusy and kFree never
  // reach the pacer: they only stop or restart the test loop's asking for a due frame.
  enum Kind { kPresent, kHold, kAwaitKey, kClock, kPause, kResume, kRedraw, kBusy, kFree, kExpectNow } kind;
  // Counted from the start of the run, and absolute even for kClock: Clock(kF) followed by Clock(2
  // * kF) leaves real time at 2 * kF, not 3 * kF.
  pc::Nanos time = 0;  // virtual time; for kClock and kExpectNow real time
  char id = 0;         // a presented frame's name
};
// The braces fill Step in the order its fields are declared, so the time comes before the name
// although the arguments stand the other way round.
Step Present(char id, pc::Nanos at) { return {Step::kPresent, at, id}; }
Step Hold(pc::Nanos until) { return {Step::kHold, until}; }
Step AwaitKey() { return {Step::kAwaitKey}; }
Step Clock(pc::Nanos real) { return {Step::kClock, real}; }
Step Pause() { return {Step::kPause}; }
Step Resume() { return {Step::kResume}; }
Step Redraw() { return {Step::kRedraw}; }
Step Busy() { return {Step::kBusy}; }
Step Free() { return {Step::kFree}; }
Step ExpectNow(pc::Nanos real) { return {Step::kExpectNow, real}; }

struct PacerCase {
  const char* name;
  std::vector<Step> steps;
  // One letter for each showing, so a frame drawn again after a redraw counts twice ("AA"), and an
  // empty string means that nothing may be shown at all.
  const char* shown;  // the frames shown, in order
};
// GoogleTest finds this overload by the argument's type and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const PacerCase& c, std::ostream* os) { *os << c.name; }

// The name travels in the first byte of the frame's text, where the test loop reads it back to
// tell which frame the pacer handed out.
hosts::Frame Named(char id, pc::Nanos at) {
  hosts::Frame frame;
  frame.screen.text[0] = static_cast<std::uint8_t>(id);
  frame.screen.at = at;
  return frame;
}

class PacerRule : public testing::TestWithParam<PacerCase> {};

// Plays a case's steps against one pacer. After every step, even one that only moves the clock, it
// asks once for a due frame, so a step adds at most one letter to the result.
TEST_P(PacerRule, ShowsTheFramesThatAreDue) {
  // The clock starts well away from 0, so a pacer that took the clock's reading itself for the
  // time since Start would be 7,000 ms off at every ExpectNow.
  FakeTime = kOrigin;
  hosts::Pacer pacer(FakeClock);
  pacer.Start();
  bool busy = false;
  std::string shown;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    switch (step.kind) {
      case Step::kPresent:
        pacer.Presented(Named(step.id, step.time));
        break;
      case Step::kHold:
        pacer.Holds(step.time);
        break;
      case Step::kAwaitKey:
        pacer.Holds(std::nullopt);
        break;
      case Step::kClock:
        FakeTime = kOrigin + step.time;
        break;
      case Step::kPause:
        pacer.Pause();
        break;
      case Step::kResume:
        pacer.Resume();
        break;
      case Step::kRedraw:
        pacer.Redraw();
        break;
      case Step::kBusy:
        busy = true;
        break;
      case Step::kFree:
        busy = false;
        break;
      case Step::kExpectNow:
        EXPECT_EQ(pacer.Now(), step.time) << "at step " << index;
        break;
    }
    // While busy the pacer isn't asked at all, as with a host that has no room for a frame. In
    // BusyForAFramesWholeTimeDropsIt, A is held until 10 ms and the clock gets there before kFree,
    // so the first question finds A's time over and B is the first letter.
    if (const hosts::Frame* due = busy ? nullptr : pacer.Due()) {
      shown += static_cast<char>(due->screen.text[0]);
      // Reports the frame as taken, which is what LastShown answers from. The pointer from Due is
      // read once more below, so the frame it points to must outlive this call.
      pacer.Shown();
      // Fatal, because the next line follows the pointer.
      ASSERT_NE(pacer.LastShown(), nullptr);
      EXPECT_EQ(pacer.LastShown()->screen.text[0], due->screen.text[0]);
    }
    ++index;
  }
  // Comparing the whole string catches a missing frame, an extra one, a repeat and a wrong order
  // alike.
  EXPECT_EQ(shown, GetParam().shown);
}

// Steps as a host takes them: Present, then its pump until the frame's time
// (the clock moves there); Idle and AwaitKey hold the frame presented last.
INSTANTIATE_TEST_SUITE_P(
    , PacerRule,
    testing::Values(
        PacerCase{"AFrameHeldByAWaitIsShown", {Present('A', 0), Hold(90 * kMs)}, "A"},
        PacerCase{"AFrameHeldForAKeyIsShown", {Present('A', 0), AwaitKey()}, "A"},
        PacerCase{"FramesReplacedAtOnceAreNeverShown",
                  {Present('A', 0), Present('B', 0), Present('C', 0), AwaitKey()},
                  "C"},
        PacerCase{"VirtualTimePassingHoldsAFrame",
                  {Present('A', 0), Present('B', kF), Clock(kF), Present('C', 2 * kF), Clock(2 * kF), AwaitKey()},
                  "ABC"},
        PacerCase{"NoFrameBeforeItsTime",
                  {Present('A', 10 * kMs), Hold(20 * kMs), Clock(10 * kMs - 1), Clock(10 * kMs)},
                  "A"},
        PacerCase{"BehindAFrameWhoseTimeIsOverIsDroppedAndTheNextShown",
                  {Present('A', 0), Clock(kF + kF / 2), Present('B', kF), Present('C', 2 * kF), Clock(2 * kF), AwaitKey()},
                  "BC"},
        PacerCase{"BehindAWaitStillToRunShowsItsFrameLate",
                  {Present('A', 0), Clock(80 * kMs), Hold(90 * kMs)},
                  "A"},
        PacerCase{"BehindTheEndOfAWaitItsFrameIsDropped",
                  {Present('A', 0), Clock(95 * kMs), Hold(90 * kMs), Present('B', 90 * kMs), AwaitKey()},
                  "B"},
        PacerCase{"BusyFramesDueMeanwhileAreDroppedAndTheNewestShownWhenThereIsRoom",
                  {Busy(), Present('A', 0), Present('B', kF), Clock(kF), Present('C', 2 * kF), Free(), Clock(2 * kF),
                   AwaitKey()},
                  "BC"},
        PacerCase{"BusyForAFramesWholeTimeDropsIt",
                  {Busy(), Present('A', 0), Hold(10 * kMs), Clock(10 * kMs), Free(), Present('B', 10 * kMs), AwaitKey()},
                  "B"},
        PacerCase{"BusyAKeyWaitsFrameStaysDueHoweverLong",
                  {Busy(), Present('A', 0), AwaitKey(), Clock(5'000 * kMs), Free()},
                  "A"},
        PacerCase{"BusyAFrameDueIsOverOnceTheProgramPresentsAnother",
                  {Busy(), Present('A', 0), AwaitKey(), Clock(1 * kMs), Present('B', 1 * kMs), Free(),
                   Present('C', 1 * kMs), AwaitKey()},
                  "C"},
        PacerCase{"AWaitInTwoStepsHoldsItsFrameUntilTheSecondEnds",
                  {Busy(), Present('A', 0), Hold(10 * kMs), Hold(20 * kMs), Clock(15 * kMs), Free()},
                  "A"},
        PacerCase{"RedrawShowsTheFrameShownLastAgain", {Present('A', 0), AwaitKey(), Redraw()}, "AA"},
        PacerCase{"RedrawShowsTheNewestFrameWhoseTimeHasComeEvenIfNotHeld",
                  {Present('A', 0), AwaitKey(), Clock(1 * kMs), Present('B', 1 * kMs), Redraw(), Present('C', 1 * kMs),
                   AwaitKey()},
                  "ABC"},
        PacerCase{"RedrawLeavesAFrameBeforeItsTimeToItsTime",
                  {Present('A', 0), AwaitKey(), Clock(1 * kMs), Present('B', 5 * kMs), Redraw(), Clock(5 * kMs),
                   Hold(9 * kMs)},
                  "AAB"},
        PacerCase{"RedrawShowsAFrameDroppedForBeingLate",
                  {Busy(), Present('A', 0), Hold(10 * kMs), Clock(10 * kMs), Free(), Redraw()},
                  "A"},
        PacerCase{"TheTimePausedIsNotTheProgramsAndFramesKeepTheirTimes",
                  {Busy(), Present('A', 0), Present('B', 10 * kMs), Clock(2 * kMs), Pause(), Clock(2'000 * kMs),
                   ExpectNow(2 * kMs), Resume(), ExpectNow(2 * kMs), Free(), Clock(2'005 * kMs), ExpectNow(7 * kMs)},
                  "A"},
        PacerCase{"PausesNestAndTimeRunsAgainAtTheLastResume",
                  {Clock(1 * kMs), Pause(), Clock(2 * kMs), Pause(), Clock(3 * kMs), Resume(), Clock(4 * kMs),
                   ExpectNow(1 * kMs), Resume(), Clock(5 * kMs), ExpectNow(2 * kMs), Resume(), Clock(6 * kMs),
                   ExpectNow(3 * kMs)},
                  ""}),
    [](const testing::TestParamInfo<PacerCase>& info) { return std::string(info.param.name); });

// Leaves the first run in the fullest state it can, with a frame shown, a key wait open and a
// pause not resumed, and then checks that Start clears each of them.
TEST(Pacer, StartingAgainStartsTheClockAndTheFramesAfresh) {
  FakeTime = kOrigin;
  hosts::Pacer pacer(FakeClock);
  pacer.Start();
  pacer.Presented(Named('A', 0));
  pacer.Holds(std::nullopt);
  // Makes sure that a frame really was shown in the first run; otherwise the null LastShown after
  // the second Start would prove nothing.
  ASSERT_NE(pacer.Due(), nullptr);
  pacer.Shown();
  pacer.Pause();
  // Three seconds pass inside the open pause. The new run must count from the second Start, so Now
  // is 0 there and neither 3,000 ms nor a time left over from the first run.
  FakeTime += 3'000 * kMs;
  pacer.Start();
  EXPECT_FALSE(pacer.Paused());
  EXPECT_EQ(pacer.Now(), 0u);
  EXPECT_EQ(pacer.LastShown(), nullptr);
  EXPECT_EQ(pacer.Due(), nullptr);
  FakeTime += 4 * kMs;
  // Moving on by exactly 4 ms shows that the clock is running again, not merely reporting that it
  // isn't paused.
  EXPECT_EQ(pacer.Now(), 4 * kMs);
}

// The only test on the pacer's default clock. It accepts two equal readings, since two calls in a
// row may fall on the same tick, and it never waits for real time to pass.
TEST(Pacer, TheSteadyClockGoesOn) {
  hosts::Pacer pacer;
  pacer.Start();
  const pc::Nanos first = pacer.Now();
  EXPECT_GE(pacer.Now(), first);
}

struct SleepCase {
  const char* name;
  pc::Nanos now;
  // Either limit may be absent: without `until` the program waits for a key, and without `change`
  // the picture has no turn to wait for.
  std::optional<pc::Nanos> until, change;
  std::optional<pc::Nanos> nanos;
  // -1 stands for no limit, where the nanosecond answer is nullopt.
  int millis;
};
void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.name; }

class PacerSleep : public testing::TestWithParam<SleepCase> {};

// Both forms of the answer are checked on the same input, so they can't drift apart. They are
// static, so no pacer or clock is needed.
TEST_P(PacerSleep, UntilTheTargetOrThePicturesNextChange) {
  const SleepCase& c = GetParam();
  EXPECT_EQ(hosts::Pacer::SleepNanos(c.now, c.until, c.change), c.nanos);
  EXPECT_EQ(hosts::Pacer::SleepMillis(c.now, c.until, c.change), c.millis);
}

// The cursor's and the blink's phase turns while a form waits for a key.
const pc::Nanos kTurn = vga::NextPhaseTurn(5 * kMs);

// Milliseconds round up, so that a host doesn't wake before its moment: 3,500,000 ns become
// (3,500,000 + 999,999) / 1,000,000 = 4, while exactly 2 ms stay 2. A limit already past gives 0,
// not a difference below zero. Only the milliseconds are capped, at 1,000,000; the nanoseconds
// keep the full length.
INSTANTIATE_TEST_SUITE_P(
    , PacerSleep,
    testing::Values(SleepCase{"ToTheTargetRoundedUp", 2 * kMs, 3'500'000 + 2 * kMs, std::nullopt, 3'500'000, 4},
                    SleepCase{"WholeMillisecondsAreNotRoundedUp", 0, 2 * kMs, std::nullopt, 2 * kMs, 2},
                    SleepCase{"ToTheBlinkPhaseWhileWaitingForAKey", 5 * kMs, std::nullopt, kTurn, kTurn - 5 * kMs,
                              static_cast<int>((kTurn - 5 * kMs + kMs - 1) / kMs)},
                    SleepCase{"ToTheBlinkPhaseWhenItComesFirst", 5 * kMs, kTurn + 1, kTurn, kTurn - 5 * kMs,
                              static_cast<int>((kTurn - 5 * kMs + kMs - 1) / kMs)},
                    SleepCase{"ToTheTargetWhenItComesFirst", 5 * kMs, 6 * kMs, kTurn, kMs, 1},
                    SleepCase{"NotAtAllWhenTheTargetIsPast", 9 * kMs, 8 * kMs, std::nullopt, 0, 0},
                    SleepCase{"NotAtAllWhenThePhaseTurnIsPast", 9 * kMs, std::nullopt, 8 * kMs, 0, 0},
                    SleepCase{"WithoutALimitUntilAnEvent", 9 * kMs, std::nullopt, std::nullopt, std::nullopt, -1},
                    SleepCase{"AtMostAThousandSeconds", 0, 5'000'000 * kMs, std::nullopt, 5'000'000 * kMs, 1'000'000}),
    [](const testing::TestParamInfo<SleepCase>& info) { return std::string(info.param.name); });

}  // namespace
