/*
 * Converts text between UTF-8 and UTF-16, calling Windows once to measure and again to fill a
 * string of that size.
 */
#include "platform/windows/win32.h"

#include <windows.h>

namespace platform::win32 {

std::wstring Utf16Of(std::string_view utf8) {
  // Windows treats a length of zero as an error.
  if (utf8.empty()) return {};
  const int length = static_cast<int>(utf8.size());
  int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), size);
  return out;
}

std::string Utf8Of(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int length = static_cast<int>(utf16.size());
  // For UTF-8 the last two arguments must be null. A lone euro sign, one unit, measures 3 bytes.
  int size = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace platform::win32
