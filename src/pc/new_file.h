// Files that take their name only when they are whole. The bytes go to a new
// file of a unique name beside the final one (".NAME.XXXXXX", mode 0600 while
// it is written, so that nobody else reads half an application), which is put
// on the disk, given its final permissions and then renamed over the name.
// Until then, and for ever if anything fails, the name keeps its old file.
// VORNA.APP is saved this way (dos.cpp), and so are a headless run's output
// files. Results are errno values, 0 on success.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

struct NewFile {
  int fd = -1;
  int directory = -1;     // O_PATH: the rename happens where the file was made, whatever becomes of the path
  std::string name;       // the name it takes
  std::string temporary;  // its own name until then; empty once renamed or removed
  int slot = -1;          // its entry in the list that a dying process removes
};

// How long a write or a sync that keeps answering "try again" (EAGAIN) or
// keeps being interrupted (EINTR) is retried without a byte going through
// before it fails with that error.
inline constexpr int kStalledMillis = 5000;

// Called between the tries of a write or sync that waits. It may throw (the
// caller drops the file then); returning false gives the call up at once,
// with EINTR.
using KeepWaiting = bool (*)();

// Opens the directory of `path` and sets `file.name` to its last part. Only
// the directory is open afterwards: the caller may look at the old file.
int OpenDirectoryOf(const std::string& path, NewFile& file);

// Makes the new file beside `file.name`, mode 0600 (less the umask): a file
// made here and now, never one that somebody placed or linked there first.
int CreateTemporary(NewFile& file);

// Writes all `size` bytes, retrying what is interrupted and waiting (poll,
// never spinning) where the descriptor says "try again", for at most
// kStalledMillis without progress. `written` is how many bytes went
// through, also when it fails.
int WriteFully(int fd, const void* bytes, std::size_t size, std::size_t& written, KeepWaiting keepWaiting);

// fsync, retried and waited for as WriteFully does.
int SyncFully(int fd, KeepWaiting keepWaiting);

// What the new file is to replace: the old file's state, when there is one.
struct OldFile {
  bool exists = false;
  struct stat st {};
};

// Gives the new file its final permissions: 0666 less the umask for a new
// name; a replaced file's own, never more: its group is kept where this
// user may give it (root keeps its owner too), and where it cannot be kept
// the group gets nothing, so that the form never becomes readable to people
// who could not read the old one. Best effort: where the file system takes
// no permissions the file stays as private as it was made.
void GiveFinalMode(const NewFile& file, const OldFile& old);

// Puts the file on the disk, closes it and renames it over its name; the
// directory is synced afterwards, and a failure there changes nothing (the
// name already holds the new file). On failure the new file is removed and
// the old one stays. The file is released either way.
int CommitNewFile(NewFile& file, KeepWaiting keepWaiting);

// Closes the file, if open, and removes it: the name keeps its old file.
void DropNewFile(NewFile& file);

// Only async-signal-safe calls: removes every new file still being written,
// for a process that is about to die of a signal.
void RemoveNewFilesNow();

}  // namespace pc
