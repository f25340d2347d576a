// Files that take their name only when they are whole, on POSIX. The bytes
// go to a new file of a unique name beside the final one (".NAME.XXXXXX",
// mode 0600 while it is written, so that nobody else reads half an
// application), which is put on the disk, given its final permissions and
// then renamed over the name. Until then, and for ever if anything fails,
// the name keeps its old file.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "platform/unique_name.h"

namespace platform {

namespace {

// ---- The new files being written, where a signal handler can find them:
// plain memory, an entry filled in before it is marked used.

struct Pending {
  volatile sig_atomic_t used;
  int directory;
  char temporary[256];
};
constexpr int kPendingFiles = 32;
std::array<Pending, kPendingFiles> PendingFiles{};

int Remember(int directory, const std::string& temporary) {
  if (temporary.size() >= sizeof PendingFiles[0].temporary) return -1;
  for (int i = 0; i < kPendingFiles; ++i) {
    Pending& p = PendingFiles[static_cast<std::size_t>(i)];
    if (p.used) continue;
    p.directory = directory;
    std::memcpy(p.temporary, temporary.c_str(), temporary.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    p.used = 1;
    return i;
  }
  return -1;
}

void Forget(int& slot) {
  if (slot < 0) return;
  PendingFiles[static_cast<std::size_t>(slot)].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot = -1;
}

pc::FileError Failed(int error) { return {DosErrorOf(error), error}; }

// The system's randomness for a new file's name; none yet early in a boot.
std::optional<NameRandom> RandomForName() {
  NameRandom random{};
#ifdef __EMSCRIPTEN__
  // The page's libc has no getrandom(); getentropy() is the browser's
  // crypto.getRandomValues.
  bool got = ::getentropy(random.data(), random.size()) == 0;
#else
  bool got = ::getrandom(random.data(), random.size(), GRND_NONBLOCK) == static_cast<ssize_t>(random.size());
#endif
  if (!got) return std::nullopt;
  return random;
}

using Clock = std::chrono::steady_clock;

// The tries of one write or sync, and the host's say in them: before every
// retry (the call was interrupted, or the system said "try again"), and
// after a try that got through but was held up for a while (a file system
// that stalls, a pipe whose reader is slow), the caller's KeepWaiting is
// asked whether to go on, so that a signal or a key that came meanwhile is
// heard before anything more is done; a "no" gives the call up with
// kDosBreak. The first retry after progress comes at once; later ones
// wait, longer each time up to kLongestWaitMillis, so that a file system
// that keeps saying "try again" costs no processor time. One that makes no
// progress for kStalledMillis fails with the system's error.
class Retries {
 public:
  Retries(int fd, pc::KeepWaiting keepWaiting) : fd_(fd), keepWaiting_(keepWaiting) {}
  // Just before each try.
  void Trying() { started_ = Clock::now(); }
  // A try that got through: false, with `result`, when the host gives the
  // call up after it was held up.
  bool Progress(pc::FileError& result) {
    tries_ = 0;
    since_ = Clock::now();
    return since_ - started_ < std::chrono::milliseconds(pc::kLongestWaitMillis) || Ask(result);
  }
  // A try that failed with `error`: false, with `result`, when it is not
  // worth another (a real error, stalled too long, or given up).
  bool Again(int error, pc::FileError& result) {
    result = Failed(error);
    if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK) return false;
    if (Clock::now() - since_ >= std::chrono::milliseconds(pc::kStalledMillis)) return false;
    if (tries_++ == 0) return Ask(result);
    // 1, 2, 4, ... ms: the first waits are short, for a file system that
    // is only briefly busy.
    constexpr int kDoublings = 6;
    int delay = tries_ <= kDoublings ? 1 << (tries_ - 1) : pc::kLongestWaitMillis;
    if (error != EINTR) {
      // A pipe or a terminal tells when it takes bytes again; a regular
      // file always looks ready, so it gets the timed wait alone.
      if (!checked_) {
        struct stat st;
        regular_ = ::fstat(fd_, &st) != 0 || S_ISREG(st.st_mode);
        checked_ = true;
      }
      pollfd ready{fd_, POLLOUT, 0};
      if (!regular_ && ::poll(&ready, 1, delay) > 0) delay = 0;
    }
    if (delay > 0) ::poll(nullptr, 0, delay);
    return Ask(result);
  }

 private:
  bool Ask(pc::FileError& result) {
    if (!keepWaiting_ || keepWaiting_()) return true;
    result = {pc::kDosBreak, EINTR};
    return false;
  }

  int fd_;
  pc::KeepWaiting keepWaiting_;
  int tries_ = 0;
  bool checked_ = false, regular_ = true;
  Clock::time_point since_ = Clock::now(), started_ = since_;
};

pc::FileError WriteFully(int fd, const std::uint8_t* bytes, std::size_t size, std::size_t& written,
                         pc::KeepWaiting keepWaiting) {
  written = 0;
  Retries retries(fd, keepWaiting);
  pc::FileError result;
  while (written < size) {
    retries.Trying();
    ssize_t n = ::write(fd, bytes + written, size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      if (!retries.Progress(result)) return result;
      continue;
    }
    // Stores nothing and says nothing: as good as full.
    if (n == 0) return Failed(ENOSPC);
    if (!retries.Again(errno, result)) return result;
  }
  return {};
}

// fsync, retried and waited for as WriteFully does.
pc::FileError SyncFully(int fd, pc::KeepWaiting keepWaiting) {
  Retries retries(fd, keepWaiting);
  pc::FileError result;
  for (;;) {
    retries.Trying();
    if (::fsync(fd) == 0) return retries.Progress(result) ? pc::FileError{} : result;
    if (!retries.Again(errno, result)) return result;
  }
}

mode_t Umask() {
#ifdef __EMSCRIPTEN__
  // The page's in-memory file system applies no umask, and its umask()
  // answers with a mask that would leave the file unreadable.
  return 0;
#else
  // The umask can only be read by setting it; nothing else in the program
  // makes files meanwhile.
  mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
#endif
}

// What the new file is to replace: the old file's state, when there is one.
struct OldFile {
  bool exists = false;
  struct stat st {};
  // Its access ACL beyond the mode (system.posix_acl_access, as the kernel
  // stores it), or empty when it has none.
  std::string acl;
};

#ifdef __linux__
constexpr const char* kAclName = "system.posix_acl_access";

// Whether an error of the ACL calls means the file system keeps none.
bool NoAcls(int error) { return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }
#endif

// Reads the access ACL of `name` in `directory` (a regular file, just
// looked at) into `acl`, empty when it has none or the system keeps none.
// Through /proc where it is mounted, so that the name is looked up in the
// directory opened, whatever became of its path; else through `path`, the
// same file's name as given.
pc::FileError ReadAcl(int directory, const std::string& name, const std::string& path, std::string& acl) {
  acl.clear();
#ifdef __linux__
  char through[64];
  std::snprintf(through, sizeof through, "/proc/self/fd/%d/", directory);
  std::string where = ::access("/proc/self/fd", F_OK) == 0 ? through + name : path;
  for (;;) {
    ssize_t size = ::lgetxattr(where.c_str(), kAclName, nullptr, 0);
    if (size < 0) return NoAcls(errno) ? pc::FileError{} : pc::FileError{pc::kDosAccessDenied, errno};
    acl.resize(static_cast<std::size_t>(size));
    ssize_t got = ::lgetxattr(where.c_str(), kAclName, acl.data(), acl.size());
    if (got >= 0) {
      acl.resize(static_cast<std::size_t>(got));
      return {};
    }
    // It grew between the two calls: ask again.
    if (errno != ERANGE) return NoAcls(errno) ? pc::FileError{} : pc::FileError{pc::kDosAccessDenied, errno};
  }
#else
  (void)directory, (void)name, (void)path;
  return {};
#endif
}

// Whether an existing `name` in `directory` (`path` as given) may be
// replaced: DOS refuses to create over a read-only file or a directory, and
// cannot write a device it has no driver for. Nothing is opened, so a FIFO
// or a device never blocks us. `old` is what the name holds now, its ACL
// too. A name that is gone by the time it is looked at (the applicant
// renamed the last form away, as the closing screen tells them to) is a
// free name.
pc::FileError CheckReplaceable(int directory, const std::string& name, const std::string& path, OldFile& old) {
  old = {};
  if (::fstatat(directory, name.c_str(), &old.st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? pc::FileError{} : Failed(errno);
  if (S_ISLNK(old.st.st_mode)) return {};  // the link is replaced, its target left alone
  if (!S_ISREG(old.st.st_mode)) return {pc::kDosAccessDenied, 0};
  // No write bit for anyone is DOS's read-only attribute, which binds
  // every user alike.
  if ((old.st.st_mode & 0222) == 0) return {pc::kDosAccessDenied, 0};
  // The rename would replace a file the user may not write (the directory
  // being writable is enough for it); the file's own permission, or a
  // read-only mount, must refuse it as opening it for writing would.
  if (::faccessat(directory, name.c_str(), W_OK, AT_EACCESS) != 0)
    return errno == ENOENT ? pc::FileError{} : Failed(errno);
  if (pc::FileError error = ReadAcl(directory, name, path, old.acl); !error.Ok()) {
    old = {};
    return error.system == ENOENT ? pc::FileError{} : error;
  }
  old.exists = true;
  return {};
}

// A file beside its name, or one written in place.
class PosixFile : public pc::NewFile {
 public:
  ~PosixFile() override { Drop(); }

  pc::FileError Write(std::span<const std::uint8_t> bytes, std::size_t& written,
                      pc::KeepWaiting keepWaiting) override {
    written = 0;
    if (fd_ < 0) return Failed(EBADF);
    synced_ = false;
    return WriteFully(fd_, bytes.data(), bytes.size(), written, keepWaiting);
  }

  pc::FileError Finish(pc::KeepWaiting keepWaiting) override {
    if (fd_ < 0) return Failed(EBADF);
    if (inPlace_ || synced_) return {};
    pc::FileError error = SyncFully(fd_, keepWaiting);
    synced_ = error.Ok();
    return error;
  }

  pc::FileError Commit(pc::KeepWaiting keepWaiting) override {
    if (fd_ < 0) return Failed(EBADF);
    if (inPlace_) {
      pc::FileError result;
      // Linux releases the descriptor even when close reports EINTR.
      if (::close(fd_) != 0 && errno != EINTR) result = Failed(errno);
      fd_ = -1;
      return result;
    }
    // The name may have changed hands while the file was written: what it
    // holds now is what is replaced, and whose permissions the new file
    // takes. An output file took them when it was opened.
    pc::FileError error;
    if (recheck_) error = CheckReplaceable(directory_, name_, path_, old_);
    if (error.Ok()) error = GiveFinalProtection();
    if (!error.Ok()) {
      Drop();
      return error;
    }
    return Rename(keepWaiting);
  }

  // Opens the directory of `path` and takes its last part as the name.
  // Only the directory is open afterwards: the caller may look at the old
  // file.
  pc::FileError OpenDirectoryOf(const std::string& path) {
    path_ = path;
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") return {pc::kDosAccessDenied, EISDIR};
    directory_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return directory_ < 0 ? Failed(errno) : pc::FileError{};
  }

  // Makes the new file beside the name, mode 0600 (less the umask): a file
  // made here and now, never one that somebody placed or linked there first.
  pc::FileError CreateTemporary() {
    std::string temporary = TemporaryPartOf<char>(name_);
    // Names taken by others are tried again; this many of them in a row
    // means something else is wrong.
    constexpr int kAttempts = 100;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < kAttempts; ++attempt) {
      FillUnique(temporary, RandomForName(), static_cast<unsigned>(::getpid()));
      do {
        fd = ::openat(directory_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                      0600);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Failed(errno);
    fd_ = fd;
    temporary_ = std::move(temporary);
    slot_ = Remember(directory_, temporary_);
    return {};
  }

  // Opens `path` to be written where it is. A FIFO's open waits for a
  // reader: a signal that interrupts it gives the wait up (kDosBreak), for
  // the host to act on.
  pc::FileError OpenInPlace(const std::string& path) {
    inPlace_ = true;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0 && errno == EINTR) return {pc::kDosBreak, EINTR};
    return fd_ < 0 ? Failed(errno) : pc::FileError{};
  }

  // Whether the new file can take the old one's owner and group, tried on
  // the new file while it is still private (mode 0600), so that a name
  // whose protection cannot be kept is refused when the file is made.
  pc::FileError CheckProtection() {
    mode_t mode = 0;
    return TakeOwnerAndGroup(mode);
  }

  // DOS's files check their name again at the close; an output file keeps
  // what it found when it was opened.
  void CheckAtCommit() { recheck_ = true; }
  OldFile& old() { return old_; }
  int directory() const { return directory_; }
  const std::string& name() const { return name_; }

 private:
  // Gives the new file the old one's owner and group where they differ
  // from its own (its owner only where this is root), and sets `mode` to
  // the old file's permission bits as the new file may have them. Where the
  // group cannot be kept (this user is not in it), the group gets nothing,
  // which adds nobody as long as the others could do no more than the
  // group; where they could (a 0604 file of group root: root's members
  // could not read it, everyone else could), or where an ACL names what the
  // group may do, no mode keeps the old readers and no others, and the
  // replacement is refused as access denied.
  pc::FileError TakeOwnerAndGroup(mode_t& mode) {
    mode = old_.st.st_mode & 0777;
    struct stat now;
    if (::fstat(fd_, &now) != 0) return Failed(errno);
    const uid_t owner = ::geteuid() == 0 && old_.st.st_uid != now.st_uid ? old_.st.st_uid : static_cast<uid_t>(-1);
    const gid_t group = old_.st.st_gid != now.st_gid ? old_.st.st_gid : static_cast<gid_t>(-1);
    if ((owner == static_cast<uid_t>(-1) && group == static_cast<gid_t>(-1)) || ::fchown(fd_, owner, group) == 0)
      return {};
    const int error = errno;
    if (group == static_cast<gid_t>(-1)) return {};
    const mode_t others = mode & 07, groups = (mode >> 3) & 07;
    if (!old_.acl.empty() || (others & ~groups) != 0) return {pc::kDosAccessDenied, error};
    mode &= ~static_cast<mode_t>(070);
    return {};
  }

  // Gives the new file its final protection: 0666 less the umask for a new
  // name; a replaced file's own, never more (TakeOwnerAndGroup), and its ACL
  // exactly, or none where it had none (not one the directory's default
  // ACL gave the new file), so that the form never becomes readable to
  // people who could not read the old one. Where the file system takes no
  // permissions the file stays as private as it was made.
  pc::FileError GiveFinalProtection() {
    if (!old_.exists) {
      ::fchmod(fd_, 0666 & ~Umask());
      return {};
    }
    mode_t mode = 0;
    if (pc::FileError error = TakeOwnerAndGroup(mode); !error.Ok()) return error;
#ifdef __linux__
    if (old_.acl.empty()) {
      if (::fremovexattr(fd_, kAclName) != 0 && !NoAcls(errno)) return {pc::kDosAccessDenied, errno};
      ::fchmod(fd_, mode);
      return {};
    }
    ::fchmod(fd_, mode);
    // The ACL holds the mode's bits too (the group's are its mask).
    if (::fsetxattr(fd_, kAclName, old_.acl.data(), old_.acl.size(), 0) != 0) return {pc::kDosAccessDenied, errno};
#else
    ::fchmod(fd_, mode);
#endif
    return {};
  }

  // Puts the file on the disk, closes it and renames it over its name; the
  // directory is synced afterwards, and a failure there changes nothing
  // (the name already holds the new file). On failure the new file is
  // removed and the old one stays. The file is released either way.
  pc::FileError Rename(pc::KeepWaiting keepWaiting) {
    struct Release {
      PosixFile& file;
      ~Release() { file.Drop(); }
    } release{*this};
    // The data reaches the disk before the name moves to it, so that after
    // a crash the name holds the old file or the new one, whole.
    pc::FileError error = synced_ ? pc::FileError{} : SyncFully(fd_, keepWaiting);
    // Linux releases the descriptor even when close reports EINTR; closing
    // it again could hit a descriptor opened since, so EINTR counts as done.
    if (::close(fd_) < 0 && errno != EINTR && error.Ok()) error = Failed(errno);
    fd_ = -1;
    if (!error.Ok()) return error;
    // The host's last word before the name moves: a signal or a Ctrl-Break
    // that came while the file was written or synced gives it up here, so
    // that a run ended by one never leaves its new file in place.
    if (keepWaiting && !keepWaiting()) return {pc::kDosBreak, EINTR};
    if (::renameat(directory_, temporary_.c_str(), directory_, name_.c_str()) != 0) return Failed(errno);
    Forget(slot_);
    temporary_.clear();
    // Makes the rename itself last. The new file is in place whatever this
    // says, so it can no longer fail the save.
    int directory = ::openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
      SyncFully(directory, nullptr);
      ::close(directory);
    }
    return {};
  }

  // Closes the file, if open, and removes it: the name keeps its old file.
  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    // Removed before it is forgotten: a signal in between removes nothing
    // that is still there.
    if (!temporary_.empty()) ::unlinkat(directory_, temporary_.c_str(), 0);
    Forget(slot_);
    if (directory_ >= 0) ::close(directory_);
    fd_ = directory_ = -1;
    path_.clear();
    name_.clear();
    temporary_.clear();
  }

  int fd_ = -1;
  int directory_ = -1;  // O_PATH: the rename happens where the file was made, whatever becomes of the path
  std::string path_;       // the name it takes, as given
  std::string name_;       // the name it takes, in `directory_`
  std::string temporary_;  // its own name until then; empty once renamed or removed
  int slot_ = -1;          // its entry in the list that a dying process removes
  bool inPlace_ = false;
  bool recheck_ = false;
  bool synced_ = false;  // on the disk as it is (Finish), with nothing written since
  OldFile old_;  // what it replaces
};

class PosixFileSystem : public pc::FileSystem {
 public:
  pc::FileError Create(const std::string& name, std::unique_ptr<pc::NewFile>& out) override {
    // Every allocation comes before anything is created, so that running
    // out of memory here leaves nothing behind.
    auto file = std::unique_ptr<PosixFile>(new (std::nothrow) PosixFile);
    if (!file) return Failed(ENOMEM);
    file->CheckAtCommit();
    pc::FileError error = file->OpenDirectoryOf(name);
    if (error.Ok()) error = CheckReplaceable(file->directory(), file->name(), name, file->old());
    if (error.Ok()) error = file->CreateTemporary();
    if (error.Ok() && file->old().exists) error = file->CheckProtection();
    if (!error.Ok()) return error;  // the file drops what it had made
    out = std::move(file);
    return {};
  }

  pc::FileError FullName(const std::string& name, std::string& full) override {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(name, error);
    if (error.value() == ENAMETOOLONG && !name.empty()) return LongFullName(name, full);
    if (error || name.empty()) return {pc::kDosPathNotFound, error.value()};
    // The directory is resolved through links, as DOS resolves a SUBST
    // drive; the last part is kept as given.
    std::filesystem::path directory = std::filesystem::canonical(absolute.parent_path(), error);
    if (error.value() == ENAMETOOLONG) return LongFullName(name, full);
    if (error) return {pc::kDosPathNotFound, error.value()};
    full = (directory / absolute.filename()).string();
    return {};
  }

  // The same where the directory's name is longer than getcwd and realpath
  // give (PATH_MAX): found part by part, each directory's name read from its
  // parent, up to the root, which resolves links as canonical does.
  static pc::FileError LongFullName(const std::string& name, std::string& full) {
    std::filesystem::path given(name);
    std::string parent = given.parent_path().string();
    int fd = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {pc::kDosPathNotFound, errno};
    std::string directory;
    for (;;) {
      struct stat here {};
      int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat above {};
      if (fstat(fd, &here) != 0 || up < 0 || fstat(up, &above) != 0) {
        int failure = errno;
        close(fd);
        if (up >= 0) close(up);
        return {pc::kDosPathNotFound, failure};
      }
      close(fd);
      if (here.st_dev == above.st_dev && here.st_ino == above.st_ino) {  // the root
        close(up);
        break;
      }
      std::string part;
      if (DIR* entries = fdopendir(dup(up))) {
        while (dirent* entry = readdir(entries)) {
          struct stat it {};
          if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
          if (fstatat(up, entry->d_name, &it, AT_SYMLINK_NOFOLLOW) == 0 && it.st_dev == here.st_dev &&
              it.st_ino == here.st_ino) {
            part = entry->d_name;
            break;
          }
        }
        closedir(entries);
      }
      if (part.empty()) {
        close(up);
        return {pc::kDosPathNotFound, ENOENT};
      }
      directory = "/" + part + directory;
      fd = up;
    }
    full = (directory.empty() ? "/" : directory + "/") + given.filename().string();
    return {};
  }
};

// Standard output or error is already this file.
bool IsStandardStream(const struct stat& st) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream;
    if (::fstat(fd, &stream) == 0 && posix::SameInode(stream, st)) return true;
  }
  return false;
}

}  // namespace

pc::FileSystem& Files() {
  static PosixFileSystem files;
  return files;
}

pc::FileError OpenOutput(const std::string& path, std::unique_ptr<pc::NewFile>& out) {
  auto file = std::make_unique<PosixFile>();
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  const int missing = exists ? 0 : errno;
  // A file that must stay the one it is: written in place, as it always
  // was; and a name that cannot even be looked at gets the open's own
  // error. A name yet to be made, a link to nowhere included, is made as a
  // new file beside the name the link points at, so that a run cut short
  // leaves nothing there.
  pc::FileError error;
  if (exists ? !S_ISREG(st.st_mode) || IsStandardStream(st) : missing != ENOENT) {
    error = file->OpenInPlace(path);
  } else {
    bool followed = true;
    const std::string target = posix::Followed(path, followed);
    if (!followed) error = Failed(errno);
    // An existing file is replaced only where opening it for writing would
    // have been allowed.
    if (error.Ok() && exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) error = Failed(errno);
    file->old().exists = exists;
    if (exists) file->old().st = st;
    if (error.Ok()) error = file->OpenDirectoryOf(target);
    if (error.Ok() && exists) error = ReadAcl(file->directory(), file->name(), target, file->old().acl);
    if (error.Ok()) error = file->CreateTemporary();
    if (error.Ok() && exists) error = file->CheckProtection();
  }
  if (!error.Ok()) return error;
  out = std::move(file);
  return {};
}

std::string Reason(int system) { return std::strerror(system); }

int DosErrorOf(int system) {
  switch (system) {
    case 0:
      return pc::kDosOk;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
    case EBUSY:
      return pc::kDosAccessDenied;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return pc::kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return pc::kDosTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return pc::kDosDiskFull;
    case EROFS:
      return pc::kDosWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    // A file system that keeps saying "try again" is a drive that is not
    // ready.
    case EAGAIN:
      return pc::kDosDriveNotReady;
    default:
      return pc::kDosGeneralFailure;
  }
}

void RemoveNewFilesNow() {
  int saved = errno;
  for (Pending& p : PendingFiles)
    if (p.used) ::unlinkat(p.directory, p.temporary, 0);
  errno = saved;
}

}  // namespace platform
