// The terminal host on a pseudo-terminal of the test's own: refusals that
// leave the terminal untouched, a terminal that stops reading, pacing by the
// virtual clock, idle waits, end of input, and a stop and continue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "harness.h"
#include "terminal_emulator.h"

namespace {

using Clock = std::chrono::steady_clock;

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The program on a pseudo-terminal. With `controlling`, the terminal is the
// controlling terminal of a session of its own and the program its
// foreground job, as under a shell with job control; otherwise the program
// merely has it on its standard input and output.
// Where the program's process group stands on a controlling terminal:
// in its foreground, or in the background (as `timeout` runs it).
enum class Job { kForeground, kBackground };

// What a pipe holds, up to its end.
std::string ReadToEnd(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

class PtyRun {
 public:
  PtyRun(int columns, int lines, const char* term, bool controlling = false, Job job = Job::kForeground) {
    winsize size{static_cast<unsigned short>(lines), static_cast<unsigned short>(columns), 0, 0};
    int slave = -1;
    EXPECT_EQ(openpty(&master_, &slave, nullptr, nullptr, &size), 0);
    tcgetattr(master_, &modes);
    int err[2], report[2], jobs[2], left[2];
    EXPECT_EQ(pipe(err), 0);
    EXPECT_EQ(pipe(report), 0);
    EXPECT_EQ(pipe(jobs), 0);
    EXPECT_EQ(pipe(left), 0);
    leader_ = fork();
    if (leader_ == 0) {
      close(master_);
      close(err[0]);
      close(report[0]);
      close(jobs[1]);
      close(left[0]);
      setsid();
      if (controlling) ioctl(slave, TIOCSCTTY, 0);
      pid_t program = fork();
      if (program == 0) {
        setpgid(0, 0);
        close(jobs[0]);
        close(left[1]);
        if (controlling && job == Job::kForeground) {
          signal(SIGTTOU, SIG_IGN);
          tcsetpgrp(slave, getpid());
          signal(SIGTTOU, SIG_DFL);
        }
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(err[1], 2);
        if (term)
          setenv("TERM", term, 1);
        else
          unsetenv("TERM");
        setenv("COLORTERM", "truecolor", 1);
        execl(VORNA_APPLY_BINARY, VORNA_APPLY_BINARY, static_cast<char*>(nullptr));
        _exit(127);
      }
      ssize_t ignored = write(report[1], &program, sizeof program);
      (void)ignored;
      // As a shell's job control: 'b' puts the program in the background
      // (the shell's own group in the foreground, as after bg), 'f' in the
      // foreground again.
      signal(SIGTTOU, SIG_IGN);
      int status = 0;
      bool keepLeftover = false;  // 'l': what the program left unread is kept
      for (;;) {
        pid_t waited = waitpid(program, &status, WNOHANG | WUNTRACED);
        if (waited == program && (WIFEXITED(status) || WIFSIGNALED(status))) break;
        pollfd command{jobs[0], POLLIN, 0};
        char c = 0;
        if (poll(&command, 1, 10) > 0 && read(jobs[0], &c, 1) == 1) {
          if (c == 'l')
            keepLeftover = true;
          else
            tcsetpgrp(slave, c == 'b' ? getpgrp() : program);
        }
      }
      // What the shell would read next: anything typed, or answered by the
      // terminal, that the program left behind (a moment later, for what is
      // still on its way).
      if (keepLeftover) {
        usleep(1'500'000);
        // In the foreground, as the shell takes it back, and raw, so that a
        // line not ended yet is read too.
        tcsetpgrp(slave, getpgrp());
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        fcntl(slave, F_SETFL, O_NONBLOCK);
        char leftover[4096];
        ssize_t got = read(slave, leftover, sizeof leftover);
        if (got > 0) ignored = write(left[1], leftover, static_cast<std::size_t>(got));
      }
      close(left[1]);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(slave);
    close(err[1]);
    close(report[1]);
    close(jobs[0]);
    jobs_ = jobs[1];
    close(left[1]);
    left_ = left[0];
    err_ = err[0];
    EXPECT_EQ(read(report[0], &program_, sizeof program_), static_cast<ssize_t>(sizeof program_));
    close(report[0]);
    start_ = Clock::now();
  }
  ~PtyRun() {
    if (status_ == kRunning) {
      kill(program_, SIGKILL);
      Wait(10);
    }
    StopReading();
    if (master_ >= 0) close(master_);
    close(err_);
    close(jobs_);
    close(left_);
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  void Type(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
  }
  // Keeps taking what the program writes, as a terminal does: as fast as
  // it comes, or `bytesPerSecond` at most; with `live`, fed into that
  // emulator, whose answers to queries go back to the program.
  void StartReading(int bytesPerSecond = 0, terminal_test::Emulator* live = nullptr) {
    reading_ = true;
    live_ = live;
    reader_ = std::thread([this, bytesPerSecond] {
      constexpr int kSlicesPerSecond = 20;
      while (reading_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[65536];
        std::size_t most = bytesPerSecond > 0 ? static_cast<std::size_t>(bytesPerSecond / kSlicesPerSecond) : sizeof buffer;
        ssize_t n = read(master_, buffer, most);
        if (n <= 0) break;
        std::string answers;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          output_.append(buffer, static_cast<std::size_t>(n));
          if (live_) {
            live_->Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            answers = live_->TakeAnswers();
          }
        }
        if (!answers.empty()) Type(answers);
        if (bytesPerSecond > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kSlicesPerSecond));
      }
      ended_ = true;
    });
  }
  // Waits until the reader has taken everything the program wrote and the
  // terminal closed.
  bool WaitForEndOfOutput(double seconds) {
    auto giveUp = Clock::now() + std::chrono::duration<double>(seconds);
    while (!ended_) {
      if (Clock::now() > giveUp) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Runs `look` on the live emulator, between two of the reader's reads.
  template <typename Look>
  auto WithTerminal(Look look) {
    std::lock_guard<std::mutex> lock(mutex_);
    return look(*live_);
  }
  void StopReading() {
    reading_ = false;
    if (reader_.joinable()) reader_.join();
  }
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  // Waits for `text` in what the program wrote from byte `from` on.
  bool WaitForOutput(const std::string& text, std::size_t from = 0, double seconds = 20) {
    return harness::WaitFor([&] { return Output().find(text, from) != std::string::npos; }, seconds, 20);
  }
  // The exit status, or -1 when the program is still running after `seconds`.
  int Wait(double seconds = 30) {
    if (status_ == kRunning) {
      std::optional<int> status = harness::WaitForChild(leader_, seconds);
      if (!status) return -1;
      status_ = *status;
      elapsed_ = Clock::now() - start_;
    }
    return status_;
  }
  double Seconds() const { return std::chrono::duration<double>(elapsed_).count(); }
  std::string Errors() { return ReadToEnd(err_); }
  // Whatever the program wrote that nobody read yet.
  std::string Unread() {
    std::string out;
    char buffer[4096];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  termios ModesNow() const {
    termios now{};
    tcgetattr(master_, &now);
    return now;
  }
  void HangUp() {
    StopReading();
    close(master_);
    master_ = -1;
  }
  pid_t program() const { return program_; }
  // The terminal resized, as a terminal window is: the kernel tells the
  // foreground process group (SIGWINCH).
  void Resize(int columns, int lines) {
    winsize size{static_cast<unsigned short>(lines), static_cast<unsigned short>(columns), 0, 0};
    EXPECT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  }
  // The program's process group to the background of the terminal, or the
  // foreground.
  void Background(bool background) {
    char c = background ? 'b' : 'f';
    EXPECT_EQ(write(jobs_, &c, 1), 1);
  }
  // What the program leaves unread on the terminal for the shell is kept.
  void KeepLeftover() {
    char c = 'l';
    EXPECT_EQ(write(jobs_, &c, 1), 1);
  }
  // After the end: what the program left unread on the terminal for the
  // shell (with KeepLeftover).
  std::string Leftover() { return ReadToEnd(left_); }
  // The program's peak resident memory so far, in kB.
  long PeakKilobytes() const {
    std::ifstream in("/proc/" + std::to_string(program_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
  }
  termios modes{};  // as the terminal was before the program

 private:
  static constexpr int kRunning = -2;
  int master_ = -1, err_ = -1, jobs_ = -1, left_ = -1;
  pid_t leader_ = -1, program_ = -1;
  int status_ = kRunning;
  Clock::time_point start_;
  Clock::duration elapsed_{};
  std::atomic<bool> reading_{false}, ended_{false};
  terminal_test::Emulator* live_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

TEST(TerminalPty, WithoutATerminalTheProgramSaysWhatIsNeeded) {
  std::string command = std::string(VORNA_APPLY_BINARY) + " < /dev/null 2>&1; echo \"status=$?\"";
  std::string out = harness::Shell(command);
  EXPECT_NE(out.find("must be a terminal: --plain asks the questions as lines of text"), std::string::npos) << out;
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
}

TEST(TerminalPty, RefusalsLeaveTheTerminalUntouched) {
  struct {
    int columns, lines;
    const char* term;
    const char* says;
  } cases[] = {
      {80, 25, nullptr, "TERM is not set"},
      {80, 25, "dumb", "TERM=dumb"},
      {79, 25, "xterm-256color", "79 x 25; it must be at least 80 x 24"},
      {120, 23, "xterm-256color", "120 x 23; it must be at least 80 x 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    PtyRun run(c.columns, c.lines, c.term);
    EXPECT_EQ(run.Wait(), 1);
    std::string errors = run.Errors();
    EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    // Each names the way that works there.
    EXPECT_NE(errors.find(", or run with --plain, which asks the questions as lines of text\n"), std::string::npos)
        << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
    EXPECT_EQ(run.Unread(), "");
    EXPECT_TRUE(SameModes(run.ModesNow(), run.modes));
  }
}

TEST(TerminalPty, ATerminalThatStopsReadingNeverStallsTheProgram) {
  PtyRun run(80, 25, "xterm-256color");
  run.Type("\x1b");  // typed ahead: leave at once after the opening
  // Nobody reads: far more than the terminal can hold is drawn, and frames
  // must be dropped rather than waited for.
  int status = run.Wait(30);
  EXPECT_EQ(status, 0);
  EXPECT_LT(run.Seconds(), 15);
  EXPECT_TRUE(SameModes(run.ModesNow(), run.modes));
}

TEST(TerminalPty, RealTimeFollowsTheVirtualClock) {
  pc::Nanos virtualEnd = 0;
  {
    harness::Run headless = harness::RunKeys("<Esc>");
    virtualEnd = headless.Last().micros * 1000;
  }
  PtyRun run(80, 25, "xterm-256color");
  run.StartReading();
  run.Type("\x1b");
  ASSERT_EQ(run.Wait(), 0);
  double virtualSeconds = static_cast<double>(virtualEnd) / 1e9;
  EXPECT_GT(virtualSeconds, 1.5);
  EXPECT_GE(run.Seconds(), virtualSeconds - 0.05);
  EXPECT_LT(run.Seconds(), virtualSeconds + 5);
}

// CPU time (user and system, in clock ticks) the process has used.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST(TerminalPty, WaitingForAKeyUsesNoCpu) {
  PtyRun run(80, 25, "xterm-256color");
  run.StartReading();
  ASSERT_TRUE(run.WaitForOutput("Quit"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the slide ends, the menu waits
  long before = CpuTicks(run.program());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LE(CpuTicks(run.program()) - before, 3);
  run.Type("\x1b");
  EXPECT_EQ(run.Wait(), 0);
}

TEST(TerminalPty, EndOfInputEndsAtOnceWith255AndNothingSaved) {
  harness::ScratchDirectory scratch;
  PtyRun run(80, 25, "xterm-256color");
  run.StartReading();
  ASSERT_TRUE(run.WaitForOutput("Quit"));
  // A form filled in but for its last answer.
  run.Type("\rZed\r20\rTown\rz@x\rno\rold\rlong\r");
  auto shows = [&](int column, int line, const std::string& text) {
    terminal_test::Emulator screen(25, 80);
    screen.Feed(run.Output());
    for (std::size_t i = 0; i < text.size(); ++i)
      if (screen.Cell(column + static_cast<int>(i), line).chars[0] != static_cast<std::uint32_t>(text[i])) return false;
    return true;
  };
  for (int i = 0; i < 400 && !shows(44, 19, "long"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(shows(44, 19, "long"));
  run.HangUp();
  EXPECT_EQ(run.Wait(), 255);
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "VORNA.APP"));
}

bool Stopped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return stat.substr(stat.rfind(')') + 2, 1) == "T";
}

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The virtual time at which a headless run with `keys` ends, in seconds.
double VirtualSeconds(std::string_view keys) { return static_cast<double>(harness::RunKeys(keys).Last().micros) / 1e6; }

// Where the last of the sequences "CSI ? `mode` h" and "... l" left the
// mode: 'h', 'l', or 0 when it was never sent.
char LastModeSet(const std::string& output, int mode) {
  std::string set = "\x1b[?" + std::to_string(mode) + "h", reset = "\x1b[?" + std::to_string(mode) + "l";
  std::size_t on = output.rfind(set), off = output.rfind(reset);
  if (on == std::string::npos && off == std::string::npos) return 0;
  if (on == std::string::npos) return 'l';
  if (off == std::string::npos) return 'h';
  return on > off ? 'h' : 'l';
}

// The margins the last DECSTBM of `output` set, as "top;bottom".
std::string LastMargins(const std::string& output) {
  std::string last;
  for (std::size_t at = output.find("\x1b["); at != std::string::npos; at = output.find("\x1b[", at + 1)) {
    std::size_t end = output.find_first_not_of("0123456789;", at + 2);
    if (end != std::string::npos && output[end] == 'r') last = output.substr(at + 2, end - at - 2);
  }
  return last;
}

// Ctrl-Z, typed (the byte 1Ah, as a raw terminal passes it on) or sent as
// SIGTSTP, stops the program as job control does: the terminal is handed
// back, the program's clock stands still while it is stopped, and SIGCONT
// (fg) takes the terminal again and paints everything anew.
struct StopWay {
  const char* name;
  bool typed;
};
void PrintTo(const StopWay& way, std::ostream* os) { *os << way.name; }

class TerminalPtyStop : public testing::TestWithParam<StopWay> {};

TEST_P(TerminalPtyStop, HandsTheTerminalBackHoldsTheClockAndRepaintsWhenContinued) {
  double virtualEnd = VirtualSeconds("<Esc>");
  terminal::Screen menu = terminal_test::HeadlessScreen("");
  PtyRun run(80, 25, "xterm-256color", true);
  run.StartReading();
  ASSERT_TRUE(run.WaitForOutput("\x1b["));
  // Stopped during the opening, which has most of its way to go.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (GetParam().typed)
    run.Type("\x1a");
  else
    kill(run.program(), SIGTSTP);
  for (int i = 0; i < 400 && !Stopped(run.program()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Stopped(run.program()));
  Clock::time_point stoppedAt = Clock::now();
  EXPECT_TRUE(SameModes(run.ModesNow(), run.modes));
  // The reader may still be taking in the last bytes sent before the stop.
  for (int i = 0; i < 200 && !run.Output().ends_with("\x1b[?25h"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::string atStop = run.Output();
  EXPECT_TRUE(atStop.ends_with("\x1b[?25h")) << "the cursor is shown before the stop";
  EXPECT_EQ(LastModeSet(atStop, 2004), 'l') << "no bracketed paste for the shell";
  terminal_test::Emulator stopped(25, 80);
  stopped.Feed(atStop);
  EXPECT_EQ(stopped.Cursor().col, 0) << "the shell's line starts at its first column";

  std::this_thread::sleep_for(std::chrono::seconds(2));
  double stoppedFor = SecondsSince(stoppedAt);
  kill(run.program(), SIGCONT);
  // The screen is cleared and all of it comes again.
  ASSERT_TRUE(run.WaitForOutput("\x1b[0m\x1b[H\x1b[2J", atStop.size()));
  ASSERT_TRUE(run.WaitForOutput("Quit", atStop.size()));
  EXPECT_NE(run.Output().find("\x1b[?2004h", atStop.size()), std::string::npos);
  EXPECT_FALSE(SameModes(run.ModesNow(), run.modes));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the slide ends
  terminal_test::Emulator continued(25, 80);
  continued.Feed(run.Output().substr(run.Output().find("\x1b[H\x1b[2J", atStop.size())));
  EXPECT_EQ(terminal_test::CellDifference(continued, menu, terminal::ColourMode::kTrueColour), "");
  run.Type("\x1b");
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_TRUE(SameModes(run.ModesNow(), run.modes));
  // The opening went on from where it stopped: it took its own time and
  // the time stopped, and never ran to catch up.
  EXPECT_GE(run.Seconds(), virtualEnd + stoppedFor - 0.05);
}

INSTANTIATE_TEST_SUITE_P(Ways, TerminalPtyStop,
                         testing::Values(StopWay{"CtrlZ", true}, StopWay{"SigTstp", false}),
                         [](const testing::TestParamInfo<StopWay>& info) { return std::string(info.param.name); });

// Every end hands the terminal back even when it takes what it is sent
// slowly (2,000 bytes a second, a 19,200-baud line) or not at all until
// the program has ended: the output still queued is dropped and the
// restoring bytes sent, and after a normal end the closing picture whole.
struct SlowTerminal {
  const char* name;
  int bytesPerSecond;  // 0: reads nothing until the program has ended
  bool terminated;     // SIGTERM during the opening, or a normal end
};
void PrintTo(const SlowTerminal& slow, std::ostream* os) { *os << slow.name; }

class TerminalPtySlow : public testing::TestWithParam<SlowTerminal> {};

TEST_P(TerminalPtySlow, GetsTheTerminalBack) {
  const SlowTerminal& c = GetParam();
  double virtualEnd = VirtualSeconds("<Esc>");
  terminal::Screen closing = terminal_test::HeadlessScreen("<Esc>");
  PtyRun run(80, 25, "xterm-256color");
  if (c.bytesPerSecond > 0) run.StartReading(c.bytesPerSecond);
  if (c.terminated) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(run.program(), SIGTERM);
  } else {
    run.Type("\x1b");
  }
  EXPECT_EQ(run.Wait(30), c.terminated ? 128 + SIGTERM : 0);
  // It never waited long for the terminal.
  EXPECT_LT(run.Seconds(), virtualEnd + 5);
  EXPECT_TRUE(SameModes(run.ModesNow(), run.modes));
  if (c.bytesPerSecond == 0) run.StartReading();
  ASSERT_TRUE(run.WaitForEndOfOutput(60));
  std::string output = run.Output();
  EXPECT_EQ(LastModeSet(output, 25), 'h') << "the cursor is shown";
  EXPECT_EQ(LastModeSet(output, 2004), 'l') << "bracketed paste is off";
  EXPECT_EQ(LastMargins(output), "1;25");
  terminal_test::Emulator e(25, 80);
  e.Feed(output);
  EXPECT_TRUE(e.cursorVisible);
  VTermPos prompt = e.Cursor();
  EXPECT_EQ(prompt.col, 0);
  // What the shell writes next is in the terminal's own colours.
  e.Feed("X");
  VTermScreenCell x = e.Cell(prompt.col + 1, prompt.row + 1);
  EXPECT_EQ(x.chars[0], U'X');
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&x.fg) && VTERM_COLOR_IS_DEFAULT_BG(&x.bg));
  EXPECT_FALSE(x.attrs.bold || x.attrs.blink || x.attrs.reverse || x.attrs.underline);
  if (!c.terminated) {
    EXPECT_EQ(terminal_test::CellDifference(e, closing, terminal::ColourMode::kTrueColour, false, 19), "");
    EXPECT_EQ(prompt.row, 19);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TerminalPtySlow,
    testing::Values(SlowTerminal{"At2000BytesASecondEndingNormally", 2000, false},
                    SlowTerminal{"At2000BytesASecondTerminated", 2000, true},
                    SlowTerminal{"NotReadingEndingNormally", 0, false},
                    SlowTerminal{"NotReadingTerminated", 0, true}),
    [](const testing::TestParamInfo<SlowTerminal>& info) { return std::string(info.param.name); });

// A terminal on a slow line (2,000 bytes a second) that reads and answers
// as a terminal does (libvterm), typed to as a person types (Down while the
// opening runs, Esc in the menu): from its answers the program knows how far
// the terminal has read, and sends it a frame only while it has less than
// about a second of its line still to read. So when the program ends, the
// terminal has read all but the end's own bytes; at the Esc, not much more
// than a second of the line was waiting (some 22 KB did, the kernel's
// buffer full, when frames went as fast as it took them); the closing
// picture is whole once it has caught up; and no answer reaches the shell.
TEST(TerminalPty, ASlowTerminalThatAnswersIsKeptAboutASecondBehind) {
  terminal::Screen closing = terminal_test::HeadlessScreen("<Down><Esc>");
  terminal_test::Emulator live(25, 80);
  PtyRun run(80, 25, "xterm-256color", true);
  run.KeepLeftover();
  run.StartReading(2000, &live);
  ASSERT_TRUE(run.WaitForOutput("\x1b["));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run.Type("\x1b[B");
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  const std::size_t atEsc = run.Output().size();
  run.Type("\x1b");
  // The program has ended once its parent has taken its status.
  for (int i = 0; i < 3000 && kill(run.program(), 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::size_t atEnd = run.Output().size();
  EXPECT_TRUE(SameModes(run.ModesNow(), run.modes));
  EXPECT_EQ(run.Wait(60), 0);
  ASSERT_TRUE(run.WaitForEndOfOutput(60));
  EXPECT_EQ(run.Leftover(), "") << "answers that reached the shell";
  const std::string output = run.Output();
  // What follows the last ping is the end's own: the picture as it ended
  // and the terminal's state given back.
  const std::size_t lastPing = output.rfind("\x1b[c");
  ASSERT_NE(lastPing, std::string::npos);
  const std::size_t endsOwn = output.size() - (lastPing + 3);
  EXPECT_LE(output.size() - atEnd, endsOwn + 100) << "the program ended before the terminal had read its frames";
  ASSERT_GE(output.size() - atEsc, endsOwn);
  EXPECT_LE(output.size() - atEsc - endsOwn, 4'000u) << "bytes in flight at the Esc, beyond the end's own";
  terminal_test::Emulator e(25, 80);
  e.Feed(output);
  EXPECT_EQ(terminal_test::CellDifference(e, closing, terminal::ColourMode::kTrueColour, false, 19), "");
  EXPECT_EQ(e.Cursor().row, 19);
}

// From a form: Esc and y abandon it, Esc leaves the menu; a normal end.
void AbandonFormAndLeave(PtyRun& run) {
  for (const char* key : {"\x1b", "y", "\x1b"}) {
    run.Type(key);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(run.Wait(), 0);
}

// The cursor's shape is changed only in a terminal that says what it was
// (DECRQSS), and then given back as it was: here a steady bar, which a
// reset (CSI 0 q) would have turned into a blinking block.
// Started in the background of its terminal (as `timeout` starts it), the
// program says so on one line and ends, the terminal untouched; continued
// in the background after Ctrl-Z (bg), it waits stopped, as a shell's
// programs do, writing nothing, and SIGTERM with SIGCONT (as `timeout` and
// `kill` send them) ends it with 143.
TEST(TerminalPty, InTheBackgroundItSaysSoOrWaitsAndSigtermEndsIt) {
  {
    PtyRun run(80, 25, "xterm-256color", true, Job::kBackground);
    run.StartReading();
    EXPECT_EQ(run.Wait(10), 1);
    std::string errors = run.Errors();
    EXPECT_NE(errors.find("background"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(run.Output(), "");
    EXPECT_TRUE(SameModes(run.ModesNow(), run.modes));
  }
  PtyRun run(80, 25, "xterm-256color", true);
  run.StartReading();
  ASSERT_TRUE(run.WaitForOutput("Quit"));
  run.Type("\x1a");
  for (int i = 0; i < 400 && !Stopped(run.program()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Stopped(run.program()));
  run.Background(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::size_t atStop = run.Output().size();
  kill(run.program(), SIGCONT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 400 && !Stopped(run.program()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(Stopped(run.program())) << "waits stopped in the background";
  EXPECT_TRUE(SameModes(run.ModesNow(), run.modes));
  kill(run.program(), SIGTERM);
  kill(run.program(), SIGCONT);
  EXPECT_EQ(run.Wait(10), 128 + SIGTERM);
  EXPECT_TRUE(SameModes(run.ModesNow(), run.modes));
  EXPECT_EQ(run.Output().size(), atStop) << "nothing written from the background";
}

// A huge terminal costs no more than the 80 x 25 the program draws: one
// without erases in colour (an unknown TERM) at 65535 x 65535 from the
// start, and TERM=screen made 40000 x 40000 in a form; each keeps its memory
// and its output small and ends at once on SIGTERM.
TEST(TerminalPty, AHugeTerminalCostsNoMoreThanTheScreen) {
  struct Case {
    const char* term;
    int columns, lines;
    bool resizedInAForm;
  } cases[] = {{"no-such-terminal", 65535, 65535, false}, {"screen", 40000, 40000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    harness::ScratchDirectory scratch;
    PtyRun run(c.resizedInAForm ? 80 : c.columns, c.resizedInAForm ? 25 : c.lines, c.term, true);
    run.StartReading();
    ASSERT_TRUE(run.WaitForOutput("Quit"));
    if (c.resizedInAForm) {
      // The form's cursor shown, then everything anew at the new size.
      std::size_t before = run.Output().size();
      run.Type("\r");
      ASSERT_TRUE(run.WaitForOutput("\x1b[?25h", before));
      before = run.Output().size();
      run.Resize(c.columns, c.lines);
      ASSERT_TRUE(run.WaitForOutput("\x1b[2J", before));
      ASSERT_TRUE(run.WaitForOutput("\x1b[?25h", before));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long peak = run.PeakKilobytes();
    Clock::time_point sent = Clock::now();
    kill(run.program(), SIGTERM);
    EXPECT_EQ(run.Wait(10), 128 + SIGTERM);
    EXPECT_LT(SecondsSince(sent), 2.0);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 400 * 1024) << "kB resident";
    EXPECT_LT(run.Output().size(), 1u << 20);
  }
}

// A terminal that reads nothing at first, and starts reading (and answering,
// as libvterm does) only after the end, while the shell has it: no answer of
// its reaches the shell, as the program asks only a terminal that has sent
// a key what it has.
TEST(TerminalPty, AnswersThatComeLateNeverReachTheShell) {
  PtyRun run(80, 25, "xterm-256color", true);
  run.KeepLeftover();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(run.program(), SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  terminal_test::Emulator terminal(25, 80);
  run.StartReading(0, &terminal);
  EXPECT_EQ(run.Wait(10), 128 + SIGTERM);
  EXPECT_TRUE(run.WaitForOutput("\x1b[?25h", 0, 5)) << "the terminal handed back";
  EXPECT_EQ(run.Leftover(), "");
}

// In a terminal of another character set than UTF-8, as its locale says
// (a Latin-1 locale made in the test's own directory, or an EUC-JP one by its
// name alone, not installed), the program says which and ends, the terminal
// untouched, where it would have dropped the keys typed outside ASCII.
TEST(TerminalPty, ATerminalInAnotherCharacterSetIsToldWhy) {
  harness::ScratchDirectory scratch;
  std::string locales = (scratch.path() / "locales").string();
  std::filesystem::create_directory(locales);
  ASSERT_EQ(std::system(("localedef -i de_DE -f ISO-8859-1 " + locales + "/de_DE.ISO-8859-1").c_str()), 0);
  setenv("LOCPATH", locales.c_str(), 1);
  struct {
    const char* locale;
    const char* set;
  } cases[] = {{"de_DE.ISO-8859-1", "ISO-8859-1"}, {"ja_JP.eucJP", "eucJP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    setenv("LC_ALL", c.locale, 1);
    PtyRun run(80, 25, "xterm-256color");
    run.StartReading();
    EXPECT_EQ(run.Wait(10), 1);
    std::string errors = run.Errors();
    EXPECT_NE(errors.find(std::string("character set is ") + c.set + ","), std::string::npos) << errors;
    EXPECT_NE(errors.find("UTF-8"), std::string::npos) << errors;
    EXPECT_EQ(run.Output(), "");
    EXPECT_TRUE(SameModes(run.ModesNow(), run.modes));
  }
  unsetenv("LC_ALL");
  unsetenv("LOCPATH");
}

TEST(TerminalPty, TheCursorsShapeIsGivenBackAsTheTerminalReportedIt) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "a terminal that answers" : "a terminal that answers nothing");
    terminal_test::Emulator live(25, 80);
    live.Feed("\x1b[6 q");
    PtyRun run(80, 25, "xterm-256color");
    if (answers)
      run.StartReading(0, &live);
    else
      run.StartReading();
    ASSERT_TRUE(run.WaitForOutput("Quit"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    run.Type("\r");  // a form, where the cursor shows
    ASSERT_TRUE(run.WaitForOutput("\x1b[?25h"));
    if (answers) {
      auto underline = [&] {
        return run.WithTerminal([](terminal_test::Emulator& e) {
          return e.cursorVisible && e.cursorShape == VTERM_PROP_CURSORSHAPE_UNDERLINE && e.cursorBlink;
        });
      };
      for (int i = 0; i < 200 && !underline(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      EXPECT_TRUE(underline()) << "the VGA's blinking underline";
    }
    AbandonFormAndLeave(run);
    ASSERT_TRUE(run.WaitForEndOfOutput(10));
    if (answers) {
      EXPECT_TRUE(live.cursorVisible);
      EXPECT_EQ(live.cursorShape, VTERM_PROP_CURSORSHAPE_BAR_LEFT);
      EXPECT_FALSE(live.cursorBlink);
    } else {
      EXPECT_FALSE(std::regex_search(run.Output(), std::regex("\x1b\\[[0-9]* q"))) << "no shape set that could not be put back";
    }
  }
}

// Keys typed faster than the program takes them wait in order, up to 256;
// past that they are dropped, as a full BIOS keyboard buffer drops them.
TEST(TerminalPty, KeysTypedAheadAreKeptUpTo256) {
  for (int ahead : {255, 256}) {
    SCOPED_TRACE(ahead);
    terminal::Screen expected = terminal_test::HeadlessScreen(ahead == 255 ? "<Down>" : "");
    PtyRun run(80, 25, "xterm-256color");
    run.StartReading();
    // During the opening, which reads no keys: letters the menu ignores,
    // then Down as key 256 or 257.
    run.Type(std::string(static_cast<std::size_t>(ahead), 'x') + "\x1b[B");
    ASSERT_TRUE(run.WaitForOutput("Quit"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    terminal_test::Emulator e(25, 80);
    e.Feed(run.Output());
    EXPECT_EQ(terminal_test::CellDifference(e, expected, terminal::ColourMode::kTrueColour), "");
    run.Type("\x1b");
    EXPECT_EQ(run.Wait(), 0);
  }
}

// A paste of a mebibyte into an answer costs little: the answer takes
// what fits, the rest is dropped as it comes, nothing is painted key by
// key, and the next key typed counts at once.
TEST(TerminalPty, AMebibytePasteIsTakenAtOnce) {
  PtyRun run(80, 25, "xterm-256color");
  run.StartReading();
  ASSERT_TRUE(run.WaitForOutput("Quit"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  run.Type("\r");
  ASSERT_TRUE(run.WaitForOutput("\x1b[?25h"));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the form is in
  std::size_t before = run.Output().size();
  long cpuBefore = CpuTicks(run.program());
  std::string paste = "\x1b[200~" + std::string(1 << 20, 'z') + "\x1b[201~";
  std::thread paster([&] { run.Type(paste); });
  paster.join();
  run.Type("\r");
  // The next question's cursor: the age, at column 14 of line 11.
  auto atAge = [&] {
    terminal_test::Emulator e(25, 80);
    e.Feed(run.Output());
    return e.cursorVisible && e.Cursor().row == 10 && e.Cursor().col == 13;
  };
  for (int i = 0; i < 600 && !atAge(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    terminal_test::Emulator e(25, 80);
    e.Feed(run.Output());
    ASSERT_TRUE(atAge()) << e.cursorVisible << " " << e.Cursor().row << "," << e.Cursor().col << " "
                         << testing::PrintToString(run.Output().substr(before, 2000));
  }
  long cpu = CpuTicks(run.program()) - cpuBefore;
  EXPECT_LT(cpu, 5 * sysconf(_SC_CLK_TCK)) << "CPU ticks for the paste";
  terminal_test::Emulator e(25, 80);
  e.Feed(run.Output());
  for (int column = 19; column < 19 + 25; ++column) EXPECT_EQ(e.Cell(column, 10).chars[0], U'z') << column;
  EXPECT_NE(e.Cell(19 + 25, 10).chars[0], U'z');
  // A handful of frames, not one per key.
  EXPECT_LT(run.Output().size() - before, 20'000u);
  AbandonFormAndLeave(run);
}

}  // namespace
