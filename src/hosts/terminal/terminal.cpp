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
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/program.h"
#include "hosts/messages/printable.h"
#include "hosts/messages/report.h"
#include "hosts/messages/save_failure.h"
#include "hosts/messages/saved_line.h"
#include "hosts/pacer/pacer.h"
#include "hosts/realtime/realtime.h"
#include "hosts/terminal/capabilities.h"
#include "hosts/terminal/keys.h"
#include "hosts/terminal/link.h"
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

// Ctrl-Z stops the program, as in any program under job control; not when
// SIGTSTP was ignored at the start (no job control to come back from).
bool CanSuspend = false;

// Only async-signal-safe calls. False when the modes could not be put back.
bool ReleaseTerminal() {
  bool released = true;
  if (ModesSaved) released = tcsetattr(STDIN_FILENO, TCSANOW, &SavedModes) == 0;
  if (SavedOutputFlags != -1 && fcntl(OutputFd, F_SETFL, SavedOutputFlags) != 0) released = false;
  return released;
}

// The end of a run may come in the background of the terminal (put there
// after Ctrl-Z, and sent SIGTERM): with SIGTTOU ignored the terminal still
// gets its modes and its last bytes, where the process would otherwise be
// stopped for touching it, and stay stopped. Async-signal-safe.
void IgnoreBackgroundStops() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTTOU, &ignore, nullptr);
}

// Whether the program's process group is its terminal's foreground one (or
// the terminal is not its controlling one, which no job control stops).
bool InForeground() {
  pid_t group = tcgetpgrp(STDIN_FILENO);
  return group == -1 || group == getpgrp();
}

// Only async-signal-safe calls: the terminal back as far as can be, for a
// process that ends at once (hosts/signals).
void HandBackNow() {
  IgnoreBackgroundStops();
  if (OutputFd != -1) {
    // The output does not block: a terminal with no room for the bytes
    // loses the frames still queued for it, which the bytes begin by
    // cancelling, and gets a second more at most.
    const CrashBytes& restore = CrashRestore[CrashRestoreIndex];
    std::size_t sent = 0;
    bool flushed = false;
    for (int waits = 0; sent < restore.length && waits < 20;) {
      ssize_t n = write(OutputFd, restore.bytes + sent, restore.length - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN && !flushed) {
        tcflush(OutputFd, TCOFLUSH);
        flushed = true;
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

// Keys read from the terminal wait here until the program takes them, one
// at a time: at most this many. Past it a key is dropped, as a PC's full
// keyboard buffer drops it.
constexpr std::size_t kMostKeysAhead = 256;

// How long the end and a stop wait for a slow terminal to take what is
// queued for it before that is thrown away, and for the answers to the
// queries sent at the start (which must not reach the shell as typing),
// once the terminal is seen to answer or to have been behind with what it
// was sent.
constexpr auto kHandBackWait = std::chrono::seconds(1);
constexpr auto kAnswerWait = std::chrono::milliseconds(300);
// How long the first frame waits for the colours of a 16-colour xterm, which
// decide how it is drawn: as long as the end waits for the terminal to take
// what it is sent.
constexpr auto kColourAnswerWait = kHandBackWait;
// A terminal that keeps up and answers at all has answered in this long, as
// it sends a key's sequence whole within the Escape's wait: one that has
// said nothing by then is not waited for at the end.
constexpr pc::Nanos kQuickAnswer = static_cast<pc::Nanos>(kEscapeWaitMillis) * 1'000'000;

// The queries of what the terminal has: its name and version (XTVERSION),
// its cursor's colour and its default foreground (OSC 12 and 10), its
// cursor's shape (DECRQSS) and synchronized output (DECRQM); the answers
// come in with the keys.
constexpr const char* kProbes = "\x1b[>0q" "\x1b]12;?\x1b\\" "\x1b]10;?\x1b\\" "\x1bP$q q\x1b\\" "\x1b[?2026$p";
// Primary device attributes, which every terminal answers, after its other
// answers: the sign that all have come. The same query follows each frame
// as a ping (hosts/terminal/link.h) once the terminal has answered one.
constexpr const char* kAttributesQuery = "\x1b[c";
// A frame goes to a terminal only while it has less than this to read of
// what it was sent (at its measured rate): with the frame itself, that is
// about a second of its line at the most. A frame due meanwhile waits, and a
// newer one takes its place, so that what the terminal shows is never much
// older than that and the end reaches it soon after it comes.
constexpr pc::Nanos kMostBehind = 500'000'000;
// The end waits this much at the most, beyond its usual wait, for the
// answers of a terminal on a slow line to come back through what it has
// still to read.
constexpr pc::Nanos kLongestLag = 3'000'000'000;
constexpr const char* kBracketedPasteOn = "\x1b[?2004h";

// How often the start looks again for the answers to its queries.
constexpr pc::Nanos kAnswerPoll = 50'000'000;

// A sleep of `nanos` (none: no limit) cut short to end by `deadline` on the
// steady clock.
std::optional<pc::Nanos> CutTo(std::optional<pc::Nanos> nanos, pc::Nanos deadline) {
  const pc::Nanos now = hosts::SteadyTime();
  const pc::Nanos left = deadline > now ? deadline - now : 0;
  return nanos && *nanos < left ? nanos : left;
}

class TerminalHost : public hosts::Display {
 public:
  TerminalHost(const Capabilities& capabilities, int columns, int lines)
      : capabilities_(capabilities), columns_(columns), lines_(lines) {
    decoder_.mostPasted = kMostPasted;
    Apply(capabilities, renderer_);
    renderer_.settings.terminalColumns = columns;
    renderer_.settings.terminalLines = lines;
    KeepCrashRestore(EmergencyRestoreBytes(renderer_));
  }

  // What the machine is given as its host.
  pc::Host& driver() { return driver_; }
  int FailedSave() const { return driver_.FailedSave(); }

  void Start(pc::Machine& machine) {
    driver_.Start();
    pending_ = StartBytes(renderer_, columns_, lines_) + kBracketedPasteOn;
    // An xterm-class terminal held to 16 colours may let its palette be
    // loaded: it is asked for its colours (to put them back at the end),
    // and then for its attributes, which every such terminal answers, and
    // only after the colours.
    bool askColours = capabilities_.answersQueries && renderer_.settings.mode == ColourMode::k16;
    // What the terminal has is asked once it sends a key: a terminal that
    // does is there and reading, and answers before the end; one whose other
    // side reads nothing yet (as a terminal stopped from the start) would
    // get the queries only later and answer them to the shell. The colours
    // are needed before the first frame.
    if (capabilities_.probes) {
      probeOnKey_ = true;
      renderer_.settings.cursorColouring = CursorColouring::kNone;
      renderer_.settings.cursorStyle = false;
    }
    if (askColours) {
      for (int i = 0; i < 16; ++i) pending_ += "\x1b]4;" + std::to_string(kOsc4First + i) + ";?\x1b\\";
      AskedAll();
    }
    if (!Flush()) Hangup();
    if (!askColours) return;
    // The colours are needed before the first frame; the other answers are
    // taken as they come. The time spent asking is nobody's wait, and
    // Ctrl-C ends it.
    pacer().Pause();
    Clock::time_point giveUp = Clock::now() + kColourAnswerWait;
    while (awaitingAnswers_ && Clock::now() < giveUp && !machine.BreakPending()) WaitForEvents(machine, kAnswerPoll);
    std::size_t reported = 0;
    for (const std::string& colour : renderer_.settings.reportedPalette) reported += !colour.empty();
    if (reported == renderer_.settings.reportedPalette.size()) {
      renderer_.settings.mode = ColourMode::kPalette;
      renderer_.settings.paletteKind = PaletteKind::kOsc4;
    } else {
      renderer_.settings.reportedPalette = {};
    }
    KeepCrashRestore(EmergencyRestoreBytes(renderer_));
    pacer().Resume();
    escapeDeadline_ = 0;
  }

  // ---- The display (hosts/realtime): real time follows the virtual clock,
  // and the pacer says which frames are shown. The terminal is busy while
  // it has yet to take what it was sent: a frame due meanwhile waits, and a
  // newer one takes its place, never queued behind it.

  // What the terminal adds to each turn of a wait: the program stands
  // still while the terminal is too small, the output goes on, the keys
  // typed go to the program one at a time, and a lone Escape whose time is
  // up becomes the key.
  void Take(pc::Machine& machine) override {
    // Answers that are late: the cursor as the terminfo entry says.
    if (!cursorDecided_ && hosts::SteadyTime() - answersAsked_ > AnswerWaitNanos()) DecideCursor();
    link_.Expire(hosts::SteadyTime());
    if (small_ && !machine.BreakPending()) HoldWhileSmall(machine);
    if (!Flush()) Hangup();
    Feed(machine);
    ExpireEscape(machine);
  }

  // Busy too while the terminal has kMostBehind or more still to read.
  bool Busy() const override { return small_ || !pending_.empty() || link_.Behind(kMostBehind); }

  void Show(const hosts::Frame& frame, pc::Nanos) override {
    pending_ = Render(frame);
    // A frame that changes nothing needs no ping.
    if (link_.Follows() && !pending_.empty()) Ping(Link::Ping::kFollow);
    // What a dying process writes, as things stand: the prompt goes below
    // the picture shown last.
    KeepCrashRestore(RestoreBytes(renderer_, frame.screen));
    if (!Flush()) Hangup();
  }

  // A wait is cut short for an Escape's time, and for the time a terminal
  // that holds the frames back has to answer.
  void Wait(pc::Machine& machine, std::optional<pc::Nanos> nanos) override {
    if (std::optional<pc::Nanos> deadline = link_.Deadline(); deadline && link_.Behind(kMostBehind))
      nanos = CutTo(nanos, *deadline);
    WaitForEvents(machine, EscapeSleep(nanos));
  }

  // After the run: what is pending goes out, then (unless the run was cut
  // short) the last frame, then the terminal's own state, and where the
  // form was saved, if it was.
  void Finish(pc::Machine& machine) {
    IgnoreBackgroundStops();
    if (away_) return;  // ended while stopped: the terminal is the shell's already
    hosts::Frame last = hosts::FrameOf(machine);
    bool picture = !ending_ && !small_;
    auto endBytes = [&] {
      // Too small a terminal shows only the notice, which goes.
      std::string bytes = RestoreBytes(renderer_, last.screen) + (small_ ? "\x1b[H\x1b[2J" : "");
      if (!driver_.Saved().empty()) bytes += hosts::SavedLine(driver_.Saved()) + "\x1b[K\r\n";
      return bytes;
    };
    std::string frame = picture ? Render(last) : "";
    HandBack([&] { return frame + endBytes(); },
             [&] {
               // The whole last picture anew, after whatever the terminal
               // was left with.
               if (!picture) return endBytes();
               std::string anew = RestartBytes(renderer_);
               return anew + Render(last) + endBytes();
             },
             last.screen);
    AwaitAnswers();
    GiveCursorColourBack();
  }

  // The terminal back as it was, from wherever the run stopped.
  void Abandon(pc::Machine& machine) {
    IgnoreBackgroundStops();
    if (away_) return;
    pc::Screen screen = ScreenOf(machine);
    auto restore = [&] { return RestoreBytes(renderer_, screen); };
    HandBack(restore, restore, screen);
    AwaitAnswers();
  }

 private:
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
        link_.Wrote(static_cast<std::size_t>(n), hosts::SteadyTime());
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // Behind with its output, the terminal may not have read the
        // queries yet either.
        if (n < 0 && errno == EAGAIN && awaitingAnswers_) answersMayLag_ = true;
        return n < 0 && errno == EAGAIN;
      }
    }
    return true;
  }

  // Sends all pending bytes, waiting for a slow terminal until `giveUp` at
  // the latest; true when they all went.
  bool Drain(Clock::time_point giveUp) {
    while (Flush() && !pending_.empty() && Clock::now() < giveUp) {
      pollfd out{OutputFd, POLLOUT, 0};
      poll(&out, 1, 50);
    }
    bool sent = pending_.empty();
    pending_.clear();
    return sent;
  }

  // Hands the terminal back (at the end, at a stop): what is pending and
  // then `bytes()`. A terminal that has not taken them in time (a slow one,
  // one that stopped reading) loses what is still queued for it, frames
  // the program sent included, and gets `anew()` instead, which its queue
  // now has room for; and if even that does not go, the bare restoring
  // bytes. Either begins by cancelling whatever was cut off.
  template <typename Bytes, typename Anew>
  void HandBack(Bytes bytes, Anew anew, const pc::Screen& screen) {
    pending_ += bytes();
    if (Drain(Clock::now() + kHandBackWait)) return;
    tcflush(OutputFd, TCOFLUSH);
    pending_ = anew();
    if (Drain(Clock::now() + kHandBackWait)) return;
    tcflush(OutputFd, TCOFLUSH);
    pending_ = RestoreBytes(renderer_, screen);
    Drain(Clock::now() + kHandBackWait);
  }

  hosts::Pacer& pacer() { return driver_.pacer(); }

  std::string Render(const hosts::Frame& frame) {
    std::string bytes = RenderFrame(renderer_, frame.screen);
    cursorColourChanged_ = cursorColourChanged_ || renderer_.picture.cursorColourSent;
    if (frame.bells != bellsHeard_) {
      bytes += '\a';
      bellsHeard_ = frame.bells;
    }
    return bytes;
  }

  // What a dying process writes, as things stand: the prompt goes below
  // the picture shown last.
  void UpdateCrashRestore() {
    const hosts::Frame* shown = pacer().LastShown();
    KeepCrashRestore(shown && !small_ ? RestoreBytes(renderer_, shown->screen) : EmergencyRestoreBytes(renderer_));
  }

  // What a dying process writes is `bytes`, and, once the cursor's colour
  // was changed, the user's colour set where it is known: the reset alone
  // would leave a colour the user's shell set (or urxvt's, which ignores
  // it) as the terminal's default, and a dying process cannot ask.
  void KeepCrashRestore(std::string bytes) {
    const std::string& user = renderer_.settings.userCursorColour;
    if (renderer_.settings.cursorColouring != CursorColouring::kNone && !user.empty() &&
        (cursorColourChanged_ || renderer_.picture.cursorColourSent))
      bytes += CursorColourBytes(renderer_, user);
    SetCrashRestore(bytes);
  }

  // The keys typed go to the program one at a time, as it takes them.
  void Feed(pc::Machine& machine) {
    if (small_ || typed_.empty() || machine.KeyWaiting()) return;
    machine.PushKey(typed_.front());
    typed_.pop_front();
  }

  void Take(pc::Machine& machine, const std::vector<KeyEvent>& events) {
    for (const KeyEvent& e : events) {
      switch (e.kind) {
        case KeyEvent::kKey:
          if (std::exchange(probeOnKey_, false)) {
            Probe();
            AskedAll();
          }
          if (typed_.size() < kMostKeysAhead) typed_.push_back(e.key);
          break;
        case KeyEvent::kPasteStart:
        case KeyEvent::kPasteEnd:
          break;
        case KeyEvent::kBreak:
          typed_.clear();
          machine.PressBreak();
          break;
        case KeyEvent::kSuspend:
          if (CanSuspend) Suspend(machine);
          break;
        case KeyEvent::kColourReport:
          if (e.mode >= kOsc4First && e.mode < kOsc4First + 16 && awaitingAnswers_ && ReportedColour(e.text))
            renderer_.settings.reportedPalette[static_cast<std::size_t>(e.mode - kOsc4First)] = e.text;
          else if (e.mode == capabilities_.foregroundEntry && awaitingAnswers_ && ReportedColour(e.text))
            reportedEntryForeground_ = e.text;
          break;
        case KeyEvent::kDynamicColour:
          if (awaitingAnswers_ && ReportedColour(e.text)) (e.mode == 12 ? reportedCursorColour_ : reportedForeground_) = e.text;
          break;
        case KeyEvent::kVersion:
          if (awaitingAnswers_) reportedVersion_ = e.text;
          break;
        case KeyEvent::kDeviceAttributes:
          if (PingAnswered() && !cursorDecided_) DecideCursor();
          break;
        case KeyEvent::kModeReport:
          if (e.mode == 2026 && (e.value == 1 || e.value == 2)) {
            renderer_.settings.synchronized = true;
            UpdateCrashRestore();
          }
          break;
        case KeyEvent::kCursorStyle:
          if (awaitingAnswers_) reportedCursorStyle_ = e.value;
          break;
      }
      if (e.kind != KeyEvent::kKey && e.kind != KeyEvent::kBreak && e.kind != KeyEvent::kSuspend &&
          e.kind != KeyEvent::kPasteStart && e.kind != KeyEvent::kPasteEnd)
        answered_ = true;
    }
    Feed(machine);
  }

  static pc::Nanos AnswerWaitNanos() { return std::chrono::duration_cast<std::chrono::nanoseconds>(kAnswerWait).count(); }

  // The queries of what the terminal has, whose answers decide the cursor's
  // colour and shape; until then neither is changed.
  void Probe() {
    pending_ += kProbes;
    // urxvt's foreground, by its palette entry; asked with BEL, as urxvt
    // ends its answer to a query ended with ST by a lone ESC.
    if (capabilities_.foregroundEntry >= 0)
      pending_ += "\x1b]4;" + std::to_string(capabilities_.foregroundEntry) + ";?\a";
    reportedEntryForeground_.clear();
    reportedCursorColour_.clear();
    reportedForeground_.clear();
    reportedVersion_.clear();
    reportedCursorStyle_ = -1;
    cursorDecided_ = false;
    renderer_.settings.cursorColouring = CursorColouring::kNone;
    renderer_.settings.cursorStyle = false;
  }

  // The last query: the device attributes, which every terminal answers
  // after the others.
  void AskedAll() {
    Ping(Link::Ping::kLastQuery);
    awaitingAnswers_ = true;
    answered_ = answersMayLag_ = false;
    answersAsked_ = hosts::SteadyTime();
  }

  // The cursor's colour and shape as the answers say (or, once they are
  // late, as the terminfo entry says).
  void DecideCursor() {
    cursorDecided_ = true;
    renderer_.settings.userCursorColour.clear();
    cursorColourFound_ = false;
    if (!reportedCursorColour_.empty()) {
      // A terminal that tells its cursor's colour takes it.
      renderer_.settings.cursorColouring = CursorColouring::kCursorColour;
      renderer_.settings.userCursorColour = reportedCursorColour_;
    } else if (capabilities_.cursorColour) {
      renderer_.settings.cursorColouring = CursorColouring::kCursorColour;
      // urxvt with no cursor colour of its own draws the cursor in its
      // default foreground: that colour, set, looks as it did.
      if (!reportedEntryForeground_.empty()) {
        renderer_.settings.userCursorColour = reportedEntryForeground_;
        cursorColourFound_ = true;
      }
    } else if (!reportedForeground_.empty()) {
      // One that tells its foreground and not its cursor's colour (mlterm)
      // draws the cursor in its foreground.
      renderer_.settings.cursorColouring = CursorColouring::kDefaultForeground;
      renderer_.settings.userCursorColour = reportedForeground_;
    } else {
      renderer_.settings.cursorColouring = CursorColouring::kNone;
    }
    // Only a shape that can be put back is ever changed. kitty says 1 for
    // "none set" (the configured one, which 0 brings back) and 0 for a
    // blinking block (1 elsewhere).
    bool kitty = capabilities_.kittyCursorReport || reportedVersion_.starts_with("kitty(");
    renderer_.settings.cursorStyle = reportedCursorStyle_ >= 0;
    renderer_.settings.userCursorStyle = kitty && reportedCursorStyle_ <= 1 ? 1 - reportedCursorStyle_ : reportedCursorStyle_;
    UpdateCrashRestore();
  }

  // A ping at the end of what is pending.
  void Ping(Link::Ping ping) {
    pending_ += kAttributesQuery;
    link_.Pinged(ping, pending_.size(), hosts::SteadyTime());
  }

  // The device attributes came: the answer to the oldest ping out. True
  // when it was the last of a batch of queries, whose answers are all in.
  bool PingAnswered() {
    std::optional<Link::Ping> ping = link_.Answered(hosts::SteadyTime());
    if (ping && *ping == Link::Ping::kFollow) return false;
    awaitingAnswers_ = false;
    return true;
  }

  // The colour the cursor's colouring changed, as the terminal had it: the
  // hand-back reset it to the terminal's default, which is asked for again;
  // where that is not what the terminal reported at the start (a terminal
  // that ignores the reset), the reported one is set. One found, not
  // reported (urxvt's), is set without asking.
  void GiveCursorColourBack() {
    if (!cursorColourChanged_ || renderer_.settings.userCursorColour.empty()) return;
    cursorColourChanged_ = false;
    // A found colour cannot be asked: it is set.
    if (cursorColourFound_) {
      pending_ = CursorColourBytes(renderer_, renderer_.settings.userCursorColour);
      Drain(Clock::now() + kHandBackWait);
      return;
    }
    bool cursor = renderer_.settings.cursorColouring == CursorColouring::kCursorColour;
    reportedCursorColour_.clear();
    reportedForeground_.clear();
    pending_ = std::string(cursor ? "\x1b]12;?\x1b\\" : "\x1b]10;?\x1b\\");
    AskedAll();
    answered_ = true;  // it answered this at the start: its answer is waited for
    if (Drain(Clock::now() + kHandBackWait)) AwaitAnswers();
    const std::string& now = cursor ? reportedCursorColour_ : reportedForeground_;
    if (now == renderer_.settings.userCursorColour) return;
    pending_ = CursorColourBytes(renderer_, renderer_.settings.userCursorColour);
    Drain(Clock::now() + kHandBackWait);
  }

  // Reads what the terminal sent; false when nothing was there to read.
  bool ReadInput(std::vector<KeyEvent>& events) {
    char buffer[4096];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (n <= 0) Hangup();
    DecodeKeys(decoder_, std::string_view(buffer, static_cast<std::size_t>(n)), events);
    escapeDeadline_ = hosts::SteadyTime() + static_cast<pc::Nanos>(SilenceMillis(decoder_)) * 1'000'000;
    return true;
  }

  void ReadKeys(pc::Machine& machine) {
    std::vector<KeyEvent> events;
    if (ReadInput(events)) Take(machine, events);
  }

  // Before the terminal goes back to the shell, with what it was sent
  // taken: the answers still to come to the queries and the pings are
  // read, so that the shell does not take them for typing. They are waited
  // for where the terminal has answered some, or may have read the queries
  // only lately (it was behind with its output), and as long beyond that as
  // it takes to read what it has not yet been seen to read; a terminal that
  // has said nothing since they went, and kept up, is waited for only until
  // it would have answered. Keys typed meanwhile go nowhere.
  void AwaitAnswers() {
    auto waiting = [&] { return awaitingAnswers_ || link_.Out() > 0; };
    if (!waiting()) return;
    pc::Nanos now = hosts::SteadyTime();
    pc::Nanos wait = answered_ || answersMayLag_ || link_.Follows()
                         ? AnswerWaitNanos() + std::min(link_.Lag(), kLongestLag)
                         : (answersAsked_ + kQuickAnswer > now ? answersAsked_ + kQuickAnswer - now : 0);
    Clock::time_point giveUp = Clock::now() + std::chrono::nanoseconds(wait);
    while (waiting() && Clock::now() < giveUp) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count() + 1;
      pollfd in{STDIN_FILENO, POLLIN, 0};
      if (poll(&in, 1, static_cast<int>(left)) <= 0 || !(in.revents & POLLIN)) continue;
      std::vector<KeyEvent> events;
      try {
        if (!ReadInput(events)) continue;
      } catch (const pc::ProgramEnd&) {
        return;  // the terminal has gone
      }
      for (const KeyEvent& e : events) {
        if (e.kind == KeyEvent::kDeviceAttributes) PingAnswered();
        if (e.kind == KeyEvent::kDynamicColour && ReportedColour(e.text))
          (e.mode == 12 ? reportedCursorColour_ : reportedForeground_) = e.text;
      }
    }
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
  void Repaint() {
    if (!TerminalSize(columns_, lines_)) return;
    renderer_.settings.terminalColumns = columns_;
    renderer_.settings.terminalLines = lines_;
    ForgetTerminal(renderer_);
    pending_ += "\x1b[0m\x1b[H\x1b[2J";
    small_ = TooSmall(columns_, lines_);
    if (small_) pending_ += NoticeBytes() + "\x1b[?25l";
    KeepCrashRestore(EmergencyRestoreBytes(renderer_));
    // The driver shows the frame due again once the terminal has room.
    pacer().Redraw();
    if (!Flush()) Hangup();
  }

  // The terminal is ours again after a stop: raw keys, bracketed paste, and
  // the cursor's shape asked for anew (the shell may have changed it).
  void Retake(pc::Machine& machine) {
    WaitForForeground(machine);
    if (!TakeTerminal()) Hangup();
    away_ = false;
    pending_ += kBracketedPasteOn;
    if (capabilities_.probes) {
      Probe();
      AskedAll();
    }
    Repaint();
  }

  void Suspend(pc::Machine& machine) {
    pc::Screen screen = ScreenOf(machine);
    auto restore = [&] { return RestoreBytes(renderer_, screen); };
    HandBack(restore, restore, screen);
    AwaitAnswers();
    GiveCursorColourBack();
    ReleaseTerminal();
    away_ = true;
    // The time spent stopped is nobody's wait.
    pacer().Pause();
    hosts::RaiseDefault(SIGTSTP);
    pacer().Resume();
    escapeDeadline_ = hosts::SteadyTime();
    Retake(machine);
    resumed_ = true;
  }

  // Continued in the background (bg after Ctrl-Z), the program waits,
  // stopped as the terminal stops a background program that touches it,
  // until it is in the foreground again; SIGTERM and SIGHUP end it (and
  // Ctrl-Break is kept) whenever it is continued meanwhile.
  void WaitForForeground(pc::Machine& machine) {
    while (!InForeground()) {
      // An orphaned process group is not stopped: the wait is then a poll.
      raise(SIGTTOU);
      pollfd signals{hosts::SignalPipe(), POLLIN, 0};
      if (poll(&signals, 1, 100) <= 0) continue;
      while (int sig = hosts::NextSignal()) {
        if (hosts::Ending(sig)) End(128 + sig);
        if (sig == SIGINT) machine.PressBreak();
      }
    }
  }

  void TakeSignals(pc::Machine& machine) {
    std::vector<int> came;
    while (int sig = hosts::NextSignal()) came.push_back(sig);
    // An end comes first: what came with it (a SIGCONT that would take the
    // terminal again, from the background) is not acted on.
    for (int sig : came)
      if (hosts::Ending(sig)) End(128 + sig);
    for (int sig : came) {
      if (sig == SIGINT) {
        typed_.clear();
        machine.PressBreak();
      }
      if (sig == SIGWINCH) Repaint();
      if (sig == SIGTSTP) Suspend(machine);
      if (sig == SIGCONT && !std::exchange(resumed_, false)) Retake(machine);
    }
  }

  // Waits for keys, signals and the terminal's readiness for output, at
  // most `nanos` when given, and takes what came.
  void WaitForEvents(pc::Machine& machine, std::optional<pc::Nanos> nanos) {
    timespec timeout{};
    if (nanos) {
      timeout.tv_sec = static_cast<time_t>(*nanos / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(*nanos % 1'000'000'000);
    }
    pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {hosts::SignalPipe(), POLLIN, 0}, {OutputFd, POLLOUT, 0}};
    nfds_t count = pending_.empty() ? 2 : 3;
    if (ppoll(fds, count, nanos ? &timeout : nullptr, nullptr) < 0) {
      if (errno == EINTR) return;
      Hangup();
    }
    if (fds[1].revents & POLLIN) TakeSignals(machine);
    if (fds[0].revents & POLLIN) {
      ReadKeys(machine);
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      Hangup();
    }
    if (count == 3 && fds[2].revents && !Flush()) Hangup();
  }

  // A lone Escape whose time is up becomes the key; a paste whose end never
  // came is over.
  bool ExpireEscape(pc::Machine& machine) {
    if (!KeysPending(decoder_) || hosts::SteadyTime() < escapeDeadline_) return false;
    std::vector<KeyEvent> events;
    ExpireKeys(decoder_, events);
    Take(machine, events);
    return true;
  }

  // A sleep of `nanos` (none: no limit), cut short for an Escape's time.
  std::optional<pc::Nanos> EscapeSleep(std::optional<pc::Nanos> nanos) const {
    return KeysPending(decoder_) ? CutTo(nanos, escapeDeadline_) : nanos;
  }

  // While the terminal is too small the program stands still: neither its
  // clock nor its keys move on until it fits again (or Ctrl-Break ends it).
  void HoldWhileSmall(pc::Machine& machine) {
    pacer().Pause();
    while (small_ && !machine.BreakPending()) {
      if (ExpireEscape(machine)) continue;
      WaitForEvents(machine, EscapeSleep(std::nullopt));
    }
    pacer().Resume();
    escapeDeadline_ = hosts::SteadyTime();
  }

  Capabilities capabilities_;
  Renderer renderer_;
  KeyDecoder decoder_;
  Link link_;  // how far the terminal has read what it was sent
  std::string pending_;  // at most one frame the terminal has yet to take
  std::deque<pc::Key> typed_;  // keys read that the program has yet to take
  hosts::RealTimeDriver driver_{*this};
  bool small_ = false;
  bool ending_ = false;
  bool resumed_ = false;
  bool away_ = false;  // the terminal handed back for a stop, not yet taken again
  bool awaitingAnswers_ = false;  // the device attributes' answer is to come
  bool answered_ = false;         // and the terminal has answered a query since they went
  bool answersMayLag_ = false;    // or was behind with its output meanwhile
  pc::Nanos answersAsked_ = 0;    // steady time
  // What the terminal answered about its cursor, decided on once all came.
  std::string reportedCursorColour_, reportedForeground_, reportedVersion_;
  std::string reportedEntryForeground_;  // urxvt's foreground entry's colour
  // The user's cursor colour was found (urxvt's foreground), not reported.
  bool cursorColourFound_ = false;
  int reportedCursorStyle_ = -1;
  bool cursorDecided_ = true;
  bool probeOnKey_ = false;  // the queries of what the terminal has wait for its first key
  bool cursorColourChanged_ = false;  // since the terminal was last taken
  int columns_, lines_;
  pc::Nanos escapeDeadline_ = 0;  // steady time
  std::uint64_t bellsHeard_ = 0;
};

int Refuse(const std::string& problem) {
  hosts::Report(problem);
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
    return Refuse(
        "standard input and output must be a terminal: --plain asks the questions as lines of text, "
        "--headless takes its keys from a script");
  const char* term = std::getenv("TERM");
  // Where the picture cannot be shown, the line mode asks the same.
  const std::string plain = ", or run with --plain, which asks the questions as lines of text";
  if (!term || !*term) return Refuse("TERM is not set: set it to your terminal's type, such as xterm-256color" + plain);
  if (std::string(term) == "dumb")
    return Refuse("TERM=dumb cannot show colours or move the cursor: use a terminal such as xterm-256color" + plain);
  // A terminal in another character set (Latin-1, EUC-JP) would show the
  // screen's box and block characters as others, and its keys outside ASCII
  // would be lost.
  if (std::string set = LocaleCharacterSet(); !ShowsUtf8(set))
    return Refuse("the locale's character set is " + hosts::Printable(set) +
                  ", in which the screen's box and block characters cannot be shown: use a UTF-8 terminal and "
                  "locale, such as LANG=C.UTF-8");
  int columns = 0, lines = 0;
  std::string least = std::to_string(kLeastColumns) + " x " + std::to_string(kLeastLines);
  if (!TerminalSize(columns, lines))
    return Refuse("cannot tell the size of this terminal, which must be at least " + least + plain);
  if (TooSmall(columns, lines))
    return Refuse("this terminal is " + std::to_string(columns) + " x " + std::to_string(lines) +
                  "; it must be at least " + least + ": make it larger" + plain);
  // Started in the background (as timeout starts a program without
  // --foreground), the program would be stopped as it took the terminal.
  if (!InForeground())
    return Refuse("started in the background of its terminal, which another program has; run it in the foreground");
  if (tcgetattr(STDIN_FILENO, &SavedModes) != 0) return Refuse("cannot set up this terminal for keys");
  // Signals that end the run through the program's own end, or that the
  // terminal acts on; every other one that ends the process hands the
  // terminal back first.
  constexpr int kHeard[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT};
  if (!hosts::TakeSignals(kHeard, HandBackNow))
    return Refuse("cannot watch for signals");
  CanSuspend = hosts::Hears(SIGTSTP);
  Capabilities capabilities = CapabilitiesOf(term, std::getenv("COLORTERM"));
  capabilities.foregroundEntry = ForegroundEntry(term, std::getenv("COLORFGBG"));

  auto cleanUp = [] {
    bool released = ReleaseTerminal();
    hosts::ReleaseSignals();
    if (OutputFd != STDOUT_FILENO && OutputFd != -1) close(OutputFd);
    OutputFd = -1;
    ModesSaved = false;
    SavedOutputFlags = -1;
    if (!released) hosts::Report("could not put the terminal's modes back; 'stty sane' will");
  };

  ModesSaved = true;
  OutputFd = OpenOutput();
  TerminalHost host(capabilities, columns, lines);
  if (!TakeTerminal()) {
    cleanUp();
    return Refuse("cannot set up this terminal for keys");
  }

  pc::Machine machine(host.driver());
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
  // Under the picture, on the shell's fresh line.
  hosts::ReportFailedSave(host.FailedSave());
  return status;
}

}  // namespace terminal
