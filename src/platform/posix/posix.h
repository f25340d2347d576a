// What the POSIX platform's files share among themselves (not part of the
// platform's interface: platform/platform.h is).
// - files.cpp: the DOS calls' file system and the hosts' output files: new
//   files beside their names, the waits for "try again", the list of new
//   files a dying process removes, errno as DOS error numbers.
// - names.cpp: which file a name is, and reading a file whole.
// - streams.cpp: the standard streams kept open.
#pragma once

#include <sys/stat.h>

#include <string>

namespace platform::posix {

inline bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `path` with the links in its last part followed, one after the other, to
// the name that opening it would open, or create: a link to nowhere gives
// the name it points at, where opening the link with O_CREAT makes the
// file. `path` itself when it is no link. The directories on the way are
// left as they are written (the system resolves them when the name is
// used). `ok` is false (errno set: ELOOP for a ring of links) when a link
// cannot be read.
std::string Followed(const std::string& path, bool& ok);

}  // namespace platform::posix
