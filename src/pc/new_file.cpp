#include "pc/new_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace pc {

namespace {

// The new files being written, where a signal handler can find them: plain
// memory, an entry filled in before it is marked used.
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

void Forget(NewFile& file) {
  if (file.slot < 0) return;
  PendingFiles[static_cast<std::size_t>(file.slot)].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file.slot = -1;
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

using Clock = std::chrono::steady_clock;

// One try of a write or sync failed with `error`: false when it is not worth
// another (a real error, stalled too long, or given up by `keepWaiting`,
// which makes the error EINTR). The first retry after
// progress comes at once; later ones wait, longer each time up to 50 ms, so
// that a file system that keeps saying "try again" costs no processor time.
class Retries {
 public:
  explicit Retries(int fd) : fd_(fd) {}
  void Progress() {
    tries_ = 0;
    since_ = Clock::now();
  }
  bool Again(int& error, KeepWaiting keepWaiting) {
    if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK) return false;
    if (Clock::now() - since_ >= std::chrono::milliseconds(kStalledMillis)) return false;
    if (tries_++ == 0) return true;
    int delay = tries_ < 7 ? 1 << (tries_ - 1) : 50;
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
    if (!keepWaiting || keepWaiting()) return true;
    error = EINTR;
    return false;
  }

 private:
  int fd_;
  int tries_ = 0;
  bool checked_ = false, regular_ = true;
  Clock::time_point since_ = Clock::now();
};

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

}  // namespace

int OpenDirectoryOf(const std::string& path, NewFile& file) {
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  file.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (file.name.empty() || file.name == "." || file.name == "..") return EISDIR;
  file.directory = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return file.directory < 0 ? errno : 0;
}

int CreateTemporary(NewFile& file) {
  // A long name leaves room for the dot and the unique part.
  constexpr std::size_t kLongest = 255 - 8;
  std::string temporary = "." + file.name.substr(0, kLongest) + ".XXXXXX";
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    FillUnique(temporary);
    do {
      fd = ::openat(file.directory, temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return errno;
  file.fd = fd;
  file.temporary = std::move(temporary);
  file.slot = Remember(file.directory, file.temporary);
  return 0;
}

int WriteFully(int fd, const void* bytes, std::size_t size, std::size_t& written, KeepWaiting keepWaiting) {
  written = 0;
  Retries retries(fd);
  while (written < size) {
    ssize_t n = ::write(fd, static_cast<const char*>(bytes) + written, size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      retries.Progress();
      continue;
    }
    if (n == 0) return 0;  // stores nothing and says nothing: the caller sees the short count
    int error = errno;
    if (!retries.Again(error, keepWaiting)) return error;
  }
  return 0;
}

int SyncFully(int fd, KeepWaiting keepWaiting) {
  Retries retries(fd);
  while (::fsync(fd) != 0) {
    int error = errno;
    if (!retries.Again(error, keepWaiting)) return error;
  }
  return 0;
}

void GiveFinalMode(const NewFile& file, const OldFile& old) {
  if (!old.exists) {
    ::fchmod(file.fd, 0666 & ~Umask());
    return;
  }
  mode_t mode = old.st.st_mode & 0777;
  struct stat now;
  if (::fstat(file.fd, &now) != 0) return;  // stays 0600
  uid_t owner = ::geteuid() == 0 && old.st.st_uid != now.st_uid ? old.st.st_uid : static_cast<uid_t>(-1);
  gid_t group = old.st.st_gid != now.st_gid ? old.st.st_gid : static_cast<gid_t>(-1);
  if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) && ::fchown(file.fd, owner, group) != 0) {
    // Another group than the old file's must not get what that one had.
    if (group != static_cast<gid_t>(-1)) mode &= ~static_cast<mode_t>(070);
  }
  ::fchmod(file.fd, mode);
}

int CommitNewFile(NewFile& file, KeepWaiting keepWaiting) {
  struct Release {
    NewFile& file;
    ~Release() { DropNewFile(file); }
  } release{file};
  // The data reaches the disk before the name moves to it, so that after a
  // crash the name holds the old file or the new one, whole.
  int error = SyncFully(file.fd, keepWaiting);
  // Linux releases the descriptor even when close reports EINTR; closing it
  // again could hit a descriptor opened since, so EINTR counts as done.
  if (::close(file.fd) < 0 && errno != EINTR && error == 0) error = errno;
  file.fd = -1;
  if (error != 0) return error;
  if (::renameat(file.directory, file.temporary.c_str(), file.directory, file.name.c_str()) != 0) return errno;
  Forget(file);
  file.temporary.clear();
  // Makes the rename itself last. The new file is in place whatever this
  // says, so it can no longer fail the save.
  int directory = ::openat(file.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    SyncFully(directory, nullptr);
    ::close(directory);
  }
  return 0;
}

void DropNewFile(NewFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  // Removed before it is forgotten: a signal in between removes nothing
  // that is still there.
  if (!file.temporary.empty()) ::unlinkat(file.directory, file.temporary.c_str(), 0);
  Forget(file);
  if (file.directory >= 0) ::close(file.directory);
  file.fd = file.directory = -1;
  file.name.clear();
  file.temporary.clear();
}

void RemoveNewFilesNow() {
  int saved = errno;
  for (Pending& p : PendingFiles)
    if (p.used) ::unlinkat(p.directory, p.temporary, 0);
  errno = saved;
}

}  // namespace pc
