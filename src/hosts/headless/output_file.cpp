#include "hosts/headless/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "hosts/messages/printable.h"

namespace headless {

namespace {

// Bytes collect up to this much before they go out in one write.
constexpr std::size_t kBufferBytes = 64 * 1024;

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Standard output or error is already this file.
bool IsStandardStream(const struct stat& st) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream;
    if (::fstat(fd, &stream) == 0 && SameInode(stream, st)) return true;
  }
  return false;
}

// `path` with a link in its last part followed to the file it names, as
// opening it would; `path` itself when it is no link.
std::string Followed(const std::string& path, bool& ok) {
  ok = true;
  struct stat link;
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    ok = false;
    return path;
  }
  std::string followed = real;
  std::free(real);
  return followed;
}

}  // namespace

void ReportOutputFailure(std::string_view what, const std::string& path, int error) {
  std::cerr << "vorna-apply: cannot write the " << what << " " << hosts::Printable(path);
  if (error != 0) std::cerr << ": " << std::strerror(error);
  std::cerr << "\n";
}

OutputFile::OutputFile(std::string what, std::string path) : what_(std::move(what)), path_(std::move(path)) {}

OutputFile::~OutputFile() {
  if (inPlace_ >= 0) ::close(inPlace_);
  pc::DropNewFile(file_);
}

bool OutputFile::Open() {
  struct stat st;
  const bool exists = ::stat(path_.c_str(), &st) == 0;
  const int missing = exists ? 0 : errno;
  struct stat link;
  const bool dangling = !exists && ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  // Nothing to rename over, or a file that must stay the one it is: written
  // in place, as it always was. So is a link to nowhere, which makes its
  // file where it points; and a name that cannot even be looked at gets the
  // open's own error.
  if (exists ? !S_ISREG(st.st_mode) || IsStandardStream(st) : missing != ENOENT || dangling) {
    do {
      inPlace_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    } while (inPlace_ < 0 && errno == EINTR);
    if (inPlace_ < 0) {
      Fail(errno);
      return Close();
    }
    return true;
  }
  bool followed = true;
  const std::string target = Followed(path_, followed);
  int error = followed ? 0 : errno;
  // An existing file is replaced only where opening it for writing would
  // have been allowed.
  if (error == 0 && exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) error = errno;
  old_.exists = exists;
  if (exists) old_.st = st;
  if (error == 0) error = pc::OpenDirectoryOf(target, file_);
  if (error == 0) error = pc::CreateTemporary(file_);
  if (error != 0) {
    pc::DropNewFile(file_);
    Fail(error);
    return Close();
  }
  return true;
}

// The first failure is the one reported; its errno is taken at once, before
// later calls overwrite it.
void OutputFile::Fail(int error) {
  if (failed_) return;
  failed_ = true;
  error_ = error;
  buffer_.clear();
}

void OutputFile::Flush() {
  if (buffer_.empty()) return;
  std::size_t written = 0;
  const int fd = inPlace_ >= 0 ? inPlace_ : file_.fd;
  int error = pc::WriteFully(fd, buffer_.data(), buffer_.size(), written, nullptr);
  if (error == 0 && written < buffer_.size()) error = ENOSPC;
  buffer_.clear();
  if (error != 0) Fail(error);
}

void OutputFile::Write(std::string_view bytes) {
  if (failed_ || (inPlace_ < 0 && file_.fd < 0)) return;
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferBytes) Flush();
}

bool OutputFile::Close() {
  if (closed_) return !failed_;
  closed_ = true;
  if (!failed_) Flush();
  if (inPlace_ >= 0) {
    if (::close(inPlace_) != 0 && errno != EINTR) Fail(errno);
    inPlace_ = -1;
  } else if (file_.fd >= 0 && !failed_) {
    pc::GiveFinalMode(file_, old_);
    if (int error = pc::CommitNewFile(file_, nullptr)) Fail(error);
  }
  pc::DropNewFile(file_);
  if (failed_) ReportOutputFailure(what_, path_, error_);
  return !failed_;
}

namespace {

struct Identity {
  bool exists = false;  // and then its device and inode
  struct stat st {};
  bool placed = false;  // and then the directory it is (or would be) in, and its name there
  struct stat directory {};
  std::string name;
};

Identity IdentityOf(const NamedFile& file) {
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

bool Same(const Identity& a, const Identity& b) {
  if (IsNullDevice(a) || IsNullDevice(b)) return false;
  if (a.exists && b.exists && SameInode(a.st, b.st)) return true;
  return a.placed && b.placed && SameInode(a.directory, b.directory) && a.name == b.name;
}

}  // namespace

std::string SameFileProblem(const std::vector<NamedFile>& files) {
  std::vector<Identity> ids;
  for (const NamedFile& file : files) ids.push_back(IdentityOf(file));
  auto named = [](const NamedFile& file) {
    return file.what + (file.path.empty() ? " (standard input)" : " " + hosts::Printable(file.path));
  };
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::size_t j = i + 1; j < files.size(); ++j)
      if (Same(ids[i], ids[j])) return "the " + named(files[i]) + " and the " + named(files[j]) + " are the same file";
  return "";
}

}  // namespace headless
