// The headless host: runs the program on the virtual clock alone, keys from
// a script, frames (if asked) to a text file.
//
// The folder: headless.cpp is the host and the command-line run;
// key_script.h reads and parses the key script; output_file.h writes the
// frame file, the screenshot and the recording as VORNA.APP is written
// (through the platform, src/platform), and tells two names of one file
// apart; picture_output.h makes the PNG and the GIF of what was presented.
#pragma once

#include <string>

#include "hosts/headless/key_script.h"
#include "hosts/headless/output_file.h"
#include "hosts/headless/picture_output.h"
#include "pc/pc.h"

namespace headless {

class HeadlessHost : public pc::Host {
 public:
  // `frames` may be null: then frames are counted but not written.
  HeadlessHost(std::vector<ScriptStep> steps, OutputFile* frames);

  // Hands the machine the keys that are due at its current time, as many
  // as its queue has room for; the rest follow, in order, as the program
  // reads. A Ctrl-Break is pressed as soon as it is due.
  void Deliver(pc::Machine& machine);

  // These end the run (pc::ProgramEnd, 128 + the signal) once a SIGTERM or
  // SIGHUP has come, when RunHeadless is watching for them.
  void Present(pc::Machine& machine) override;
  void Idle(pc::Machine& machine, pc::Nanos until) override;
  bool AwaitKey(pc::Machine& machine) override;
  void WhileFileWaits(pc::Machine& machine) override;

  std::uint64_t FramesPresented() const { return frames_presented_; }
  // The program read a key when the script had none left, which ended the
  // run.
  bool RanOut() const { return ran_out_; }
  // The DOS error of the save that failed and ended the run, or 0.
  void FileNotSaved(int error) override { failed_save_ = error; }
  int FailedSave() const { return failed_save_; }
  // Every presented frame also goes to `pictures` (null: none).
  void ShowPicturesTo(PictureOutput* pictures) { pictures_ = pictures; }

 private:
  void DeliverUntil(pc::Machine& machine, pc::Nanos time);

  std::vector<ScriptStep> steps_;
  std::size_t due_ = 0;   // the steps before it are due (or done)
  std::size_t next_ = 0;  // the first due key not yet handed over
  OutputFile* frames_;
  std::uint64_t frames_presented_ = 0;
  PictureOutput* pictures_ = nullptr;
  bool ran_out_ = false;
  int failed_save_ = 0;
};

// One frame record: the header line and 25 lines of cells in hex.
std::string FrameRecord(std::uint64_t number, const pc::Machine& machine);

// The command-line run: `keys` and `frames` are file names, empty for
// standard input and for no frame file; `pictures` names the screenshot and
// recording, if any. Returns the exit status; problems with the files are
// reported on standard error with status 2: a key script, or two files that
// are one (outputs, the key script, VORNA.APP), before the run, an output
// file that cannot be written whole after it. SIGTERM and SIGHUP end the run
// at its next wait, an output's included (a save in progress is abandoned),
// with 128 + the signal, and leave every output file as it was before the
// run; a signal that ends the process at once removes the new files still
// being written first. A script that
// runs out ends the run with 255 and one line on standard error that says
// what would have finished it from where the program waited; a save that
// fails, with one that says in words why the answers were not saved.
int RunHeadless(const std::string& keysFile, const std::string& framesFile, const PictureFiles& pictures = {});

}  // namespace headless
