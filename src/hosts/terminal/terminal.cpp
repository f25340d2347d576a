#include "hosts/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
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
#include "hosts/messages/saved_line.h"
#include "hosts/terminal/capabilities.h"
#include "hosts/terminal/keys.h"
#include "hosts/terminal/render.h"
#include "hosts/signals/signals.h"

namespace terminal {

namespace {

// ---- What the signal handlers need: plain globals, set before they are
// installed.

int OutputFd = -1;
termios SavedModes;
bool ModesSaved = false;
// The flags of standard output, when it had to be made non-blocking itself
// (it is shared with the shell, which must get it back as it was).
int SavedOutputFlags = -1;

// What a dying process writes to hand the terminal back, as the renderer
// last described it: two buffers, so that the handler never reads one
// being written.
struct CrashBytes {
  char bytes[1024];
  std::size_t length;
};
CrashBytes CrashRestore[2] = {{"\x1b[0m\x1b[?25h\r\n", 12}, {"", 0}};
volatile sig_atomic_t CrashRestoreIndex = 0;

void SetCrashRestore(const std::string& bytes) {
  int next = 1 - CrashRestoreIndex;
  std::size_t length = bytes.size() < sizeof CrashRestore[next].bytes ? bytes.size() : sizeof CrashRestore[next].bytes;
  std::memcpy(CrashRestore[next].bytes, bytes.data(), length);
  CrashRestore[next].length = length;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  CrashRestoreIndex = next;
}

// Signals that end the run through the program's own end, and signals
// that end the process at once (every other one whose default action is
// to end it): the terminal is handed back either way.
constexpr int kForwardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT};
constexpr int kFatalSignals[] = {SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,    SIGSEGV,
                                 SIGUSR1, SIGUSR2, SIGPIPE,   SIGALRM, SIGSTKFLT, SIGXCPU, SIGVTALRM,
                                 SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

// Only async-signal-safe calls. False when the modes could not be put back.
bool ReleaseTerminal() {
  bool released = true;
  if (ModesSaved) released = tcsetattr(STDIN_FILENO, TCSANOW, &SavedModes) == 0;
  if (SavedOutputFlags != -1 && fcntl(OutputFd, F_SETFL, SavedOutputFlags) != 0) released = false;
  return released;
}

// Only async-signal-safe calls: the terminal back as far as can be, then
// the signal's own action.
void FatalSignal(int sig) {
  if (OutputFd != -1) {
    // The output does not block: a terminal still taking in a frame gets a
    // second to make room, and no more.
    const CrashBytes& restore = CrashRestore[CrashRestoreIndex];
    std::size_t sent = 0;
    for (int waits = 0; sent < restore.length && waits < 20;) {
      ssize_t n = write(OutputFd, restore.bytes + sent, restore.length - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd out{OutputFd, POLLOUT, 0};
        poll(&out, 1, 50);
        ++waits;
      } else if (!(n < 0 && errno == EINTR)) {
        break;
      }
    }
  }
  ReleaseTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Takes over the signals; one that was ignored when the program started
// (as nohup leaves SIGHUP) stays ignored.
void InstallHandlers() {
  for (int sig : kForwardedSignals) hosts::TakeSignal(sig, hosts::ForwardSignal);
  for (int sig : kFatalSignals) hosts::TakeSignal(sig, FatalSignal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) hosts::TakeSignal(sig, FatalSignal);
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Raw keys, and output that never blocks; false when the terminal did not
// take every change (tcsetattr succeeds when any of them took).
bool TakeTerminal() {
  termios raw = SavedModes;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  termios now{};
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0 || tcgetattr(STDIN_FILENO, &now) != 0 || !SameModes(now, raw))
    return false;
  if (SavedOutputFlags != -1 && fcntl(OutputFd, F_SETFL, SavedOutputFlags | O_NONBLOCK) != 0) return false;
  return true;
}

bool TerminalSize(int& columns, int& lines) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  columns = size.ws_col;
  lines = size.ws_row;
  return true;
}

// The smallest terminal the program runs in: line 25 holds nothing in any
// of its screens, so 24 lines will do.
constexpr int kLeastColumns = pc::kColumns, kLeastLines = pc::kLines - 1;

bool TooSmall(int columns, int lines) { return columns < kLeastColumns || lines < kLeastLines; }

// `text` broken at spaces into lines of at most `width` characters.
std::vector<std::string> Wrapped(const std::string& text, int width) {
  std::vector<std::string> out;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    while (static_cast<int>(word.size()) > width) {  // a word longer than a line
      if (!line.empty()) out.push_back(std::exchange(line, ""));
      out.push_back(word.substr(0, static_cast<std::size_t>(width)));
      word.erase(0, static_cast<std::size_t>(width));
    }
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) out.push_back(std::exchange(line, ""));
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

using Clock = std::chrono::steady_clock;

// A colour as a terminal reports it ("rgb:RRRR/GGGG/BBBB" and the like): it
// goes back to the terminal at the end, so nothing else is taken.
bool ReportedColour(const std::string& colour) {
  if (!colour.starts_with("rgb:") || colour.size() > 32) return false;
  for (char c : colour.substr(4))
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '/') return false;
  return true;
}

class TerminalHost : public pc::Host {
 public:
  TerminalHost(const Capabilities& capabilities, int columns, int lines)
      : capabilities_(capabilities), columns_(columns), lines_(lines) {
    Apply(capabilities, renderer_);
    renderer_.terminalColumns = columns;
    renderer_.terminalLines = lines;
    SetCrashRestore(EmergencyRestoreBytes(renderer_));
  }

  void Start(pc::Machine& machine) {
    start_ = Clock::now();
    pending_ = StartBytes(renderer_, columns_, lines_);
    // Asks whether the terminal has synchronized output; the answer comes
    // in with the keys.
    if (capabilities_.answersQueries) pending_ += "\x1b[?2026$p";
    // An xterm-class terminal held to 16 colours may let its palette be
    // loaded: it is asked for its colours (to put them back at the end),
    // and then for its attributes, which every such terminal answers, and
    // only after the colours.
    bool askColours = capabilities_.answersQueries && renderer_.mode == ColourMode::k16;
    if (askColours) {
      for (int i = 0; i < 16; ++i) pending_ += "\x1b]4;" + std::to_string(kOsc4First + i) + ";?\x1b\\";
      pending_ += "\x1b[c";
    }
    if (!Flush()) Hangup();
    if (!askColours) return;
    Clock::time_point giveUp = Clock::now() + std::chrono::seconds(1);
    while (!attributesAnswered_ && Clock::now() < giveUp) {
      pc::Nanos wake = RealNow() + 50'000'000;
      WaitForEvents(machine, wake);
    }
    std::size_t reported = 0;
    for (const std::string& colour : renderer_.reportedPalette) reported += !colour.empty();
    if (reported == renderer_.reportedPalette.size()) {
      renderer_.mode = ColourMode::kPalette;
      renderer_.paletteKind = PaletteKind::kOsc4;
    } else {
      renderer_.reportedPalette = {};
    }
    SetCrashRestore(EmergencyRestoreBytes(renderer_));
    // The time spent asking is nobody's wait.
    start_ = Clock::now();
    escapeDeadline_ = 0;
  }

  void Present(pc::Machine& machine) override {
    if (ending_) return;
    if (!Flush()) Hangup();
    // The frame is shown at its own time: a sweep presents at frame
    // boundaries and waits nowhere else, so its pace is kept here.
    Pump(machine, machine.Now(), false);
    Paint(machine);
  }

  void Idle(pc::Machine& machine, pc::Nanos until) override { Pump(machine, until, false); }

  bool AwaitKey(pc::Machine& machine) override {
    Pump(machine, std::nullopt, true);
    machine.AdvanceClock(RealNow());
    return true;
  }

  // After the run: what is pending goes out, then (unless the run was cut
  // short) the last frame, then the terminal's own state, and where the
  // form was saved, if it was.
  void Finish(pc::Machine& machine) {
    Drain();
    if (!ending_ && !small_) {
      pending_ = Render(machine);
      Drain();
    }
    pc::Screen screen = ScreenOf(machine);
    // Too small a terminal shows only the notice, which goes.
    pending_ = RestoreBytes(renderer_, screen) + (small_ ? "\x1b[H\x1b[2J" : "");
    if (!saved_.empty()) {
      if (!small_ && screen.cursorColumn != 1) pending_ += "\r\n";
      pending_ += hosts::SavedLine(saved_) + "\x1b[K\r\n";
    }
    Drain();
  }

  // The line under the closing picture says where the last form went.
  void FileSaved(const std::string& fullName) override { saved_ = fullName; }

  // The terminal back as it was, from wherever the run stopped.
  void Abandon(pc::Machine& machine) {
    pending_ = RestoreBytes(renderer_, ScreenOf(machine));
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
      if (e.kind == KeyEvent::kKey) {
        // While the terminal is too small the program is held, and so are
        // the keys typed then.
        if (small_)
          held_.push_back(e.key);
        else
          machine.PushKey(e.key);
      }
      if (e.kind == KeyEvent::kBreak) machine.PressBreak();
      if (e.kind == KeyEvent::kColourReport && e.mode >= kOsc4First && e.mode < kOsc4First + 16 &&
          !attributesAnswered_ && ReportedColour(e.text))
        renderer_.reportedPalette[static_cast<std::size_t>(e.mode - kOsc4First)] = e.text;
      if (e.kind == KeyEvent::kDeviceAttributes) attributesAnswered_ = true;
      if (e.kind == KeyEvent::kModeReport && e.mode == 2026 && (e.value == 1 || e.value == 2)) {
        renderer_.synchronized = true;
        SetCrashRestore(EmergencyRestoreBytes(renderer_));
      }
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

  // The notice shown while the terminal is too small, in full, broken into
  // lines that fit.
  std::string NoticeBytes() const {
    std::string notice = "Vorna Apply needs a terminal of at least " + std::to_string(kLeastColumns) + " x " +
                         std::to_string(kLeastLines) + "; this one is " + std::to_string(columns_) + " x " +
                         std::to_string(lines_) + ".";
    std::string out;
    std::vector<std::string> rows = Wrapped(notice, columns_);
    for (int i = 0; i < static_cast<int>(rows.size()) && i < lines_; ++i)
      out += MoveBytes(1, i + 1) + rows[static_cast<std::size_t>(i)];
    return out;
  }

  // The terminal's size changed, or it is ours again: everything is shown
  // anew, or the notice while it is too small.
  void Repaint(pc::Machine& machine) {
    if (!TerminalSize(columns_, lines_)) return;
    renderer_.terminalColumns = columns_;
    renderer_.terminalLines = lines_;
    ForgetTerminal(renderer_);
    pending_ += "\x1b[0m\x1b[H\x1b[2J";
    small_ = TooSmall(columns_, lines_);
    if (small_) pending_ += NoticeBytes() + "\x1b[?25l";
    SetCrashRestore(EmergencyRestoreBytes(renderer_));
    stale_ = true;
    if (!Flush()) Hangup();
    if (pending_.empty()) Paint(machine);
  }

  void Suspend(pc::Machine& machine) {
    Drain();
    pending_ = RestoreBytes(renderer_, ScreenOf(machine));
    Drain();
    ReleaseTerminal();
    pc::Nanos stoppedAt = RealNow();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    // Running again: the time spent stopped is nobody's wait.
    hosts::InstallHandler(SIGTSTP, hosts::ForwardSignal);
    start_ += std::chrono::nanoseconds(RealNow() - stoppedAt);
    if (!TakeTerminal()) Hangup();
    Repaint(machine);
    resumed_ = true;
  }

  void TakeSignals(pc::Machine& machine) {
    unsigned char signals[64];
    ssize_t n = read(hosts::SignalPipeReadEnd(), signals, sizeof signals);
    for (ssize_t i = 0; i < n; ++i) {
      int sig = signals[i];
      if (sig == SIGINT) machine.PressBreak();
      if (sig == SIGTERM || sig == SIGHUP) End(128 + sig);
      if (sig == SIGWINCH) Repaint(machine);
      if (sig == SIGTSTP) Suspend(machine);
      if (sig == SIGCONT && !std::exchange(resumed_, false)) {
        if (!TakeTerminal()) Hangup();
        Repaint(machine);
      }
    }
  }

  // Waits for keys, signals and the terminal's readiness for output, at
  // most until `wake` (real time) when given, and takes what came.
  void WaitForEvents(pc::Machine& machine, std::optional<pc::Nanos> wake) {
    pc::Nanos now = RealNow();
    timespec timeout{};
    if (wake && *wake > now) {
      timeout.tv_sec = static_cast<time_t>((*wake - now) / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>((*wake - now) % 1'000'000'000);
    }
    pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {hosts::SignalPipeReadEnd(), POLLIN, 0}, {OutputFd, POLLOUT, 0}};
    nfds_t count = pending_.empty() ? 2 : 3;
    if (ppoll(fds, count, wake ? &timeout : nullptr, nullptr) < 0) {
      if (errno == EINTR) return;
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

  // A lone Escape whose time is up becomes the key.
  bool ExpireEscape(pc::Machine& machine) {
    if (!KeysPending(decoder_) || RealNow() < escapeDeadline_) return false;
    std::vector<KeyEvent> events;
    ExpireKeys(decoder_, events);
    Take(machine, events);
    return true;
  }

  std::optional<pc::Nanos> EscapeDeadline(std::optional<pc::Nanos> wake) const {
    if (KeysPending(decoder_) && (!wake || escapeDeadline_ < *wake)) return escapeDeadline_;
    return wake;
  }

  // While the terminal is too small the program stands still: neither its
  // clock nor its keys move on until it fits again (or Ctrl-Break ends it).
  void Hold(pc::Machine& machine) {
    pc::Nanos heldAt = RealNow();
    while (small_ && !machine.BreakPending()) {
      if (ExpireEscape(machine)) continue;
      WaitForEvents(machine, EscapeDeadline(std::nullopt));
    }
    start_ += std::chrono::nanoseconds(RealNow() - heldAt);
    escapeDeadline_ = RealNow();
    for (const pc::Key& key : held_) machine.PushKey(key);
    held_.clear();
  }

  // Reads keys, signals and the terminal's readiness for output until real
  // time reaches `until` (virtual time), or until a key or a break waits.
  void Pump(pc::Machine& machine, std::optional<pc::Nanos> until, bool untilKey) {
    for (bool first = true;; first = false) {
      if (small_ && !machine.BreakPending()) Hold(machine);
      if (!first && untilKey && (machine.KeyWaiting() || machine.BreakPending())) return;
      if (ExpireEscape(machine)) continue;
      if (!first && until && RealNow() >= *until) return;
      WaitForEvents(machine, EscapeDeadline(until));
    }
  }

  Capabilities capabilities_;
  Renderer renderer_;
  KeyDecoder decoder_;
  std::string pending_;  // at most one frame the terminal has yet to take
  std::vector<pc::Key> held_;
  std::string saved_;  // the full name of the form saved last, if any
  bool stale_ = false;   // a frame was dropped since the last one shown
  bool small_ = false;
  bool ending_ = false;
  bool resumed_ = false;
  bool attributesAnswered_ = false;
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
  // Made non-blocking with the terminal's modes, and given back with them.
  int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags != -1) SavedOutputFlags = flags;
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
  std::string least = std::to_string(kLeastColumns) + " x " + std::to_string(kLeastLines);
  if (!TerminalSize(columns, lines)) return Refuse("cannot tell the size of this terminal; it must be at least " + least);
  if (TooSmall(columns, lines))
    return Refuse("this terminal is " + std::to_string(columns) + " x " + std::to_string(lines) +
                  "; it must be at least " + least);
  if (tcgetattr(STDIN_FILENO, &SavedModes) != 0) return Refuse("cannot set up this terminal for keys");
  if (!hosts::OpenSignalPipe()) return Refuse("cannot watch for signals");
  Capabilities capabilities = CapabilitiesOf(term, std::getenv("COLORTERM"));

  auto cleanUp = [] {
    bool released = ReleaseTerminal();
    hosts::RestoreSignals();
    if (OutputFd != STDOUT_FILENO && OutputFd != -1) close(OutputFd);
    OutputFd = -1;
    ModesSaved = false;
    SavedOutputFlags = -1;
    hosts::CloseSignalPipe();
    if (!released) std::fprintf(stderr, "vorna-apply: could not put the terminal's modes back; 'stty sane' will\n");
  };

  ModesSaved = true;
  OutputFd = OpenOutput();
  TerminalHost host(capabilities, columns, lines);
  InstallHandlers();
  if (!TakeTerminal()) {
    cleanUp();
    return Refuse("cannot set up this terminal for keys");
  }

  pc::Machine machine(host);
  int status;
  try {
    try {
      host.Start(machine);
      status = RunProgram(machine);
    } catch (const pc::ProgramEnd& end) {
      status = end.status;  // a signal or a hang-up before the program began
    }
    host.Finish(machine);
  } catch (...) {
    host.Abandon(machine);
    cleanUp();
    throw;
  }
  cleanUp();
  return status;
}

}  // namespace terminal
