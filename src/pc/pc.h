// The emulated PC: colour text memory, the VGA DAC and its retrace, the BIOS
// cursor shape and key queue, timed waits on a virtual clock, and the DOS
// file calls. The program above this layer sees the machine only through it,
// and a host (terminal, headless, ...) presents it through the Host interface.
//
// The folder uses the C++ standard library alone, so that it builds for any
// system: pc.h is the machine and what it asks of its host; screen.h a
// snapshot of what it shows; dos.h the DOS file calls, which do their file
// work through the seam in file_system.h (src/platform/ fills it in for an
// operating system); truename.h a file's full name; cp437.h and
// scan_codes.h the PC's characters and keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace pc {

// Virtual time in nanoseconds since power-on. Frames are reported in whole
// microseconds; nanoseconds keep the per-cell sweep cost exact.
using Nanos = std::uint64_t;

inline constexpr int kColumns = 80;
inline constexpr int kLines = 25;
inline constexpr int kTextBytes = kColumns * kLines * 2;
inline constexpr int kLineBytes = kColumns * 2;

// Where the cell at column x, line y (from 1) starts in text memory:
// its character byte, then its attribute byte.
constexpr int CellOffset(int column, int line) { return (line - 1) * kLineBytes + (column - 1) * 2; }

// 449 lines of 900 dots at 28.322 MHz: 70.087 frames a second.
inline constexpr Nanos kFrameNanos = 14'268'000;
// The vertical-retrace bit is set for the first 64 us of each frame.
inline constexpr Nanos kRetraceNanos = 64'000;
// What one cell copied by a column sweep costs: a full-width wipe of 23 rows
// (3,240 columns of 23 cells) then takes about half a second, as on a real PC.
inline constexpr Nanos kSweepCellNanos = 6'710;

inline constexpr std::uint16_t kPortDacReadIndex = 0x3C7;
inline constexpr std::uint16_t kPortDacWriteIndex = 0x3C8;
inline constexpr std::uint16_t kPortDacData = 0x3C9;
inline constexpr std::uint16_t kPortInputStatus = 0x3DA;
inline constexpr std::uint8_t kRetraceBit = 0x08;

// One BIOS key: character code and scan code. Character code 0 marks an
// extended key (arrows, function keys), whose meaning is in the scan code.
struct Key {
  std::uint8_t code = 0;
  std::uint8_t scan = 0;
  bool operator==(const Key&) const = default;
};

struct DacEntry {
  std::uint8_t red = 0, green = 0, blue = 0;  // 6 bits each
  bool operator==(const DacEntry&) const = default;
};

// The standard VGA text-mode palette; the sixteen text colours reach it
// through this attribute palette.
inline constexpr std::array<std::uint8_t, 16> kAttributePalette = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
std::array<DacEntry, 256> StandardDac();

// How the program's run ends when it does not end by returning: Ctrl-Break
// (255), a failed save (the DOS error number), or a hung-up terminal (255).
// Thrown through the program so that every host can restore what it changed.
struct ProgramEnd {
  int status;
};

class Machine;

// A real (or scripted) display, keyboard and clock. The machine calls these
// from the program's one thread; none of them may call back into the program.
class Host {
 public:
  virtual ~Host() = default;

  // Shows the machine as it is now: text memory, cursor and DAC. Called at
  // the start of every wait and every key read, at every frame boundary that
  // charged sweep time crosses, and once when the program ends. A host may
  // drop a frame it cannot show in time, but must never show one newer than
  // the machine. A host that shows things to a person may also take keys
  // that arrived (machine.PushKey, machine.PressBreak) and keep real time in
  // step with the machine's clock here. May throw ProgramEnd when the
  // user's side has gone away.
  virtual void Present(Machine& machine) = 0;

  // Lets virtual time run on to `until`, which is later than machine.Now().
  // A host showing things to a person sleeps until real time gets there,
  // reading keys all the while and handing them to machine.PushKey or
  // machine.PressBreak; a scripted host hands over the keys due by then.
  // The machine sets its clock to `until` after this returns. May throw
  // ProgramEnd (a terminating signal, a hang-up).
  virtual void Idle(Machine& machine, Nanos until) = 0;

  // Blocks until a key or a Ctrl-Break waits in the machine. It may move the
  // clock on with machine.AdvanceClock (idle time passes while nobody types).
  // Returns false when no key will ever come: the machine then ends the run
  // as a hung-up terminal does. May throw ProgramEnd.
  virtual bool AwaitKey(Machine& machine) = 0;

  // A file the program wrote has reached the disk whole and taken its name:
  // `fullName` is its full path. Called once for every such file, after the
  // name is in place and before the program goes on. A host that shows a
  // person where the file went, or hands the file over (a page offers it as
  // a download), does it from here. Must not call back into the program and
  // must not throw.
  virtual void FileSaved(const std::string& fullName) { (void)fullName; }

  // The file the program was writing could not be saved: DOS error `error`
  // (a Ctrl-Break that gave the save up is none); the old file of its name,
  // or none, is as it was. Called once, before the program reports the error
  // on the screen and ends with it as its status. The screen shows only the
  // DOS program's report: a host tells the person in words once the screen is
  // theirs again. Must not call back into the program and must not throw.
  virtual void FileNotSaved(int error) { (void)error; }

  // A DOS call is waiting for the file system (a write or a sync that said
  // "try again"): called between its tries, at least every 50 ms, from
  // inside the call. A host that reads keys and signals takes them here as
  // it does while idle (machine.PushKey, machine.PressBreak): a Ctrl-Break
  // gives the call up, and the save with it. May throw ProgramEnd (a
  // terminating signal, a hang-up): the save is then abandoned and the old
  // file kept. Must not call back into the program.
  virtual void WhileFileWaits(Machine& machine) { (void)machine; }
};

class Machine {
 public:
  // Power-on state: 2,000 cells of (20h, 07h), cursor at column 1, line 1,
  // cursor shape 06h-07h, standard DAC, clock at 0, empty key queue.
  explicit Machine(Host& host);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Host& host() const { return host_; }

  // ---- Colour text memory at B800h: line y, column x (from 1) is at
  // (y - 1) * 160 + (x - 1) * 2, character byte then attribute byte.
  std::uint8_t Peek(int offset) const { return text_[static_cast<std::size_t>(offset)]; }
  void Poke(int offset, std::uint8_t value) { text_[static_cast<std::size_t>(offset)] = value; }
  const std::array<std::uint8_t, kTextBytes>& text() const { return text_; }

  // ---- I/O ports: the DAC (3C7h, 3C8h, 3C9h) and the input status
  // register (3DAh, bit 3 = vertical retrace). Other ports read 0FFh and
  // ignore writes.
  void Out(std::uint16_t port, std::uint8_t value);
  std::uint8_t In(std::uint16_t port);
  const DacEntry& Dac(int index) const { return dac_[static_cast<std::size_t>(index)]; }

  // ---- BIOS video: cursor position (from 1) and shape (start line CH, end
  // line CL; bit 5 of CH hides the cursor).
  int CursorColumn() const { return cursorColumn_; }
  int CursorLine() const { return cursorLine_; }
  void SetCursorPosition(int column, int line);
  std::uint8_t CursorStart() const { return cursorStart_; }
  std::uint8_t CursorEnd() const { return cursorEnd_; }
  bool CursorVisible() const { return (cursorStart_ & 0x20) == 0; }
  void SetCursorShape(std::uint8_t start, std::uint8_t end);  // INT 10h AH=01h
  // The bell (code 7 written to the console); hosts may sound it.
  void RingBell() { ++bells_; }
  std::uint64_t Bells() const { return bells_; }

  // ---- BIOS keyboard: a queue of keys in the order they were pressed, and
  // the Ctrl-Break flag, which is raised at once, past the queue. The queue
  // holds kKeyQueueLength keys (the BIOS's holds 15; a host's keyboard may
  // run ahead further, but not without end): a key pressed while it is full
  // is dropped and the bell rings, as on a PC.
  static constexpr std::size_t kKeyQueueLength = 4096;
  void PushKey(Key key);
  bool KeyWaiting() const { return !keys_.empty(); }
  bool KeyQueueFull() const { return keys_.size() >= kKeyQueueLength; }
  // INT 16h AH=00h: takes the oldest key, waiting for one first. Returns
  // nothing when Ctrl-Break is pending, before or while it waits. When the
  // host says no key will ever come, throws ProgramEnd{255}.
  std::optional<Key> ReadKey();
  void DiscardKeys() { keys_.clear(); }
  void PressBreak() { breakPending_ = true; }
  bool BreakPending() const { return breakPending_; }
  // Clears and returns the Ctrl-Break flag.
  bool TakeBreak();

  // ---- Clock.
  Nanos Now() const { return now_; }
  // Moves the clock forward to `time` (never backward); used by hosts while
  // the program idles in a key read.
  void AdvanceClock(Nanos time);
  // A busy wait until `until`: presents a frame, then idles.
  void WaitUntil(Nanos until);
  // BIOS INT 15h AH=86h: waits the microseconds in CX:DX.
  void BiosWait(std::uint16_t cx, std::uint16_t dx);
  // Busy-waits, as a loop polling port 3DAh does, while the retrace bit
  // reads `set`. Presents nothing: it is part of a wait that already did.
  void PollRetraceWhile(bool set);
  // Charges the cost of `cells` cells copied by a column sweep, presenting
  // a frame at every frame boundary the charged time crosses.
  void ChargeSweepCells(int cells);
  // Asks the host to show a frame now.
  void Present() { host_.Present(*this); }
  // A DOS call waits for the file system: the host takes what came
  // meanwhile. False when a Ctrl-Break waits, which gives the call up.
  bool FileWaits();
  // The number of the frame a time falls in.
  static std::uint64_t FrameOf(Nanos t) { return t / kFrameNanos; }

 private:
  Host& host_;
  std::array<std::uint8_t, kTextBytes> text_{};
  std::array<DacEntry, 256> dac_{};
  std::uint8_t dacWriteIndex_ = 0, dacWriteComponent_ = 0;
  std::uint8_t dacReadIndex_ = 0, dacReadComponent_ = 0;
  int cursorColumn_ = 1, cursorLine_ = 1;
  std::uint8_t cursorStart_ = 0x06, cursorEnd_ = 0x07;
  std::deque<Key> keys_;
  bool breakPending_ = false;
  std::uint64_t bells_ = 0;
  Nanos now_ = 0;
};

// The machine the program runs on. Set once by whoever starts the program
// (a host, or a test); the console and effects layers use it.
Machine& Pc();
void AttachPc(Machine* machine);
bool PcAttached();

}  // namespace pc
