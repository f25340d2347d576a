// Files that take their name only when they are whole, on the Win32 API.
// The bytes go to a new file of a unique name beside the final one
// (".NAME.XXXXXX", opened for this process alone while it is written, so
// that nobody reads half an application), which is flushed to the disk and
// then put in place: over an old file by ReplaceFileW, which gives the new
// one the old one's attributes and security (its ACL, never wider than it
// was), over a free name or a link by MoveFileExW with write-through. Until
// then, and for ever if anything fails, the name keeps its old file. Every
// name goes through the wide API, whatever the ANSI code page.
#include "platform/windows/win32.h"
// (bcrypt.h needs windows.h first.)
#include <bcrypt.h>

#include <array>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <new>

#include "platform/platform.h"
#include "platform/unique_name.h"

namespace platform {

using win32::FullNameOf;
using win32::Utf16Of;
using win32::Utf8Of;

namespace {

// ---- The new files being written, where the console's control handler
// (which runs on a thread of its own) can find them: an entry is filled in
// before it is marked used.

struct Pending {
  std::atomic<bool> used;
  wchar_t temporary[1024];
};
constexpr int kPendingFiles = 32;
std::array<Pending, kPendingFiles> PendingFiles{};

int Remember(const std::wstring& temporary) {
  if (temporary.size() >= std::size(PendingFiles[0].temporary)) return -1;
  for (int i = 0; i < kPendingFiles; ++i) {
    Pending& p = PendingFiles[static_cast<std::size_t>(i)];
    if (p.used.load()) continue;
    std::wmemcpy(p.temporary, temporary.c_str(), temporary.size() + 1);
    p.used.store(true);
    return i;
  }
  return -1;
}

void Forget(int& slot) {
  if (slot < 0) return;
  PendingFiles[static_cast<std::size_t>(slot)].used.store(false);
  slot = -1;
}

pc::FileError Failed(DWORD error) { return {DosErrorOf(static_cast<int>(error)), static_cast<int>(error)}; }
pc::FileError LastError() { return Failed(::GetLastError()); }

// A call that was held up (a stalled network share) lets the host take the
// keys and signals that came meanwhile; a "no" gives the save up.
bool HeardAfter(ULONGLONG started, pc::KeepWaiting keepWaiting) {
  return !keepWaiting || ::GetTickCount64() - started <= pc::kLongestWaitMillis || keepWaiting();
}
constexpr pc::FileError kGivenUp{pc::kDosBreak, 0};

// The system's randomness for a new file's name.
std::optional<NameRandom> RandomForName() {
  NameRandom random{};
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return std::nullopt;
  return random;
}

// Where the last part of a full name starts.
std::size_t LastPart(const std::wstring& name) {
  std::size_t slash = name.find_last_of(L"\\/");
  return slash == std::wstring::npos ? 0 : slash + 1;
}

// Whether `name` opens a disk file this user may write, without reading or
// writing it: ERROR_ACCESS_DENIED for a device (CON, NUL, a serial port) or
// a pipe, as DOS refuses what it cannot write as a file.
DWORD ProbeForWriting(const std::wstring& name) {
  HANDLE probe = ::CreateFileW(name.c_str(), FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return ::GetLastError();
  const DWORD type = ::GetFileType(probe);
  ::CloseHandle(probe);
  return type == FILE_TYPE_DISK ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// What the name holds now.
struct OldFile {
  bool exists = false;
  bool link = false;  // a symbolic link or junction: replaced, never written through
  DWORD attributes = 0;
};

// Whether `name` may be replaced, and what it holds: DOS refuses to create
// over a read-only file, a directory or a device, whoever asks, and a file
// this user may not write is refused as opening it for writing would be. A
// name that is free (or goes away while it is looked at) is fine.
pc::FileError CheckReplaceable(const std::wstring& name, OldFile& old) {
  old = {};
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return {};
    // A device has no attributes to give; it is refused as one.
    return Failed(ProbeForWriting(name) == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : error);
  }
  old.attributes = data.dwFileAttributes;
  if (old.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    old.exists = old.link = true;
    return {};
  }
  if (old.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY))
    return Failed(ERROR_ACCESS_DENIED);
  const DWORD error = ProbeForWriting(name);
  if (error == ERROR_FILE_NOT_FOUND) return {};
  if (error != ERROR_SUCCESS) return Failed(error);
  old.exists = true;
  return {};
}

// A file beside its name, or one written in place.
class WindowsFile : public pc::NewFile {
 public:
  ~WindowsFile() override { Drop(); }

  pc::FileError Write(std::span<const std::uint8_t> bytes, std::size_t& written,
                      pc::KeepWaiting keepWaiting) override {
    written = 0;
    if (handle_ == INVALID_HANDLE_VALUE) return Failed(ERROR_INVALID_HANDLE);
    // Win32 writes to a file all at once or fails; there is no "try again",
    // but a write may be held up.
    while (written < bytes.size()) {
      const std::size_t left = bytes.size() - written;
      const DWORD asked = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
      DWORD done = 0;
      const ULONGLONG started = ::GetTickCount64();
      const BOOL ok = ::WriteFile(handle_, bytes.data() + written, asked, &done, nullptr);
      written += done;
      if (!ok) return LastError();
      if (!HeardAfter(started, keepWaiting)) return kGivenUp;
      // Nothing stored and nothing said: a full disk.
      if (done == 0) return Failed(ERROR_DISK_FULL);
    }
    return {};
  }

  pc::FileError Finish(pc::KeepWaiting keepWaiting) override {
    if (handle_ == INVALID_HANDLE_VALUE) return Failed(ERROR_INVALID_HANDLE);
    if (inPlace_ || flushed_) return {};
    const ULONGLONG started = ::GetTickCount64();
    if (!::FlushFileBuffers(handle_)) return LastError();
    if (!HeardAfter(started, keepWaiting)) return kGivenUp;
    flushed_ = true;
    return {};
  }

  pc::FileError Commit(pc::KeepWaiting keepWaiting) override {
    if (handle_ == INVALID_HANDLE_VALUE) return Failed(ERROR_INVALID_HANDLE);
    if (inPlace_) {
      pc::FileError result = ::CloseHandle(handle_) ? pc::FileError{} : LastError();
      handle_ = INVALID_HANDLE_VALUE;
      return result;
    }
    // The name may have changed hands while the file was written: what it
    // holds now is what is replaced. An output file took it when it was
    // opened.
    if (recheck_) {
      pc::FileError error = CheckReplaceable(name_, old_);
      if (!error.Ok()) {
        Drop();
        return error;
      }
    }
    return PutInPlace(keepWaiting);
  }

  // Takes the full name of `path` as the name the file is to take.
  pc::FileError NameFrom(const std::string& path) {
    DWORD error = FullNameOf(path, name_);
    if (error != ERROR_SUCCESS) return Failed(error);
    if (LastPart(name_) == name_.size()) return Failed(ERROR_ACCESS_DENIED);  // a directory's name
    return {};
  }

  // Makes the new file beside the name: a file made here and now, never one
  // that somebody placed there first.
  pc::FileError CreateTemporary() {
    const std::size_t part = LastPart(name_);
    std::wstring temporary = name_.substr(0, part) + TemporaryPartOf<wchar_t>(std::wstring_view(name_).substr(part));
    // Names taken by others are tried again; this many of them in a row
    // means something else is wrong.
    constexpr int kAttempts = 100;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; handle_ == INVALID_HANDLE_VALUE && attempt < kAttempts; ++attempt) {
      FillUnique(temporary, RandomForName(), static_cast<unsigned>(::GetCurrentProcessId()));
      // Shared for deleting alone: nobody else reads or writes it, and the
      // control handler can still remove it while it is open.
      handle_ = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
      }
    }
    if (handle_ == INVALID_HANDLE_VALUE) return Failed(error);
    temporary_ = std::move(temporary);
    slot_ = Remember(temporary_);
    return {};
  }

  // Opens the name to be written where it is.
  pc::FileError OpenInPlace() {
    inPlace_ = true;
    handle_ = ::CreateFileW(name_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return LastError();
    // A disk file written in place starts empty, as a replaced one would.
    if (::GetFileType(handle_) == FILE_TYPE_DISK) ::SetEndOfFile(handle_);
    return {};
  }

  // DOS's files check their name again at the close; an output file keeps
  // what it found when it was opened.
  void CheckAtCommit() { recheck_ = true; }
  OldFile& old() { return old_; }
  const std::wstring& name() const { return name_; }

 private:
  // Flushes the file to the disk, closes it and puts it in place of its
  // name. On failure the new file is removed and the old one stays. The
  // file is released either way.
  pc::FileError PutInPlace(pc::KeepWaiting keepWaiting) {
    struct Release {
      WindowsFile& file;
      ~Release() { file.Drop(); }
    } release{*this};
    // The data reaches the disk before the name moves to it, so that after
    // a crash the name holds the old file or the new one, whole.
    pc::FileError error = Finish(keepWaiting);
    if (!::CloseHandle(handle_) && error.Ok()) error = LastError();
    handle_ = INVALID_HANDLE_VALUE;
    if (!error.Ok()) return error;
    // A key or a signal that came during the save gives it up before the
    // name moves.
    if (keepWaiting && !keepWaiting()) return kGivenUp;
    const wchar_t* name = name_.c_str();
    const wchar_t* temporary = temporary_.c_str();
    if (old_.exists && !old_.link) {
      // The old file's attributes and security go over to the new one; a
      // failure to carry them fails the save rather than leave the form open
      // to people who could not read the old one.
      if (::ReplaceFileW(name, temporary, nullptr, 0, nullptr, nullptr)) {
        KeepAttributes();
      } else if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
        // Gone since it was looked at: the name is free.
        if (!::MoveFileExW(temporary, name, MOVEFILE_WRITE_THROUGH)) return LastError();
      } else {
        return LastError();
      }
    } else {
      // A link is replaced, never written through; a free name is taken.
      const DWORD flags = MOVEFILE_WRITE_THROUGH | (old_.link ? MOVEFILE_REPLACE_EXISTING : 0);
      if (!::MoveFileExW(temporary, name, flags)) return LastError();
    }
    Forget(slot_);
    temporary_.clear();
    return {};
  }

  // Where the file system carried less than the old file's attributes
  // (wine's ReplaceFileW carries none), they are given here.
  void KeepAttributes() {
    constexpr DWORD kKept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD now = ::GetFileAttributesW(name_.c_str());
    if (now == INVALID_FILE_ATTRIBUTES || (now & kKept) == (old_.attributes & kKept)) return;
    ::SetFileAttributesW(name_.c_str(), (now & ~kKept & FILE_ATTRIBUTE_OFFLINE) | (old_.attributes & kKept));
  }

  // Closes the file, if open, and removes it: the name keeps its old file.
  void Drop() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    // Removed before it is forgotten: an ending process in between removes
    // nothing that is still there.
    if (!temporary_.empty()) ::DeleteFileW(temporary_.c_str());
    Forget(slot_);
    handle_ = INVALID_HANDLE_VALUE;
    temporary_.clear();
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::wstring name_;       // the full name it takes
  std::wstring temporary_;  // its own full name until then; empty once in place or removed
  int slot_ = -1;           // its entry in the list that an ending process removes
  bool inPlace_ = false;
  bool recheck_ = false;
  bool flushed_ = false;  // Finish has put it on the disk
  OldFile old_;  // what it replaces
};

class WindowsFileSystem : public pc::FileSystem {
 public:
  pc::FileError Create(const std::string& name, std::unique_ptr<pc::NewFile>& out) override {
    // Every allocation comes before anything is created, so that running
    // out of memory here leaves nothing behind.
    auto file = std::unique_ptr<WindowsFile>(new (std::nothrow) WindowsFile);
    if (!file) return Failed(ERROR_NOT_ENOUGH_MEMORY);
    file->CheckAtCommit();
    pc::FileError error = file->NameFrom(name);
    if (error.Ok()) error = CheckReplaceable(file->name(), file->old());
    if (error.Ok()) error = file->CreateTemporary();
    if (!error.Ok()) return error;  // the file drops what it had made
    out = std::move(file);
    return {};
  }

  pc::FileError FullName(const std::string& name, std::string& full) override {
    std::wstring wide;
    if (name.empty()) return {pc::kDosPathNotFound, ERROR_PATH_NOT_FOUND};
    if (DWORD error = FullNameOf(name, wide)) return {pc::kDosPathNotFound, static_cast<int>(error)};
    // The directory must be there, as DOS resolves only a path that exists.
    const std::wstring directory = wide.substr(0, LastPart(wide));
    const DWORD attributes = ::GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return {pc::kDosPathNotFound, ERROR_PATH_NOT_FOUND};
    full = Utf8Of(wide);
    return {};
  }
};

bool IsStandardStream(const win32::FileId& id) {
  for (DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = ::GetStdHandle(stream);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && win32::IdOf(handle) == id) return true;
  }
  return false;
}

}  // namespace

DWORD win32::FullNameOf(const std::string& path, std::wstring& full) {
  const std::wstring wide = Utf16Of(path);
  if (wide.empty()) return ERROR_PATH_NOT_FOUND;
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return ::GetLastError();
  full.assign(size, L'\0');
  size = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (size == 0) return ::GetLastError();
  full.resize(size);
  return ERROR_SUCCESS;
}

pc::FileSystem& Files() {
  static WindowsFileSystem files;
  return files;
}

pc::FileError OpenOutput(const std::string& path, std::unique_ptr<pc::NewFile>& out) {
  auto file = std::make_unique<WindowsFile>();
  pc::FileError error = file->NameFrom(path);
  if (!error.Ok()) return error;
  // A device, a pipe or a standard stream's file stays the one it is, and
  // is written in place.
  const win32::FileId id = win32::IdOfName(file->name());
  if (id.opened && (!id.disk || IsStandardStream(id))) {
    error = file->OpenInPlace();
  } else {
    error = CheckReplaceable(file->name(), file->old());
    if (error.Ok()) error = file->CreateTemporary();
  }
  if (!error.Ok()) return error;
  out = std::move(file);
  return {};
}

std::string Reason(int system) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(system), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = length ? std::wstring(text, length) : L"error " + std::to_wstring(system);
  if (text) ::LocalFree(text);
  // Windows ends its messages with a full stop and a line break.
  while (!reason.empty() && (std::iswspace(reason.back()) || reason.back() == L'.')) reason.pop_back();
  return Utf8Of(reason);
}

int DosErrorOf(int system) {
  switch (static_cast<DWORD>(system)) {
    case ERROR_SUCCESS:
      return pc::kDosOk;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
    case ERROR_PRIVILEGE_NOT_HELD:
      return pc::kDosAccessDenied;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return pc::kDosPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return pc::kDosTooManyOpenFiles;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64 does not name
    case ERROR_FILE_TOO_LARGE:
      return pc::kDosDiskFull;
    case ERROR_WRITE_PROTECT:
      return pc::kDosWriteProtected;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_DEVICE_NOT_CONNECTED:
      return pc::kDosDriveNotReady;
    default:
      return pc::kDosGeneralFailure;
  }
}

void RemoveNewFilesNow() {
  for (Pending& p : PendingFiles)
    if (p.used.load()) ::DeleteFileW(p.temporary);
}

}  // namespace platform
