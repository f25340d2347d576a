#include "hosts/headless/headless.h"

#include <cstdio>
#include <iostream>

#include "app/program.h"

namespace headless {

HeadlessHost::HeadlessHost(std::vector<ScriptStep> steps, OutputFile* frames)
    : steps_(std::move(steps)), frames_(frames) {}

void HeadlessHost::DeliverUntil(pc::Machine& machine, pc::Nanos time) {
  while (next_ < steps_.size()) {
    const ScriptStep& step = steps_[next_];
    if (step.kind == ScriptStep::kHold) {
      if (step.at > time) return;
    } else if (step.kind == ScriptStep::kBreak) {
      machine.PressBreak();
    } else {
      machine.PushKey(step.key);
    }
    ++next_;
  }
}

void HeadlessHost::Deliver(pc::Machine& machine) { DeliverUntil(machine, machine.Now()); }

void HeadlessHost::Present(pc::Machine& machine) {
  Deliver(machine);
  if (frames_) frames_->Write(FrameRecord(frames_presented_, machine));
  if (pictures_) pictures_->Show(machine);
  ++frames_presented_;
}

void HeadlessHost::Idle(pc::Machine& machine, pc::Nanos until) { DeliverUntil(machine, until); }

bool HeadlessHost::AwaitKey(pc::Machine& machine) {
  Deliver(machine);
  while (!machine.KeyWaiting() && !machine.BreakPending()) {
    if (next_ >= steps_.size()) return false;
    // Nobody types until the next held-back key is due: idle time passes.
    const ScriptStep& step = steps_[next_];
    if (step.kind == ScriptStep::kHold) machine.AdvanceClock(step.at);
    Deliver(machine);
  }
  return true;
}

std::string FrameRecord(std::uint64_t number, const pc::Machine& machine) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(64 + pc::kLines * (pc::kColumns * 4 + 1));
  char header[160];
  const pc::DacEntry& dac0 = machine.Dac(0);
  std::snprintf(header, sizeof header, "frame %llu t=%llu cursor=%d,%d shape=%02X,%02X dac0=%d,%d,%d\n",
                static_cast<unsigned long long>(number), static_cast<unsigned long long>(machine.Now() / 1000),
                machine.CursorColumn(), machine.CursorLine(), machine.CursorStart(), machine.CursorEnd(),
                dac0.red, dac0.green, dac0.blue);
  out += header;
  for (int line = 0; line < pc::kLines; ++line) {
    for (int i = 0; i < pc::kLineBytes; ++i) {
      std::uint8_t b = machine.Peek(pc::CellOffset(1, line + 1) + i);
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    out += '\n';
  }
  return out;
}

int RunHeadless(const std::string& keysFile, const std::string& framesFile, const PictureFiles& pictures) {
  KeyScript script = ReadKeyScript(keysFile);
  if (!script.error.empty()) {
    std::cerr << "vorna-apply: " << script.error << "\n";
    return 2;
  }
  OutputFile frames("frame file", framesFile);
  if (!framesFile.empty() && !frames.Open()) return kOutputFailedStatus;
  PictureOutput pictureOutput;
  if (pictures.Any() && !pictureOutput.Open(pictures)) return kOutputFailedStatus;
  HeadlessHost host(std::move(script.steps), framesFile.empty() ? nullptr : &frames);
  if (pictures.Any()) host.ShowPicturesTo(&pictureOutput);
  pc::Machine machine(host);
  host.Deliver(machine);
  int status = RunProgram(machine);
  bool written = !pictures.Any() || pictureOutput.Finish();
  if (!framesFile.empty() && !frames.Close()) written = false;
  if (!written) return kOutputFailedStatus;
  return status;
}

}  // namespace headless
