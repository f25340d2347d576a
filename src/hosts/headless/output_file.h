// The files a headless run writes besides VORNA.APP: the frame file, and
// screenshots and recordings. They are written as VORNA.APP is: into a new
// file beside the old one, which takes the name only at the end, when it is
// whole (platform::OpenOutput), so that a run that fails or is cut short
// leaves the old file as it was. What cannot be renamed over (a terminal, a
// pipe or FIFO, a device) is written in place, and so is the file that
// standard output or error already is (`--frames /dev/stdout >frames.txt`).
// They fail in one way: a file that cannot be made or written whole is
// reported on standard error in one line that names it, and the run then
// exits with kOutputFailedStatus.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/file_system.h"

namespace headless {

inline constexpr int kOutputFailedStatus = 2;

// The one-line report (hosts::Report): "cannot write the WHAT PATH: REASON"
// (`error` the system's error code; 0 leaves the reason out).
void ReportOutputFailure(std::string_view what, const std::string& path, int error);

class OutputFile {
 public:
  // `what` names the kind of file in the report ("frame file"). Every wait
  // of its writes (a pipe or FIFO whose reader has stopped, a file system
  // that stalls) asks `keepWaiting` whether to go on: a "no" gives the file
  // up without a report, as a run ending for a signal gives up its files.
  OutputFile(std::string what, std::string path, pc::KeepWaiting keepWaiting = nullptr);
  ~OutputFile() = default;  // drops what Close did not finish: the old file stays
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the new file, or opens what is written in place. False, after the
  // report, when it cannot.
  bool Open();
  // Appends bytes. After the first failure nothing more is written; Close
  // reports it.
  void Write(std::string_view bytes);
  // Writes what is left and puts the new file on the disk, so that Close
  // has only its name to give. False, after the report, when anything
  // written did not arrive (or Open had failed); false without one when it
  // was given up.
  bool Finish();
  // Finishes the file if that is still to do, and gives the new file its
  // name, now without asking anyone. False, after the report, when anything
  // written did not arrive: the old file then stays. Reports once however
  // often it is called.
  bool Close();

 private:
  void Fail(const pc::FileError& error);
  void Flush();

  std::string what_, path_;
  pc::KeepWaiting keepWaiting_;
  std::unique_ptr<pc::NewFile> file_;  // takes the name at the end, or is written in place
  std::string buffer_;
  bool failed_ = false, finished_ = false, closed_ = false;
  bool givenUp_ = false;  // by keepWaiting: nothing to report
  int error_ = 0;
};

// A file the run reads or writes, as its name is given, for telling whether
// two names are one file.
struct NamedFile {
  std::string what;  // as in the reports: "frame file", "key script", ...
  std::string path;  // empty: the key script from standard input
  bool replaced = false;  // VORNA.APP: a link of the name is replaced, not followed
  bool onlyRegular = false;  // the key script: read whole before anything is written
};

// "the WHAT PATH and the WHAT PATH are the same file" for the first two of
// `files` that are one file, by device and inode when they exist, and by
// the directory and name they are (or would be) made in when they do not
// yet (`--frames X --screenshot X`); empty when they are all apart. The
// null device may be named any number of times.
std::string SameFileProblem(const std::vector<NamedFile>& files);

}  // namespace headless
