// What the emulated PC's DOS file calls need of the operating system it runs
// on: a file written under a name of its own beside the one it is to take,
// which takes that name only once it is on the disk whole; and the full name
// of a file. The PC keeps the DOS side (handles, what a save means, which
// error numbers the program sees); everything that touches a real file
// system is done behind this interface, by a platform part that the program's
// start supplies (src/platform/: one implementation an operating system).
//
// An implementation gets a few things right that a plain "open, write,
// close" does not, and every one of them is part of the contract below:
// - The old file stays whole until the new one is: bytes go to a new file
//   beside the name, which is put on the disk (fsync, FlushFileBuffers) and
//   then moved over the name in one step (rename, ReplaceFileW / MoveFileExW
//   with write-through); a failure at any step before that removes the new
//   file and leaves the name as it was.
// - Nobody else reads half an application, or plants a file where ours goes:
//   the new file is made private to this user, under a name nobody can
//   guess, and never opened through a link or a file that was there first.
// - The replaced file's protection carries over, never wider (its mode,
//   group and ACL on POSIX; its attributes and ACL on Windows); where it
//   cannot, and leaving part of it out would let more people read the
//   file, the replacement is refused with kDosAccessDenied.
// - A file system that says "try again" (a full pipe, a stalled network
//   share) is waited for, without spinning, for kStalledMillis without
//   progress at most; between tries, after a call that was held up, and
//   before the name moves, the caller's KeepWaiting lets the host take keys
//   and signals, and can give the call up.
// - Failures come back as the DOS error numbers of pc/dos.h, mapped from the
//   system's own errors as DOS would have reported the same trouble (access
//   denied 5, path not found 3, disk full 101, write-protected 150, drive not
//   ready 152, ...), together with the system's own code for messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "pc/dos.h"

namespace pc {

// How a file call went. `dos` is what the program is told (kDosOk, a DOS
// error number, or kDosBreak for a wait given up); `system` is the operating
// system's own code for the same failure (errno, GetLastError()), 0 when
// there is none, for messages that name the reason in the system's words.
struct FileError {
  int dos = kDosOk;
  int system = 0;
  bool Ok() const { return dos == kDosOk; }
};

// How long a write or a sync that keeps answering "try again" (or keeps
// being interrupted) is retried without a byte going through before it fails
// with the error the system gave (kDosDriveNotReady for "try again").
inline constexpr int kStalledMillis = 5000;

// The longest a call that waits goes between two calls of its KeepWaiting.
inline constexpr int kLongestWaitMillis = 50;

// Called between the tries of a call that waits for the file system, at
// least every kLongestWaitMillis, after a try that got through but was held
// up longer than that (a file system that stalls), and by Commit just
// before the name moves. Returning false gives the call up at once: it
// returns kDosBreak. It may throw (the caller then drops the file). Null:
// wait without asking.
using KeepWaiting = bool (*)();

// A file being written under a name of its own beside the name it is to
// take. Made by FileSystem::Create (or a platform's output file), used from
// one thread.
class NewFile {
 public:
  // Drops the file unless Commit has given it its name: it is closed and
  // removed, and the name keeps its old file. Never fails, never throws.
  virtual ~NewFile() = default;

  // Writes all of `bytes`, retrying what is interrupted and waiting (never
  // spinning) while the system says "try again", as described above.
  // `written` is how many bytes went through, also when it fails. A disk
  // that fills up part way returns kDosDiskFull with the short count.
  virtual FileError Write(std::span<const std::uint8_t> bytes, std::size_t& written, KeepWaiting keepWaiting) = 0;

  // Puts what has been written on the disk, waiting as Write does, so that
  // the Commit that follows has only the name to give: a caller that
  // commits several files together (a headless run's outputs) finishes
  // them all, while a signal can still give every one of them up, and then
  // gives them their names. The file keeps its own name; after a failure
  // it is to be dropped. Doing nothing here is allowed: Commit then does
  // it all.
  virtual FileError Finish(KeepWaiting keepWaiting) {
    (void)keepWaiting;
    return {};
  }

  // Gives the file its name: the name is checked again as Create checks it
  // (what it holds now is what is replaced, and whose protection the new
  // file takes), the data is put on the disk (waiting as Write does, unless
  // Finish has), `keepWaiting` is asked once more (a "no" gives the call up
  // with kDosBreak: a signal or a key that came during the save gives it up
  // before the name moves), and the file replaces the name in one step;
  // then the directory entry itself is made to last, which can no longer
  // fail the call. On any failure before the name moves the new file is
  // removed and the old one stays. Either way the file is released: a
  // second Commit fails, and the destructor does nothing more.
  virtual FileError Commit(KeepWaiting keepWaiting) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Makes a new file beside `name` (a path, relative to the current
  // directory or not) that is to replace it. Refused with kDosAccessDenied,
  // as DOS refuses a read-only file or a device it cannot write: an existing
  // `name` that is read-only for everybody, that this user may not write,
  // or that is not a plain file (a directory, a pipe, a device; none of them
  // is opened). A symbolic link named `name` is replaced, never written
  // through; a `name` that goes away while it is looked at is a free name.
  // Everything that can fail for lack of memory happens before anything is
  // made, and when the call fails nothing is left behind. On success `file`
  // holds the new file.
  virtual FileError Create(const std::string& name, std::unique_ptr<NewFile>& file) = 0;

  // Sets `full` to the absolute name of `name` (UTF-8), its directory
  // resolved as the system resolves it (links, "." and ".."), its last part
  // as given; the file itself need not exist, but its directory must
  // (kDosPathNotFound otherwise).
  virtual FileError FullName(const std::string& name, std::string& full) = 0;
};

// The file system the DOS calls use: set by whoever starts the program (its
// main, a test), before any file call. With none set every file call fails
// with kDosGeneralFailure.
void UseFileSystem(FileSystem* files);
FileSystem* FileSystemInUse();

}  // namespace pc
