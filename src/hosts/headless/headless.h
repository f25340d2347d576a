// The headless host: runs the program on the virtual clock alone, keys from
// a script, frames (if asked) to a text file.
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

  // Hands the machine the keys that are due at its current time.
  void Deliver(pc::Machine& machine);

  void Present(pc::Machine& machine) override;
  void Idle(pc::Machine& machine, pc::Nanos until) override;
  bool AwaitKey(pc::Machine& machine) override;

  std::uint64_t FramesPresented() const { return frames_presented_; }
  // Every presented frame also goes to `pictures` (null: none).
  void ShowPicturesTo(PictureOutput* pictures) { pictures_ = pictures; }

 private:
  void DeliverUntil(pc::Machine& machine, pc::Nanos time);

  std::vector<ScriptStep> steps_;
  std::size_t next_ = 0;
  OutputFile* frames_;
  std::uint64_t frames_presented_ = 0;
  PictureOutput* pictures_ = nullptr;
};

// One frame record: the header line and 25 lines of cells in hex.
std::string FrameRecord(std::uint64_t number, const pc::Machine& machine);

// The command-line run: `keys` and `frames` are file names, empty for
// standard input and for no frame file; `pictures` names the screenshot and
// recording, if any. Returns the exit status; problems with the files are
// reported on standard error with status 2: a key script before the run, an
// output file that cannot be written whole after it.
int RunHeadless(const std::string& keysFile, const std::string& framesFile, const PictureFiles& pictures = {});

}  // namespace headless
