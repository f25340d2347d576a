// What the POSIX platform's files share among themselves (not part of the
// platform's interface: platform/platform.h is).
// - files.cpp: the DOS calls' file system and the hosts' output files: new
//   files beside their names, the waits for "try again", the list of new
//   files a dying process removes, errno as DOS error numbers.
// - names.cpp: which file a name is, and reading a file whole.
#pragma once

#include <sys/stat.h>

#include <string>

namespace platform::posix {

inline bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `path` with a link in its last part followed to the file it names, as
// opening it would; `path` itself when it is no link. `ok` is false (errno
// set) when the link cannot be followed.
std::string Followed(const std::string& path, bool& ok);

}  // namespace platform::posix
