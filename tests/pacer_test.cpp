// The real-time pace the terminal, the window and the page share, on a clock
// the test moves by hand, through the one driver they run on: which frames a
// display is shown as the program presents, holds and replaces them while
// real time runs ahead or behind, the display is busy or the clock is
// paused; how long it sleeps; and what the driver does once the display has
// ended the run.
#include "hosts/pacer/pacer.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hosts/realtime/realtime.h"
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

// One thing that happens. The program's steps (kPresent, kHold, kAwaitKey)
// are the machine's calls of its host, the driver. The others happen in the
// world while the driver waits: each is what the display finds at its next
// wait (one a wait), or at once when the program is between calls.
struct Step {
  enum Kind {
    kPresent, kHold, kAwaitKey,  // the program's
    kClock, kPause, kResume, kRedraw, kBusy, kFree, kChange, kExpectNow,  // the world's
  } kind;
  pc::Nanos time = 0;  // virtual time; for kClock, kChange and kExpectNow real time
  char id = 0;         // a presented frame's name
  bool Program() const { return kind <= kAwaitKey; }
};
Step Present(char id, pc::Nanos at) { return {Step::kPresent, at, id}; }
Step Hold(pc::Nanos until) { return {Step::kHold, until}; }
Step AwaitKey() { return {Step::kAwaitKey}; }
Step Clock(pc::Nanos real) { return {Step::kClock, real}; }
Step Pause() { return {Step::kPause}; }
Step Resume() { return {Step::kResume}; }
Step Redraw() { return {Step::kRedraw}; }
Step Busy() { return {Step::kBusy}; }
Step Free() { return {Step::kFree}; }
// The picture the display shows turns by itself at `real` (a blink).
Step Change(pc::Nanos real) { return {Step::kChange, real}; }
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

// A display on the fake clock. Its waits bring the world's next step; with
// none left before the program's next, a wait sleeps as long as it is told
// (the clock moves on by that much), and a wait without end is a person
// pressing a key. It checks what every display may count on: nothing is
// shown while it is busy, and no frame before its time.
class FakeDisplay : public hosts::Display {
 public:
  FakeDisplay(const std::vector<Step>& steps, std::size_t& next) : steps_(steps), next_(next) {}
  hosts::RealTimeDriver driver{*this, FakeClock};
  std::string shown;
  bool busy = false;
  int waits = 0;

  // A world step at the next step, if that is one: done, and true.
  bool World() {
    if (next_ >= steps_.size() || steps_[next_].Program()) return false;
    const Step& step = steps_[next_++];
    switch (step.kind) {
      case Step::kClock:
        FakeTime = kOrigin + step.time;
        break;
      case Step::kPause:
        driver.pacer().Pause();
        break;
      case Step::kResume:
        driver.pacer().Resume();
        break;
      case Step::kRedraw:
        driver.pacer().Redraw();
        break;
      case Step::kBusy:
        busy = true;
        break;
      case Step::kFree:
        busy = false;
        break;
      case Step::kChange:
        change_ = step.time;
        break;
      case Step::kExpectNow:
        EXPECT_EQ(driver.pacer().Now(), step.time) << "before step " << next_;
        break;
      default:
        break;
    }
    return true;
  }

  void Take(pc::Machine&) override {}
  bool Busy() const override { return busy; }
  void Show(const hosts::Frame& frame, pc::Nanos now) override {
    EXPECT_FALSE(busy) << "shown while busy";
    EXPECT_LE(frame.screen.at, driver.pacer().Now()) << "shown before its time";
    EXPECT_GE(now, frame.screen.at);
    if (change_ && now >= *change_) {
      EXPECT_EQ(now, *change_) << "woken when the picture turns";
    }
    shown += static_cast<char>(frame.screen.text[0]);
    change_.reset();
  }
  void Wait(pc::Machine& machine, std::optional<pc::Nanos> nanos) override {
    ++waits;
    if (World()) return;
    if (nanos) {
      FakeTime += *nanos;
    } else {
      machine.PushKey({'k', 0});
    }
  }
  std::optional<pc::Nanos> NextChange() const override { return change_; }

 private:
  const std::vector<Step>& steps_;
  std::size_t& next_;
  std::optional<pc::Nanos> change_;
};

class PacerRule : public testing::TestWithParam<PacerCase> {};

TEST_P(PacerRule, ShowsTheFramesThatAreDue) {
  FakeTime = kOrigin;
  const std::vector<Step>& steps = GetParam().steps;
  std::size_t next = 0;
  FakeDisplay display(steps, next);
  pc::Machine machine(display.driver);
  display.driver.Start();
  while (next < steps.size()) {
    if (display.World()) continue;
    const Step& step = steps[next++];
    switch (step.kind) {
      case Step::kPresent:
        machine.AdvanceClock(step.time);
        machine.Poke(0, static_cast<std::uint8_t>(step.id));
        display.driver.Present(machine);
        break;
      case Step::kHold:
        display.driver.Idle(machine, step.time);
        machine.AdvanceClock(step.time);
        break;
      default:
        EXPECT_TRUE(display.driver.AwaitKey(machine));
        EXPECT_TRUE(machine.KeyWaiting());
        EXPECT_GE(machine.Now(), display.driver.pacer().Now()) << "idle time passes on the machine's clock";
        machine.DiscardKeys();
        break;
    }
  }
  EXPECT_EQ(display.shown, GetParam().shown);
}

// The program presents a frame at its time and waits until real time gets
// there (a sweep's frames); Idle and AwaitKey hold the frame presented last.
INSTANTIATE_TEST_SUITE_P(
    , PacerRule,
    testing::Values(
        PacerCase{"AFrameHeldByAWaitIsShown", {Present('A', 0), Hold(90 * kMs)}, "A"},
        PacerCase{"AFrameHeldForAKeyIsShown", {Present('A', 0), AwaitKey()}, "A"},
        PacerCase{"FramesReplacedAtOnceAreNeverShown",
                  {Present('A', 0), Present('B', 0), Present('C', 0), AwaitKey()},
                  "C"},
        PacerCase{"VirtualTimePassingHoldsAFrame",
                  {Present('A', 0), Present('B', kF), Present('C', 2 * kF), AwaitKey()},
                  "ABC"},
        PacerCase{"NoFrameBeforeItsTime", {Present('A', 10 * kMs), Clock(5 * kMs), Hold(20 * kMs)}, "A"},
        PacerCase{"BehindAFrameWhoseTimeIsOverIsDroppedAndTheNextShown",
                  {Present('A', 0), Clock(kF + kF / 2), Present('B', kF), Present('C', 2 * kF), AwaitKey()},
                  "BC"},
        PacerCase{"BehindAWaitStillToRunShowsItsFrameLate",
                  {Present('A', 0), Clock(80 * kMs), Hold(90 * kMs)},
                  "A"},
        PacerCase{"BehindTheEndOfAWaitItsFrameIsDropped",
                  {Present('A', 0), Clock(95 * kMs), Hold(90 * kMs), Present('B', 90 * kMs), AwaitKey()},
                  "B"},
        PacerCase{"BusyFramesDueMeanwhileAreDroppedAndTheNewestShownWhenThereIsRoom",
                  {Busy(), Present('A', 0), Present('B', kF), Present('C', 2 * kF), Free(), AwaitKey()},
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
                  {Present('A', 0), AwaitKey(), Present('B', 5 * kMs), Redraw(), Hold(9 * kMs)},
                  "AAB"},
        PacerCase{"RedrawShowsAFrameDroppedForBeingLate",
                  {Busy(), Present('A', 0), Hold(10 * kMs), Free(), Clock(10 * kMs), Redraw()},
                  "A"},
        PacerCase{"ThePictureShownAgainWhereItTurnsByItself",
                  {Present('A', 0), Hold(90 * kMs), Change(30 * kMs), Present('B', 90 * kMs), AwaitKey()},
                  "AAB"},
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

// A display whose user's side goes away at its first wait.
class GoneDisplay : public hosts::Display {
 public:
  hosts::RealTimeDriver driver{*this, FakeClock};
  int waits = 0, shows = 0;
  void Take(pc::Machine&) override {}
  void Show(const hosts::Frame&, pc::Nanos) override { ++shows; }
  void Wait(pc::Machine&, std::optional<pc::Nanos>) override {
    ++waits;
    throw pc::ProgramEnd{255};
  }
};

TEST(RealTimeDriver, OnceTheDisplayEndsTheRunNothingMoreIsShownOrWaitedFor) {
  FakeTime = kOrigin;
  GoneDisplay display;
  pc::Machine machine(display.driver);
  display.driver.Start();
  EXPECT_THROW(display.driver.Present(machine), pc::ProgramEnd);
  EXPECT_TRUE(display.driver.Ended());
  const int shows = display.shows;
  display.driver.Present(machine);
  display.driver.Idle(machine, 20 * kMs);
  display.driver.WhileFileWaits(machine);
  EXPECT_FALSE(display.driver.AwaitKey(machine)) << "no key will come";
  EXPECT_EQ(display.waits, 1);
  EXPECT_EQ(display.shows, shows);
  display.driver.Start();
  EXPECT_FALSE(display.driver.Ended()) << "a new run starts afresh";
}

TEST(RealTimeDriver, AFileWaitLooksAtTheDisplayWithoutSleeping) {
  FakeTime = kOrigin;
  std::vector<Step> none;
  std::size_t next = 0;
  FakeDisplay display(none, next);
  pc::Machine machine(display.driver);
  display.driver.Start();
  display.driver.WhileFileWaits(machine);
  EXPECT_EQ(display.waits, 1);
  EXPECT_EQ(FakeTime, kOrigin) << "the file call sleeps between its tries, not the display";
}

// The name travels in the first byte of the frame's text, where the test loop reads it back to
// tell which frame the pacer handed out.
hosts::Frame Named(char id, pc::Nanos at) {
  hosts::Frame frame;
  frame.screen.text[0] = static_cast<std::uint8_t>(id);
  frame.screen.at = at;
  return frame;
}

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
