/*
 * Replaces main's arguments with UTF-8 copies held in static storage.
 */
#include "hosts/signals/process.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/windows/win32.h"

namespace hosts {

void PrepareProcess(int& argc, char**& argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // On failure argc and argv stay as they were.
  if (!wide) return;
  // Kept for the life of the process, as argv is.
  static std::vector<std::string> arguments;
  static std::vector<char*> pointers;
  for (int i = 0; i < count; ++i) arguments.push_back(platform::win32::Utf8Of(wide[i]));
  ::LocalFree(wide);
  // Taken only once every string is in place: a growing vector moves its strings, and short ones
  // hold their characters inside themselves.
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

}  // namespace hosts
