#include "pc/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "pc/new_file.h"
#include "pc/pc.h"

namespace pc {

namespace {

// The process's handle table, as DOS keeps twenty per program: 0-4 are the
// standard devices, so files get 5 upward. Each is a file being written and
// where, under which name, it lands at close.
constexpr int kHandles = 20;
constexpr int kFirstFileHandle = 5;
std::array<NewFile, kHandles> Files;

NewFile* FileOf(std::uint16_t handle) {
  if (handle < kFirstFileHandle || handle >= kHandles || Files[handle].fd < 0) return nullptr;
  return &Files[handle];
}

// Whether an existing `name` may be replaced: DOS refuses to create over a
// read-only file or a directory, and cannot write a device it has no driver
// for. Nothing is opened, so a FIFO or a device never blocks us. `old` is
// what the name holds now. A name that is gone by the time it is looked at
// (the applicant renamed the last form away, as the closing screen tells
// them to) is a free name.
int CheckReplaceable(int directory, const std::string& name, OldFile& old) {
  old = {};
  if (::fstatat(directory, name.c_str(), &old.st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? kDosOk : DosErrorFromErrno(errno);
  if (S_ISLNK(old.st.st_mode)) return kDosOk;  // the link is replaced, its target left alone
  if (!S_ISREG(old.st.st_mode)) return kDosAccessDenied;
  // No write bit for anyone is DOS's read-only attribute, which binds
  // every user alike.
  if ((old.st.st_mode & 0222) == 0) return kDosAccessDenied;
  // The rename would replace a file the user may not write (the directory
  // being writable is enough for it); the file's own permission, or a
  // read-only mount, must refuse it as opening it for writing would.
  if (::faccessat(directory, name.c_str(), W_OK, AT_EACCESS) != 0)
    return errno == ENOENT ? kDosOk : DosErrorFromErrno(errno);
  old.exists = true;
  return kDosOk;
}

// A write or sync that waits lets the machine's host take what came
// meanwhile; a Ctrl-Break gives the call up.
bool WaitOnMachine() { return !PcAttached() || Pc().FileWaits(); }

// What a write or sync that failed with `error` returns: a call given up
// for a Ctrl-Break says so; anything else is its DOS error.
int DosErrorOfWait(int error) {
  if (error == EINTR && PcAttached() && Pc().BreakPending()) return kDosBreak;
  return DosErrorFromErrno(error);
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
    // A file system that keeps saying "try again" is a drive that is not
    // ready.
    case EAGAIN:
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
  NewFile file;
  int error = OpenDirectoryOf(name, file);
  if (error != 0) {
    DropNewFile(file);
    return error == EISDIR ? kDosAccessDenied : DosErrorFromErrno(error);
  }
  OldFile old;
  error = CheckReplaceable(file.directory, file.name, old);
  if (error == kDosOk) error = DosErrorFromErrno(CreateTemporary(file));
  if (error != kDosOk) {
    DropNewFile(file);
    return error;
  }
  Files[slot] = std::move(file);
  handle = static_cast<std::uint16_t>(slot);
  return kDosOk;
}

int DosWrite(std::uint16_t handle, std::span<const std::uint8_t> bytes, std::uint16_t& written) {
  written = 0;
  NewFile* file = FileOf(handle);
  if (!file) return kDosInvalidHandle;
  // CX holds the count: one call writes at most 65,535 bytes.
  std::size_t asked = bytes.size() < 0xFFFF ? bytes.size() : 0xFFFF;
  std::size_t done = 0;
  int error = WriteFully(file->fd, bytes.data(), asked, done, WaitOnMachine);
  written = static_cast<std::uint16_t>(done);
  // A disk that is full (or a file at its size limit) is a short count on
  // DOS, not an error; anything else fails the call.
  if (error == 0 || DosErrorFromErrno(error) == kDosDiskFull) return kDosOk;
  return DosErrorOfWait(error);
}

int DosClose(std::uint16_t handle) {
  NewFile* file = FileOf(handle);
  if (!file) return kDosInvalidHandle;
  NewFile& out = *file;
  // The name may have changed hands while the file was written: what it
  // holds now is what is replaced, and whose permissions the new file takes.
  OldFile old;
  int error = CheckReplaceable(out.directory, out.name, old);
  if (error != kDosOk) {
    DropNewFile(out);
    return error;
  }
  GiveFinalMode(out, old);
  error = CommitNewFile(out, WaitOnMachine);
  return error == 0 ? kDosOk : DosErrorOfWait(error);
}

void DosDiscard(std::uint16_t handle) {
  if (NewFile* file = FileOf(handle)) DropNewFile(*file);
}

void DosCloseAll() {
  for (NewFile& file : Files)
    if (file.fd >= 0 || file.directory >= 0) DropNewFile(file);
}

}  // namespace pc
