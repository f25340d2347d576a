// The terminal host on a pseudo-terminal of the test's own: refusals that
// leave the terminal untouched, a terminal that stops reading, pacing by the
// virtual clock, idle waits, end of input, and a stop and continue.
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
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
class PtyRun {
 public:
  PtyRun(int columns, int lines, const char* term, bool controlling = false) {
    winsize size{static_cast<unsigned short>(lines), static_cast<unsigned short>(columns), 0, 0};
    int slave = -1;
    EXPECT_EQ(openpty(&master_, &slave, nullptr, nullptr, &size), 0);
    tcgetattr(master_, &modes);
    int err[2], report[2];
    EXPECT_EQ(pipe(err), 0);
    EXPECT_EQ(pipe(report), 0);
    leader_ = fork();
    if (leader_ == 0) {
      close(master_);
      close(err[0]);
      close(report[0]);
      setsid();
      if (controlling) ioctl(slave, TIOCSCTTY, 0);
      pid_t program = fork();
      if (program == 0) {
        setpgid(0, 0);
        if (controlling) {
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
      int status = 0;
      while (waitpid(program, &status, 0) == program && !WIFEXITED(status) && !WIFSIGNALED(status)) {
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(slave);
    close(err[1]);
    close(report[1]);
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
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  void Type(const std::string& bytes) {
    ssize_t ignored = write(master_, bytes.data(), bytes.size());
    (void)ignored;
  }
  // Keeps taking what the program writes, as a terminal does.
  void StartReading() {
    reading_ = true;
    reader_ = std::thread([this] {
      while (reading_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[65536];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
      }
    });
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
    auto giveUp = Clock::now() + std::chrono::duration<double>(seconds);
    while (Output().find(text, from) == std::string::npos) {
      if (Clock::now() > giveUp) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The exit status, or -1 when the program is still running after `seconds`.
  int Wait(double seconds = 30) {
    auto giveUp = Clock::now() + std::chrono::duration<double>(seconds);
    while (status_ == kRunning) {
      int status = 0;
      if (waitpid(leader_, &status, WNOHANG) == leader_) {
        status_ = WEXITSTATUS(status);
        elapsed_ = Clock::now() - start_;
      } else if (Clock::now() > giveUp) {
        return -1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return status_;
  }
  double Seconds() const { return std::chrono::duration<double>(elapsed_).count(); }
  std::string Errors() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(err_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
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
  termios modes{};  // as the terminal was before the program

 private:
  static constexpr int kRunning = -2;
  int master_ = -1, err_ = -1;
  pid_t leader_ = -1, program_ = -1;
  int status_ = kRunning;
  Clock::time_point start_;
  Clock::duration elapsed_{};
  std::atomic<bool> reading_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

TEST(TerminalPty, WithoutATerminalTheProgramSaysWhatIsNeeded) {
  std::string command = std::string(VORNA_APPLY_BINARY) + " < /dev/null 2>&1; echo \"status=$?\"";
  std::string out = harness::Shell(command);
  EXPECT_NE(out.find("must be a terminal"), std::string::npos) << out;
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

TEST(TerminalPty, AStopHandsTheTerminalBackAndContinuingTakesItAndRepaints) {
  PtyRun run(80, 25, "xterm-256color", true);
  run.StartReading();
  ASSERT_TRUE(run.WaitForOutput("Quit"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(run.program(), SIGTSTP);
  auto stopped = [&] {
    std::ifstream in("/proc/" + std::to_string(run.program()) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return stat.substr(stat.rfind(')') + 2, 1) == "T";
  };
  for (int i = 0; i < 400 && !stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(stopped());
  EXPECT_TRUE(SameModes(run.ModesNow(), run.modes));
  // The reader may still be taking in the last bytes sent before the stop.
  for (int i = 0; i < 200 && !run.Output().ends_with("\x1b[?25h"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::string atStop = run.Output();
  EXPECT_TRUE(atStop.ends_with("\x1b[?25h")) << "the cursor is shown before the stop";

  kill(run.program(), SIGCONT);
  // The screen is cleared and all of the menu comes again.
  ASSERT_TRUE(run.WaitForOutput("\x1b[0m\x1b[H\x1b[2J", atStop.size()));
  ASSERT_TRUE(run.WaitForOutput("Quit", atStop.size()));
  EXPECT_FALSE(SameModes(run.ModesNow(), run.modes));
  run.Type("\x1b");
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_TRUE(SameModes(run.ModesNow(), run.modes));
}

}  // namespace
