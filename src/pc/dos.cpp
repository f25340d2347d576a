#include "pc/dos.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace pc {

namespace {

// A file being written: its descriptor, and where and under which name it
// lands at close. `directory` is an O_PATH descriptor, so that the rename
// happens in the directory the file was created in whatever happens to the
// working directory meanwhile.
struct OpenFile {
  int fd = -1;
  int directory = -1;
  std::string name;       // the name it takes at close
  std::string temporary;  // its own name until then
};

// The process's handle table, as DOS keeps twenty per program: 0-4 are the
// standard devices, so files get 5 upward.
constexpr int kHandles = 20;
constexpr int kFirstFileHandle = 5;
std::array<OpenFile, kHandles> Files;

OpenFile* FileOf(std::uint16_t handle) {
  if (handle < kFirstFileHandle || handle >= kHandles || Files[handle].fd < 0) return nullptr;
  return &Files[handle];
}

bool Retry(int error) { return error == EINTR || error == EAGAIN; }

// Whether an existing `name` may be replaced: DOS refuses to create over a
// read-only file or a directory, and cannot write a device it has no driver
// for. Nothing is opened, so a FIFO or a device never blocks us. `owned`
// tells whether the old file was this user's, `mode` its permissions.
int CheckReplaceable(int directory, const std::string& name, bool& owned, mode_t& mode) {
  owned = false;
  struct stat st;
  if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? kDosOk : DosErrorFromErrno(errno);
  if (S_ISLNK(st.st_mode)) return kDosOk;  // the link is replaced, its target left alone
  if (!S_ISREG(st.st_mode)) return kDosAccessDenied;
  // The rename would replace a file the user may not write (the directory
  // being writable is enough for it); the file's own permission, or a
  // read-only mount, must refuse it as opening it for writing would.
  if (::faccessat(directory, name.c_str(), W_OK, AT_EACCESS) != 0) return DosErrorFromErrno(errno);
  owned = st.st_uid == ::geteuid();
  mode = st.st_mode & 0777;
  return kDosOk;
}

// Six letters or digits, unpredictable so that another process cannot
// plant a file or link where the next name will be.
void FillUnique(std::string& temporary) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned counter = 0;
  std::array<unsigned char, 6> random{};
  if (::getrandom(random.data(), random.size(), GRND_NONBLOCK) != static_cast<ssize_t>(random.size())) {
    // No entropy yet: O_EXCL still keeps us from using anyone else's file.
    unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter * 40503u;
    for (unsigned char& r : random) r = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
  }
  for (std::size_t i = 0; i < random.size(); ++i)
    temporary[temporary.size() - random.size() + i] = kAlphabet[random[i] % (sizeof kAlphabet - 1)];
}

void Release(OpenFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  if (!file.temporary.empty()) ::unlinkat(file.directory, file.temporary.c_str(), 0);
  if (file.directory >= 0) ::close(file.directory);
  file.fd = file.directory = -1;
  file.name.clear();
  file.temporary.clear();
}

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
  while (slot < kHandles && Files[slot].fd >= 0) ++slot;
  if (slot == kHandles) return kDosTooManyOpenFiles;

  // Every allocation comes before anything is created, so that running out
  // of memory here leaves nothing behind.
  std::size_t slash = name.rfind('/');
  std::string directoryName = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  OpenFile file;
  file.name = slash == std::string::npos ? name : name.substr(slash + 1);
  if (file.name.empty()) return kDosAccessDenied;
  std::string temporary = "." + file.name + ".XXXXXX";

  file.directory = ::open(directoryName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (file.directory < 0) return DosErrorFromErrno(errno);
  bool owned = false;
  mode_t mode = 0;
  int error = CheckReplaceable(file.directory, file.name, owned, mode);
  if (error != kDosOk) {
    ::close(file.directory);
    return error;
  }
  // O_EXCL with O_NOFOLLOW: only a file made here and now, never one that
  // somebody placed (or linked) under the name first.
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    FillUnique(temporary);
    do {
      fd = ::openat(file.directory, temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && Retry(errno));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = DosErrorFromErrno(errno);
    ::close(file.directory);
    return error;
  }
  // A replaced file of the user's own keeps its permissions, as it did when
  // it was truncated in place.
  if (owned) ::fchmod(fd, mode);
  file.fd = fd;
  file.temporary = std::move(temporary);
  Files[slot] = std::move(file);
  handle = static_cast<std::uint16_t>(slot);
  return kDosOk;
}

int DosWrite(std::uint16_t handle, std::span<const std::uint8_t> bytes, std::uint16_t& written) {
  written = 0;
  OpenFile* file = FileOf(handle);
  if (!file) return kDosInvalidHandle;
  // CX holds the count: one call writes at most 65,535 bytes.
  std::size_t asked = bytes.size() < 0xFFFF ? bytes.size() : 0xFFFF;
  std::size_t done = 0;
  int error = kDosOk;
  while (done < asked) {
    ssize_t n = ::write(file->fd, bytes.data() + done, asked - done);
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
  OpenFile* file = FileOf(handle);
  if (!file) return kDosInvalidHandle;
  // The data reaches the disk before the name moves to it, so that after a
  // crash the name holds the old file or the new one, whole.
  int error = 0;
  while (::fsync(file->fd) != 0) {
    if (errno == EINTR) continue;
    error = errno;
    break;
  }
  // Linux releases the descriptor even when close reports EINTR; closing it
  // again could hit a descriptor opened since, so EINTR counts as done.
  if (::close(file->fd) < 0 && errno != EINTR && error == 0) error = errno;
  file->fd = -1;
  int dosError = DosErrorFromErrno(error);
  bool owned = false;
  mode_t mode = 0;
  // The name may have changed hands while the file was written.
  if (dosError == kDosOk) dosError = CheckReplaceable(file->directory, file->name, owned, mode);
  if (dosError == kDosOk) {
    if (::renameat(file->directory, file->temporary.c_str(), file->directory, file->name.c_str()) == 0) {
      file->temporary.clear();
      // Makes the rename itself last; file systems that cannot sync a
      // directory have nothing to lose here.
      int directory = ::openat(file->directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (directory >= 0) {
        if (::fsync(directory) != 0 && errno != EINVAL && errno != EROFS && errno != EINTR)
          dosError = DosErrorFromErrno(errno);
        ::close(directory);
      }
    } else {
      dosError = DosErrorFromErrno(errno);
    }
  }
  Release(*file);
  return dosError;
}

void DosDiscard(std::uint16_t handle) {
  if (OpenFile* file = FileOf(handle)) Release(*file);
}

void DosCloseAll() {
  for (OpenFile& file : Files)
    if (file.fd >= 0 || file.directory >= 0) Release(file);
}

}  // namespace pc
