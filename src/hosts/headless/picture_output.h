// Screenshots and recordings of a headless run: the VGA picture of every
// presented frame, drawn only when a file asks for it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "hosts/headless/output_file.h"
#include "pc/pc.h"
#include "vga/files/picture_files.h"
#include "vga/scanout.h"

namespace headless {

struct PictureFiles {
  std::string screenshot;  // PNG of the last frame; empty for none
  std::string recording;   // animated GIF of every frame; empty for none
  bool Any() const { return !screenshot.empty() || !recording.empty(); }
};

class PictureOutput {
 public:
  // Opens (creates or empties) the files before the run starts, so that a
  // file that cannot be written stops the run before it begins. Returns
  // false after reporting the file. `keepWaiting` as for OutputFile.
  bool Open(const PictureFiles& files, pc::KeepWaiting keepWaiting = nullptr);

  void Show(const pc::Machine& machine);

  // Writes what is still to write and puts the files on the disk; false
  // (reported) when one of them could not be written, or (not reported)
  // when a wait was given up.
  bool Finish();

  // Gives the finished files their names; false (reported) when one could
  // not be written.
  bool Commit();

 private:
  PictureFiles files_;
  std::optional<OutputFile> screenshot_, recording_;
  std::unique_ptr<vga::GifRecording> gif_;
  vga::ScanOut scanOut_;
  bool shown_ = false;
  pc::Nanos lastAt_ = 0;
};

}  // namespace headless
