/*
 * Holds the state of the emulated PC between calls from the program and from its host. Port writes
 * fill the DAC, while waits and key reads hand control to the host, which may push keys or raise
 * Ctrl-Break from inside those calls. The retrace bit, the waits and the sweep cost all work from
 * one virtual clock. AttachPc must come before the first use of Pc().
 */
#include "pc/pc.h"

namespace pc {

std::array<DacEntry, 256> StandardDac() {
  std::array<DacEntry, 256> dac{};
  // Entries 0-63: the EGA-compatible 64 colours (rgbRGB bits: 2/3 and 1/3
  // intensity), which is where the attribute palette points.
  for (int i = 0; i < 64; ++i) {
    auto level = [i](int high, int low) {
      return static_cast<std::uint8_t>(((i >> high) & 1) * 42 + ((i >> low) & 1) * 21);
    };
    // Entry 20 (binary 010100) has bits 2 and 4 set: red 42, green 21, blue 0. Both bits of a
    // colour give 63, the 6-bit maximum.
    dac[static_cast<std::size_t>(i)] = {level(2, 5), level(1, 4), level(0, 3)};
  }
  // Entries 64-255 play no part in text mode; they repeat the 64 colours.
  for (std::size_t i = 64; i < 256; ++i) dac[i] = dac[i % 64];
  return dac;
}

namespace {
// Not owned: whoever attaches a machine keeps it alive while Pc() is in use.
Machine* attached = nullptr;
}  // namespace

Machine& Pc() { return *attached; }
void AttachPc(Machine* machine) { attached = machine; }
bool PcAttached() { return attached != nullptr; }

Machine::Machine(Host& host) : host_(host), dac_(StandardDac()) {
  for (int i = 0; i < kTextBytes; i += 2) {
    text_[static_cast<std::size_t>(i)] = 0x20;
    text_[static_cast<std::size_t>(i) + 1] = 0x07;
  }
}

void Machine::Out(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case kPortDacWriteIndex:
      dacWriteIndex_ = value;
      // A new index restarts at red, dropping the rest of a half-written triple.
      dacWriteComponent_ = 0;
      break;
    case kPortDacReadIndex:
      dacReadIndex_ = value;
      dacReadComponent_ = 0;
      break;
    case kPortDacData: {
      DacEntry& e = dac_[dacWriteIndex_];
      std::uint8_t v = value & 0x3F;
      if (dacWriteComponent_ == 0) e.red = v;
      if (dacWriteComponent_ == 1) e.green = v;
      if (dacWriteComponent_ == 2) e.blue = v;
      if (++dacWriteComponent_ == 3) {
        dacWriteComponent_ = 0;
        // The 8-bit index wraps from 255 to 0.
        ++dacWriteIndex_;  // the DAC steps on to the next entry by itself
      }
      break;
    }
    default:
      break;
  }
}

std::uint8_t Machine::In(std::uint16_t port) {
  switch (port) {
    case kPortDacData: {
      const DacEntry& e = dac_[dacReadIndex_];
      std::uint8_t v = dacReadComponent_ == 0 ? e.red : dacReadComponent_ == 1 ? e.green : e.blue;
      if (++dacReadComponent_ == 3) {
        dacReadComponent_ = 0;
        ++dacReadIndex_;
      }
      return v;
    }
    case kPortInputStatus:
      return (now_ % kFrameNanos) < kRetraceNanos ? kRetraceBit : 0;
    default:
      return 0xFF;
  }
}

void Machine::SetCursorPosition(int column, int line) {
  cursorColumn_ = column;
  cursorLine_ = line;
}

void Machine::SetCursorShape(std::uint8_t start, std::uint8_t end) {
  cursorStart_ = start;
  cursorEnd_ = end;
}

void Machine::PushKey(Key key) {
  if (KeyQueueFull()) {
    RingBell();
    return;
  }
  keys_.push_back(key);
}

bool Machine::FileWaits() {
  // The host may raise Ctrl-Break in this call, so the flag is read afterwards; it stays set until
  // TakeBreak.
  host_.WhileFileWaits(*this);
  return !breakPending_;
}

bool Machine::TakeBreak() {
  bool was = breakPending_;
  breakPending_ = false;
  return was;
}

std::optional<Key> Machine::ReadKey() {
  for (;;) {
    // Tested before the queue so that Ctrl-Break overtakes keys already typed, which stay queued.
    if (breakPending_) return std::nullopt;
    if (!keys_.empty()) {
      Key k = keys_.front();
      keys_.pop_front();
      return k;
    }
    if (!host_.AwaitKey(*this)) throw ProgramEnd{255};
  }
}

void Machine::AdvanceClock(Nanos time) {
  if (time > now_) now_ = time;
}

void Machine::WaitUntil(Nanos until) {
  Present();
  if (until > now_) {
    host_.Idle(*this, until);
    now_ = until;
  }
}

void Machine::BiosWait(std::uint16_t cx, std::uint16_t dx) {
  // CX=0001h, DX=86A0h gives 65,536 + 34,464 = 100,000 microseconds. CX is widened before the
  // shift so that its high bits survive.
  Nanos micros = (static_cast<Nanos>(cx) << 16) | dx;
  WaitUntil(now_ + micros * 1000);
}

void Machine::PollRetraceWhile(bool set) {
  Nanos inFrame = now_ % kFrameNanos;
  bool isSet = inFrame < kRetraceNanos;
  if (isSet != set) return;
  Nanos frameStart = now_ - inFrame;
  // At 14,300,000 ns the frame is 32,000 ns old and the bit is set, so waiting for it to clear
  // ends at 14,332,000.
  Nanos until = set ? frameStart + kRetraceNanos : frameStart + kFrameNanos;
  host_.Idle(*this, until);
  now_ = until;
}

void Machine::ChargeSweepCells(int cells) {
  Nanos before = now_;
  now_ += static_cast<Nanos>(cells) * kSweepCellNanos;
  // A column of 23 cells costs 154,330 ns, so a sweep crosses a frame boundary about every 92
  // columns.
  if (FrameOf(now_) != FrameOf(before)) Present();
}

}  // namespace pc
