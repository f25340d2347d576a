// What the Windows platform's files share among themselves (not part of the
// platform's interface: platform/platform.h is).
// - files.cpp: the DOS calls' file system and the hosts' output files: new
//   files beside their names, put in place by ReplaceFileW or MoveFileExW,
//   the list of new files an ending process removes, Win32 errors as DOS
//   error numbers.
// - names.cpp: which file a name is, and reading a file whole.
// - utf16.cpp: the program's UTF-8 as Windows' UTF-16, and back.
// The program's text is UTF-8 throughout; every Win32 call it makes takes
// UTF-16 (the wide API), so that a name outside the ANSI code page reaches
// the file system as it was typed. The hosts use these too.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

// Bytes that are not UTF-8 become U+FFFD, as they would on screen.
std::wstring Utf16Of(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string Utf8Of(std::wstring_view utf16);

// The full name of `path` (UTF-8, relative to the current directory or
// not), as the file calls take it; ERROR_SUCCESS or the Win32 error.
DWORD FullNameOf(const std::string& path, std::wstring& full);

// A file's identity: whether the name opened, whether it is a disk file,
// and its volume and index there when those could be had.
struct FileId {
  bool opened = false, disk = false, known = false;
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileId& other) const {
    return known && other.known && volume == other.volume && high == other.high && low == other.low;
  }
};
FileId IdOf(HANDLE handle);
// What the name `name` opens now, without reading or writing it.
FileId IdOfName(const std::wstring& name);

}  // namespace platform::win32
