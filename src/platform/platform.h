// The operating system under the program: what the emulated PC's DOS file
// calls need of it (pc/file_system.h), and the files a host writes itself
// (a headless run's frames, screenshot and recording) on the same footing.
//
// Structure: this header is the one interface; each operating system has a
// folder of its own that implements all of it (posix/: Linux, and the
// browser page's in-memory file system under Emscripten; a Windows folder
// would hold the Win32 one). The build links exactly one of them as
// vorna_platform, so neither the PC nor the hosts name an operating system
// to get their files. The platform sits between the PC and the hosts: it
// may use pc/ (for the interface it implements and the DOS error numbers)
// and the system, and nothing above; the hosts use it; the program's layers
// (console, effects, app, vga) never see it.
//
// Whoever starts the program hands the file system to the PC first:
//   pc::UseFileSystem(&platform::Files());
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "pc/file_system.h"

namespace platform {

// Gives each of standard input, output and error that the program was
// started without (`vorna-apply --plain <&-`) the null device, so that no
// file or pipe the program opens takes its number: a signal pipe read as
// the input, a message written into an output file. Called first of all,
// before anything is opened; nothing on systems whose standard streams
// cannot be missing.
void KeepStandardStreams();

// Writes `bytes` to standard error at once and as they are (no line ends
// turned into others), past any buffer; nothing when there is no standard
// error or it has gone.
void WriteError(std::string_view bytes);

// The file system of this operating system, for the DOS file calls. Lives
// as long as the process.
pc::FileSystem& Files();

// An output file that a host writes itself. Where the name can be replaced
// (a plain file, or a name that does not exist yet) it is made as a DOS
// call's file is: a new file beside the name that replaces it at Commit,
// with the old file's protection, so that a run that fails or is cut short
// leaves the old file as it was; an existing file is replaced only where
// the user could have opened it for writing, and a link in the last part is
// followed to the file it names (a link to nowhere to the name it points
// at, which the new file then takes). What cannot be replaced (a terminal,
// a pipe or FIFO, a device, the file that standard output or error already
// is) is opened and written in place, and Commit only closes it. The error
// is the system's (in `system`, for the message); kDosBreak when a signal
// cut short the open's wait for a FIFO's reader.
pc::FileError OpenOutput(const std::string& path, std::unique_ptr<pc::NewFile>& file);

// A file a run reads or writes, as its name is given, for telling whether
// two names are one file.
struct FileName {
  std::string path;          // empty: standard input
  bool replaced = false;     // a link of the name is replaced, not followed (VORNA.APP)
  bool onlyRegular = false;  // read whole before anything is written (a key script): only a plain file counts
};

// Whether `a` and `b` are one file: the same file when both exist, or the
// same name in the same directory when they are yet to be made
// (`--frames X --screenshot X`), where a name's links are followed as
// opening it would follow them, a link to nowhere to the name it would
// make (`ln -s VORNA.APP fr; --frames fr`). The null device is nobody's
// other name.
bool SameFile(const FileName& a, const FileName& b);

// How reading a file whole went.
struct Reading {
  enum Kind { kRead, kFailed, kDirectory, kTooLong } kind = kRead;
  int system = 0;  // kFailed: the system's error code
};

// Reads `path` whole into `text` (standard input when `path` is empty): a
// directory is refused, and so, as soon as it passes `most` bytes, is a
// longer file, so that a huge or endless one costs bounded memory.
Reading ReadWhole(const std::string& path, std::size_t most, std::string& text);

// The system's own words for its error code `system` (errno here,
// GetLastError() on Windows), as a message gives them after a colon.
std::string Reason(int system);

// The DOS error number that a DOS program would have been given for the
// system's error code `system`.
int DosErrorOf(int system);

// Only async-signal-safe calls: removes every new file still being written
// (they never took their name), for a process that is about to end at once
// from a signal handler or an error handler that must not return. A process
// killed outright (SIGKILL) cannot do this: its new file stays, private to
// its user, under a name nothing reads or reuses.
void RemoveNewFilesNow();

}  // namespace platform
