#include "hosts/headless/headless.h"

#include <signal.h>

#include <cstdio>

#include "app/application_file.h"
#include "app/narration.h"
#include "app/program.h"
#include "hosts/messages/report.h"
#include "hosts/messages/save_failure.h"
#include "hosts/signals/signals.h"

namespace headless {

namespace {

// A SIGTERM or SIGHUP that came during the run ends it at the next wait,
// once, as the terminal's do, through the program's own end (the frame of
// the program's end is still shown).
int EndingSignal = 0;  // the one that came, taken from the signals
bool Ended = false;    // and the run ended by it

void TakeSignals() {
  while (int sig = hosts::NextSignal())
    if (hosts::Ending(sig) && !EndingSignal) EndingSignal = sig;
}

void EndIfSignalled() {
  TakeSignals();
  if (EndingSignal && !Ended) {
    Ended = true;
    throw pc::ProgramEnd{128 + EndingSignal};
  }
}

// What an output file's waits ask (a FIFO whose reader has stopped, a file
// system that stalls): a SIGTERM or SIGHUP gives the file up, and the run
// ends at its next wait.
bool NoEndingSignal() {
  TakeSignals();
  return EndingSignal == 0;
}

// The run's signals (hosts/signals): SIGTERM and SIGHUP are heard; every
// other signal that ends the process removes the new files first.
struct Signals {
  Signals() : taken(hosts::TakeSignals(hosts::EndingSignals())) {
    EndingSignal = 0;
    Ended = false;
  }
  ~Signals() {
    if (taken) hosts::ReleaseSignals();
  }
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;
  bool taken;
};

// Where the program last waited for a key, so that a script that runs out
// can be told what would have finished it: the likeliest slip is a script
// that leaves off the <Esc> that leaves the menu.
class WaitPlace : public NarrationListener {
 public:
  void MenuBarOn(int) override { place_ = kMenu; }
  void FieldOpened(const FormSpec&, std::size_t) override { place_ = kForm; }
  void QuitAsked(std::string_view) override { place_ = kQuitQuestion; }
  void QuitAnswered(bool, std::string_view) override { place_ = kForm; }

  std::string RanOutLine() const {
    switch (place_) {
      case kMenu:
        return "the key script ended while the menu waited for a key: add <Esc> to finish";
      case kForm:
        return "the key script ended while a form waited for an answer: add <Esc>y<Esc> to finish";
      case kQuitQuestion:
        return "the key script ended at the form's question Quit (y/n)?: add y<Esc> to finish";
      case kUnknown:
        break;
    }
    return "the key script ended while the program waited for a key: add <Esc> to finish";
  }

 private:
  enum { kUnknown, kMenu, kForm, kQuitQuestion } place_ = kUnknown;
};

}  // namespace

HeadlessHost::HeadlessHost(std::vector<ScriptStep> steps, OutputFile* frames)
    : steps_(std::move(steps)), frames_(frames) {}

void HeadlessHost::DeliverUntil(pc::Machine& machine, pc::Nanos time) {
  for (; due_ < steps_.size(); ++due_) {
    const ScriptStep& step = steps_[due_];
    if (step.kind == ScriptStep::kHold && step.at > time) break;
    if (step.kind == ScriptStep::kBreak) machine.PressBreak();
  }
  // The script is the keyboard's buffer: keys wait in it, in order, until
  // the machine's queue has room.
  for (; next_ < due_ && !machine.KeyQueueFull(); ++next_)
    if (steps_[next_].kind == ScriptStep::kKey) machine.PushKey(steps_[next_].key);
}

void HeadlessHost::Deliver(pc::Machine& machine) { DeliverUntil(machine, machine.Now()); }

void HeadlessHost::Present(pc::Machine& machine) {
  EndIfSignalled();
  Deliver(machine);
  if (frames_) frames_->Write(FrameRecord(frames_presented_, machine));
  if (pictures_) pictures_->Show(machine);
  ++frames_presented_;
}

void HeadlessHost::Idle(pc::Machine& machine, pc::Nanos until) {
  EndIfSignalled();
  DeliverUntil(machine, until);
}

bool HeadlessHost::AwaitKey(pc::Machine& machine) {
  EndIfSignalled();
  Deliver(machine);
  while (!machine.KeyWaiting() && !machine.BreakPending()) {
    // With the queue empty every due key has been handed over: what is
    // left starts with a hold.
    if (due_ >= steps_.size()) {
      ran_out_ = true;
      return false;
    }
    // Nobody types until the next held-back key is due: idle time passes.
    machine.AdvanceClock(steps_[due_].at);
    Deliver(machine);
  }
  return true;
}

void HeadlessHost::WhileFileWaits(pc::Machine&) { EndIfSignalled(); }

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
    hosts::Report(script.error);
    return 2;
  }
  // No file of the run may be written over another, or over the script.
  std::vector<NamedFile> files = {{"key script", keysFile, false, true},
                                  {"application file", std::string(APPLICATION_FILE_NAME), true, false}};
  if (!framesFile.empty()) files.push_back({"frame file", framesFile});
  if (!pictures.screenshot.empty()) files.push_back({"screenshot", pictures.screenshot});
  if (!pictures.recording.empty()) files.push_back({"recording", pictures.recording});
  if (std::string problem = SameFileProblem(files); !problem.empty()) {
    hosts::Report(problem);
    return 2;
  }
  Signals signals;
  OutputFile frames("frame file", framesFile, NoEndingSignal);
  PictureOutput pictureOutput;
  if ((!framesFile.empty() && !frames.Open()) || (pictures.Any() && !pictureOutput.Open(pictures, NoEndingSignal))) {
    // Opening a FIFO waits for a reader, and a SIGTERM may end that wait.
    TakeSignals();
    return EndingSignal ? 128 + EndingSignal : kOutputFailedStatus;
  }
  HeadlessHost host(std::move(script.steps), framesFile.empty() ? nullptr : &frames);
  if (pictures.Any()) host.ShowPicturesTo(&pictureOutput);
  pc::Machine machine(host);
  host.Deliver(machine);
  WaitPlace waitPlace;
  int status = RunProgram(machine, &waitPlace);
  // The outputs are the run's only when it ends as it should: one that a
  // signal ends leaves every old file as it was (the new ones are dropped
  // with their OutputFile). They are written out and put on the disk
  // first, while a signal can still give them all up; then, after one last
  // look, they take their names together, asking nobody: a signal that
  // comes during the renames finds the run over.
  if (EndingSignal) return 128 + EndingSignal;
  bool written = !pictures.Any() || pictureOutput.Finish();
  if (!framesFile.empty() && !frames.Finish()) written = false;
  if (EndingSignal) return 128 + EndingSignal;
  if (pictures.Any() && !pictureOutput.Commit()) written = false;
  if (!framesFile.empty() && !frames.Close()) written = false;
  if (!written) return kOutputFailedStatus;
  if (host.RanOut()) hosts::Report(waitPlace.RanOutLine());
  hosts::ReportFailedSave(host.FailedSave());
  return status;
}

}  // namespace headless
