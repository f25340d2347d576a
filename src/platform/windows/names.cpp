// Which file a name is, and reading a file whole, on Windows.
#include <array>
#include <cwctype>

#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace platform {

// The flags build on each other: `disk` needs `opened`, and `known` needs `disk` and a successful
// query. An id that stays unknown equals nothing, not even itself. The handle stays open for the
// caller.
win32::FileId win32::IdOf(HANDLE handle) {
  FileId id;
  id.opened = handle != nullptr && handle != INVALID_HANDLE_VALUE;
  id.disk = id.opened && ::GetFileType(handle) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info;
  if (id.disk && ::GetFileInformationByHandle(handle, &info)) {
    id.known = true;
    id.volume = info.dwVolumeSerialNumber;
    id.high = info.nFileIndexHigh;
    id.low = info.nFileIndexLow;
  }
  return id;
}

win32::FileId win32::IdOfName(const std::wstring& name) {
  // Asking for no access rights lets this open succeed even while another program holds the file
  // unshared; backup semantics lets a directory open too.
  HANDLE handle = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  FileId id = IdOf(handle);
  ::CloseHandle(handle);
  return id;
}

namespace {

struct Identity {
  win32::FileId id;
  std::wstring where;  // its full name, in upper case: Windows' names ignore case
};

Identity IdentityOf(const FileName& file) {
  Identity identity;
  if (file.path.empty()) {
    identity.id = win32::IdOf(::GetStdHandle(STD_INPUT_HANDLE));
  } else if (win32::FullNameOf(file.path, identity.where) == ERROR_SUCCESS) {
    // With `replaced` set, a symbolic link is identified as itself; otherwise it is followed to
    // its target.
    const DWORD flags = file.replaced ? FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT
                                      : FILE_FLAG_BACKUP_SEMANTICS;
    HANDLE handle = ::CreateFileW(identity.where.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      identity.id = win32::IdOf(handle);
      ::CloseHandle(handle);
    }
    // A name that does not open, such as a file not yet made, still keeps its full name here for
    // SameFile to compare.
    for (wchar_t& c : identity.where) c = static_cast<wchar_t>(std::towupper(c));
  }
  // A device (NUL, CON) is no file; what is read whole before anything is
  // written (a pipe, the console) cannot be harmed.
  if (identity.id.opened && !identity.id.disk) identity = {};
  // This drops the name along with the id, so such a file matches nothing.
  if (file.onlyRegular && !identity.id.known) identity = {};
  return identity;
}

}  // namespace

// Ids come first because they see through hard links and different spellings; names settle it when
// an id is missing. Empty names never match, so two identities cleared for NUL are not the same
// file.
bool SameFile(const FileName& first, const FileName& second) {
  const Identity a = IdentityOf(first), b = IdentityOf(second);
  if (a.id == b.id) return true;
  return !a.where.empty() && a.where == b.where;
}

// An empty path reads standard input. After kFailed or kTooLong, `text` may hold the pieces read
// so far.
Reading ReadWhole(const std::string& path, std::size_t most, std::string& text) {
  text.clear();
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!path.empty()) {
    const std::wstring name = win32::Utf16Of(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    // CreateFileW below would refuse a directory with a plain access error, so it is told apart
    // first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return {Reading::kDirectory, ERROR_DIRECTORY};
    input = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (input == INVALID_HANDLE_VALUE) return {Reading::kFailed, static_cast<int>(::GetLastError())};
  }
  struct Closer {
    HANDLE handle;
    bool own;
    ~Closer() {
      // Standard input belongs to the process and stays open.
      if (own) ::CloseHandle(handle);
    }
  } closer{input, !path.empty()};
  std::array<char, 64 * 1024> piece;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(input, piece.data(), static_cast<DWORD>(piece.size()), &n, nullptr)) {
      const DWORD error = ::GetLastError();
      // A pipe whose writer has gone has ended.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
      return {Reading::kFailed, static_cast<int>(error)};
    }
    if (n == 0) break;
    // Checked before appending, so `text` never outgrows `most`. With `most` at 100000, pieces of
    // 65536 and 34464 bytes fit exactly; one more byte is too long.
    if (text.size() + n > most) return {Reading::kTooLong, 0};
    text.append(piece.data(), n);
  }
  return {};
}

}  // namespace platform
