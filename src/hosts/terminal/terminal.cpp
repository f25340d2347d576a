#include "hosts/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/program.h"
#include "hosts/terminal/keys.h"
#include "hosts/terminal/render.h"

namespace terminal {

namespace {

// ---- What the signal handlers need: plain globals, set before they are
// installed.

int SignalPipe[2] = {-1, -1};
int OutputFd = -1;
termios SavedModes;
bool ModesSaved = false;
// The flags of standard output, when it had to be made non-blocking itself
// (it is shared with the shell, which must get it back as it was).
int SavedOutputFlags = -1;
constexpr char kCrashRestore[] = "\x1b[0m\x1b[0 q\x1b[?25h\r\n";

constexpr int kForwardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

void ForwardSignal(int sig) {
  int saved = errno;
  auto byte = static_cast<unsigned char>(sig);
  ssize_t ignored = write(SignalPipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void ReleaseTerminal() {
  if (ModesSaved) tcsetattr(STDIN_FILENO, TCSANOW, &SavedModes);
  if (SavedOutputFlags != -1) fcntl(OutputFd, F_SETFL, SavedOutputFlags);
}

// Only async-signal-safe calls: the terminal back as far as can be, then
// the signal's own action.
void CrashSignal(int sig) {
  if (OutputFd != -1) {
    ssize_t ignored = write(OutputFd, kCrashRestore, sizeof kCrashRestore - 1);
    (void)ignored;
  }
  ReleaseTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void TakeTerminal() {
  termios raw = SavedModes;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  if (SavedOutputFlags != -1) fcntl(OutputFd, F_SETFL, SavedOutputFlags | O_NONBLOCK);
}

bool TerminalSize(int& columns, int& lines) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  columns = size.ws_col;
  lines = size.ws_row;
  return true;
}

ColourMode ColourModeOf(const char* term, const char* colourTerm) {
  std::string c = colourTerm ? colourTerm : "";
  std::string t = term ? term : "";
  if (c == "truecolor" || c == "24bit" || t.ends_with("-direct")) return ColourMode::kTrueColour;
  if (t.find("256col") != std::string::npos) return ColourMode::k256;
  return ColourMode::k16;
}

using Clock = std::chrono::steady_clock;

class TerminalHost : public pc::Host {
 public:
  TerminalHost(ColourMode mode, int columns, int lines) : columns_(columns), lines_(lines) {
    renderer_.mode = mode;
    renderer_.terminalColumns = columns;
    renderer_.terminalLines = lines;
  }

  void Start() {
    start_ = Clock::now();
    // Asks whether the terminal has synchronized output; the answer comes
    // in with the keys.
    pending_ = StartBytes(renderer_, columns_, lines_) + "\x1b[?2026$p";
    Flush();
  }

  void Present(pc::Machine& machine) override {
    if (ending_) return;
    if (!Flush()) Hangup();
    Paint(machine);
    // A sweep presents at frame boundaries and waits nowhere else: its pace
    // is kept here.
    Pump(machine, machine.Now(), false);
  }

  void Idle(pc::Machine& machine, pc::Nanos until) override { Pump(machine, until, false); }

  bool AwaitKey(pc::Machine& machine) override {
    Pump(machine, std::nullopt, true);
    machine.AdvanceClock(RealNow());
    return true;
  }

  // After the run: what is pending goes out, then (unless the run was cut
  // short) the last frame, then the terminal's own state.
  void Finish(pc::Machine& machine) {
    Drain();
    if (!ending_ && !small_) {
      pending_ = Render(machine);
      Drain();
    }
    pending_ = (small_ ? "\x1b[0m\x1b[0 q\x1b[?25h\r\n" : RestoreBytes(ScreenOf(machine)));
    Drain();
  }

 private:
  pc::Nanos RealNow() const {
    return static_cast<pc::Nanos>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count());
  }

  [[noreturn]] void End(int status) {
    ending_ = true;
    throw pc::ProgramEnd{status};
  }
  [[noreturn]] void Hangup() { End(255); }

  // Sends what it can of the pending bytes without waiting; false when the
  // terminal has gone.
  bool Flush() {
    while (!pending_.empty()) {
      ssize_t n = write(OutputFd, pending_.data(), pending_.size());
      if (n > 0) {
        pending_.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return n < 0 && errno == EAGAIN;
      }
    }
    return true;
  }

  // Sends all pending bytes, waiting a little for a slow terminal, but
  // never for ever.
  void Drain() {
    Clock::time_point giveUp = Clock::now() + std::chrono::seconds(1);
    while (!pending_.empty() && Flush() && !pending_.empty() && Clock::now() < giveUp) {
      pollfd out{OutputFd, POLLOUT, 0};
      poll(&out, 1, 50);
    }
    pending_.clear();
  }

  std::string Render(pc::Machine& machine) {
    std::string bytes = RenderFrame(renderer_, ScreenOf(machine));
    if (machine.Bells() != bellsHeard_) {
      bytes += '\a';
      bellsHeard_ = machine.Bells();
    }
    return bytes;
  }

  // Shows the machine now, unless the terminal has yet to take the last
  // frame: then this one is dropped, and the newest is shown once it has.
  void Paint(pc::Machine& machine) {
    if (small_ || !pending_.empty()) {
      stale_ = true;
      return;
    }
    stale_ = false;
    pending_ = Render(machine);
    if (!Flush()) Hangup();
  }

  void Take(pc::Machine& machine, const std::vector<KeyEvent>& events) {
    for (const KeyEvent& e : events) {
      if (e.kind == KeyEvent::kKey) machine.PushKey(e.key);
      if (e.kind == KeyEvent::kBreak) machine.PressBreak();
      if (e.kind == KeyEvent::kModeReport && e.mode == 2026 && (e.value == 1 || e.value == 2))
        renderer_.synchronized = true;
    }
  }

  void ReadKeys(pc::Machine& machine) {
    char buffer[4096];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) Hangup();
    std::vector<KeyEvent> events;
    DecodeKeys(decoder_, std::string_view(buffer, static_cast<std::size_t>(n)), events);
    escapeDeadline_ = RealNow() + static_cast<pc::Nanos>(kEscapeWaitMillis) * 1'000'000;
    Take(machine, events);
  }

  // The terminal's size changed, or it is ours again: everything is shown
  // anew, or the notice while it is too small.
  void Repaint(pc::Machine& machine) {
    if (!TerminalSize(columns_, lines_)) return;
    renderer_.terminalColumns = columns_;
    renderer_.terminalLines = lines_;
    ForgetTerminal(renderer_);
    pending_ += "\x1b[0m\x1b[H\x1b[2J";
    small_ = columns_ < pc::kColumns || lines_ < pc::kLines;
    if (small_) {
      std::string notice = "Vorna Apply needs a terminal of at least 80 x 25 (this one is " +
                           std::to_string(columns_) + " x " + std::to_string(lines_) + ").";
      pending_ += notice.substr(0, static_cast<std::size_t>(columns_ - 1));
    }
    stale_ = true;
    if (!Flush()) Hangup();
    if (pending_.empty()) Paint(machine);
  }

  void Suspend(pc::Machine& machine) {
    Drain();
    pending_ = RestoreBytes(ScreenOf(machine));
    Drain();
    ReleaseTerminal();
    pc::Nanos stoppedAt = RealNow();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    // Running again: the time spent stopped is nobody's wait.
    Install(SIGTSTP, ForwardSignal);
    start_ += std::chrono::nanoseconds(RealNow() - stoppedAt);
    TakeTerminal();
    Repaint(machine);
    resumed_ = true;
  }

  void TakeSignals(pc::Machine& machine) {
    unsigned char signals[64];
    ssize_t n = read(SignalPipe[0], signals, sizeof signals);
    for (ssize_t i = 0; i < n; ++i) {
      int sig = signals[i];
      if (sig == SIGINT) machine.PressBreak();
      if (sig == SIGTERM || sig == SIGHUP) End(128 + sig);
      if (sig == SIGWINCH) Repaint(machine);
      if (sig == SIGTSTP) Suspend(machine);
      if (sig == SIGCONT && !std::exchange(resumed_, false)) {
        TakeTerminal();
        Repaint(machine);
      }
    }
  }

  // Reads keys, signals and the terminal's readiness for output until real
  // time reaches `until` (virtual time), or until a key or a break waits.
  void Pump(pc::Machine& machine, std::optional<pc::Nanos> until, bool untilKey) {
    for (bool first = true;; first = false) {
      if (!first && untilKey && (machine.KeyWaiting() || machine.BreakPending())) return;
      pc::Nanos now = RealNow();
      if (KeysPending(decoder_) && now >= escapeDeadline_) {
        std::vector<KeyEvent> events;
        ExpireKeys(decoder_, events);
        Take(machine, events);
        continue;
      }
      if (!first && until && now >= *until) return;
      std::optional<pc::Nanos> wake = until;
      if (KeysPending(decoder_) && (!wake || escapeDeadline_ < *wake)) wake = escapeDeadline_;
      timespec timeout{};
      if (wake && *wake > now) {
        timeout.tv_sec = static_cast<time_t>((*wake - now) / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>((*wake - now) % 1'000'000'000);
      }
      pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {SignalPipe[0], POLLIN, 0}, {OutputFd, POLLOUT, 0}};
      nfds_t count = pending_.empty() ? 2 : 3;
      if (ppoll(fds, count, wake ? &timeout : nullptr, nullptr) < 0) {
        if (errno == EINTR) continue;
        Hangup();
      }
      if (fds[1].revents & POLLIN) TakeSignals(machine);
      if (fds[0].revents & POLLIN) {
        ReadKeys(machine);
      } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        Hangup();
      }
      if (count == 3 && fds[2].revents) {
        if (!Flush()) Hangup();
        if (pending_.empty() && stale_) Paint(machine);
      }
    }
  }

  Renderer renderer_;
  KeyDecoder decoder_;
  std::string pending_;  // at most one frame the terminal has yet to take
  bool stale_ = false;   // a frame was dropped since the last one shown
  bool small_ = false;
  bool ending_ = false;
  bool resumed_ = false;
  int columns_, lines_;
  Clock::time_point start_;
  pc::Nanos escapeDeadline_ = 0;
  std::uint64_t bellsHeard_ = 0;
};

int Refuse(const std::string& problem) {
  std::fprintf(stderr, "vorna-apply: %s\n", problem.c_str());
  return 1;
}

// A descriptor of its own for the output, so that making it non-blocking
// leaves the shell's alone; standard output itself when that fails.
int OpenOutput() {
  if (const char* name = ttyname(STDOUT_FILENO)) {
    int fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  SavedOutputFlags = fcntl(STDOUT_FILENO, F_GETFL);
  fcntl(STDOUT_FILENO, F_SETFL, SavedOutputFlags | O_NONBLOCK);
  return STDOUT_FILENO;
}

}  // namespace

int RunTerminal() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    return Refuse("standard input and output must be a terminal (or run with --headless)");
  const char* term = std::getenv("TERM");
  if (!term || !*term) return Refuse("TERM is not set; set it to your terminal's type, such as xterm-256color");
  if (std::string(term) == "dumb")
    return Refuse("TERM=dumb cannot show colours or move the cursor; a terminal such as xterm-256color is needed");
  int columns = 0, lines = 0;
  if (!TerminalSize(columns, lines)) return Refuse("cannot tell the size of this terminal; it must be at least 80 x 25");
  if (columns < pc::kColumns || lines < pc::kLines)
    return Refuse("this terminal is " + std::to_string(columns) + " x " + std::to_string(lines) +
                  "; it must be at least 80 x 25");
  if (tcgetattr(STDIN_FILENO, &SavedModes) != 0) return Refuse("cannot set up this terminal for keys");
  if (pipe2(SignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return Refuse("cannot watch for signals");

  ModesSaved = true;
  OutputFd = OpenOutput();
  for (int sig : kForwardedSignals) Install(sig, ForwardSignal);
  for (int sig : kCrashSignals) Install(sig, CrashSignal);
  TakeTerminal();

  TerminalHost host(ColourModeOf(term, std::getenv("COLORTERM")), columns, lines);
  pc::Machine machine(host);
  host.Start();
  int status;
  try {
    status = RunProgram(machine);
  } catch (...) {
    ReleaseTerminal();
    throw;
  }
  host.Finish(machine);

  ReleaseTerminal();
  for (int sig : kForwardedSignals) signal(sig, SIG_DFL);
  for (int sig : kCrashSignals) signal(sig, SIG_DFL);
  if (OutputFd != STDOUT_FILENO) close(OutputFd);
  OutputFd = -1;
  close(SignalPipe[0]);
  close(SignalPipe[1]);
  return status;
}

}  // namespace terminal
