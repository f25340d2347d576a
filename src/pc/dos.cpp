#include "pc/dos.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace pc {

namespace {

// The process's handle table, as DOS keeps twenty per program: 0-4 are the
// standard devices, so files get 5 upward. -1 marks a free entry.
constexpr int kHandles = 20;
constexpr int kFirstFileHandle = 5;
std::array<int, kHandles> HandleFds = [] {
  std::array<int, kHandles> fds{};
  fds.fill(-1);
  return fds;
}();

int FdOf(std::uint16_t handle) {
  if (handle < kFirstFileHandle || handle >= kHandles) return -1;
  return HandleFds[handle];
}

bool Retry(int error) { return error == EINTR || error == EAGAIN; }

}  // namespace

int DosErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return kDosOk;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
    case EBUSY:
      return kDosAccessDenied;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDosDiskFull;
    case EROFS:
      return kDosWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kDosDriveNotReady;
    default:
      return kDosGeneralFailure;
  }
}

int DosCreate(const std::string& name, std::uint16_t& handle) {
  int slot = kFirstFileHandle;
  while (slot < kHandles && HandleFds[slot] >= 0) ++slot;
  if (slot == kHandles) return kDosTooManyOpenFiles;
  // The kernel checks write permission and a read-only file system before it
  // truncates, so a refused create leaves an existing file as it was.
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && Retry(errno));
  if (fd < 0) return DosErrorFromErrno(errno);
  HandleFds[slot] = fd;
  handle = static_cast<std::uint16_t>(slot);
  return kDosOk;
}

int DosWrite(std::uint16_t handle, std::span<const std::uint8_t> bytes, std::uint16_t& written) {
  written = 0;
  int fd = FdOf(handle);
  if (fd < 0) return kDosInvalidHandle;
  // CX holds the count: one call writes at most 65,535 bytes.
  std::size_t asked = bytes.size() < 0xFFFF ? bytes.size() : 0xFFFF;
  std::size_t done = 0;
  int error = kDosOk;
  while (done < asked) {
    ssize_t n = ::write(fd, bytes.data() + done, asked - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && Retry(errno)) continue;
    // A disk that is full (or a file at its size limit) is a short count on
    // DOS, not an error; anything else fails the call.
    if (n < 0 && DosErrorFromErrno(errno) != kDosDiskFull) error = DosErrorFromErrno(errno);
    break;
  }
  written = static_cast<std::uint16_t>(done);
  return error;
}

int DosClose(std::uint16_t handle) {
  int fd = FdOf(handle);
  if (fd < 0) return kDosInvalidHandle;
  HandleFds[handle] = -1;
  // Linux releases the descriptor even when close reports EINTR; closing it
  // again could hit a descriptor opened since, so EINTR counts as done.
  if (::close(fd) < 0 && errno != EINTR) return DosErrorFromErrno(errno);
  return kDosOk;
}

void DosCloseAll() {
  for (int& fd : HandleFds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace pc
