// Which file a name is, and reading a file whole, on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace platform {

std::string posix::Followed(const std::string& path, bool& ok) {
  ok = true;
  std::string name = path;
  // As many links as the system itself follows in one name.
  constexpr int kMostLinks = 40;
  for (int links = 0;; ++links) {
    struct stat link;
    if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return name;
    if (links == kMostLinks) {
      errno = ELOOP;
      ok = false;
      return path;
    }
    std::array<char, PATH_MAX> target;
    ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
      if (n >= 0) errno = ENAMETOOLONG;
      ok = false;
      return path;
    }
    std::string to(target.data(), static_cast<std::size_t>(n));
    if (to.empty()) {
      errno = ENOENT;
      ok = false;
      return path;
    }
    // A relative link names a file beside itself.
    std::size_t slash = name.rfind('/');
    if (to.front() == '/' || slash == std::string::npos)
      name = std::move(to);
    else
      name = name.substr(0, slash + 1) + to;
  }
}

namespace {

using posix::Followed;
using posix::SameInode;

struct Identity {
  bool exists = false;  // and then its device and inode
  struct stat st {};
  bool placed = false;  // and then the directory it is (or would be) in, and its name there
  struct stat directory {};
  std::string name;
};

Identity IdentityOf(const FileName& file) {
  Identity id;
  if (file.path.empty()) {
    id.exists = ::fstat(STDIN_FILENO, &id.st) == 0;
  } else {
    id.exists = (file.replaced ? ::lstat : ::stat)(file.path.c_str(), &id.st) == 0;
    bool followed = true;
    std::string where = file.replaced ? file.path : Followed(file.path, followed);
    std::size_t slash = where.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : where.substr(0, slash);
    id.name = slash == std::string::npos ? where : where.substr(slash + 1);
    id.placed = followed && ::stat(directory.c_str(), &id.directory) == 0;
  }
  // A link that is replaced, not written through, is no file's other name.
  if (id.exists && file.replaced && !S_ISREG(id.st.st_mode)) id.exists = false;
  // What is read whole before anything is written (a pipe, a terminal)
  // cannot be harmed.
  if (file.onlyRegular && !(id.exists && S_ISREG(id.st.st_mode))) id = {};
  return id;
}

bool IsNullDevice(const Identity& id) {
  return id.exists && S_ISCHR(id.st.st_mode) && id.st.st_rdev == makedev(1, 3);
}

}  // namespace

bool SameFile(const FileName& first, const FileName& second) {
  const Identity a = IdentityOf(first), b = IdentityOf(second);
  if (IsNullDevice(a) || IsNullDevice(b)) return false;
  if (a.exists && b.exists && SameInode(a.st, b.st)) return true;
  return a.placed && b.placed && SameInode(a.directory, b.directory) && a.name == b.name;
}

Reading ReadWhole(const std::string& path, std::size_t most, std::string& text) {
  text.clear();
  int fd = STDIN_FILENO;
  if (!path.empty()) {
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {Reading::kFailed, errno};
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd != STDIN_FILENO) ::close(fd);
    }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return {Reading::kDirectory, EISDIR};
  std::array<char, 64 * 1024> piece;
  for (;;) {
    ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {Reading::kFailed, errno};
    if (n == 0) return {};
    // Refused as soon as it passes `most`, so that a huge or endless input
    // (/dev/zero) costs bounded memory.
    if (text.size() + static_cast<std::size_t>(n) > most) return {Reading::kTooLong, 0};
    text.append(piece.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace platform
