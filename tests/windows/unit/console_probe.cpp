// Runs a console program in this console and writes, to the file named
// first, what a console program may change of its console before and after
// it, and its exit status: for tests that see the console given back as it
// was. Ctrl-C is the program's: this process takes it and goes on.
//
//   vorna_console_probe OUT.txt PROGRAM [ARGUMENTS...]
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

BOOL WINAPI KeepGoing(DWORD) { return TRUE; }

void Describe(std::FILE* out, const char* when) {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE), output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD inputMode = 0, outputMode = 0;
  ::GetConsoleMode(input, &inputMode);
  ::GetConsoleMode(output, &outputMode);
  CONSOLE_CURSOR_INFO cursor{};
  ::GetConsoleCursorInfo(output, &cursor);
  CONSOLE_SCREEN_BUFFER_INFOEX info{};
  info.cbSize = sizeof info;
  ::GetConsoleScreenBufferInfoEx(output, &info);
  wchar_t title[256] = L"";
  ::GetConsoleTitleW(title, 256);
  std::fprintf(out, "%s: input=%lx output=%lx cp=%u/%u cursor=%lu,%d attributes=%x colours=", when, inputMode,
               outputMode, ::GetConsoleCP(), ::GetConsoleOutputCP(), cursor.dwSize, cursor.bVisible, info.wAttributes);
  for (COLORREF c : info.ColorTable) std::fprintf(out, "%06lx,", c);
  std::fprintf(out, " title=%ls\n", title);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  std::FILE* out = ::_wfopen(argv[1], L"w");
  if (!out) return 2;
  ::SetConsoleCtrlHandler(KeepGoing, TRUE);
  std::wstring command;
  for (int i = 2; i < argc; ++i) command += (i > 2 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  Describe(out, "before");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  DWORD status = 9999;
  if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  std::fprintf(out, "status: %lu\n", status);
  Describe(out, "after");
  std::fclose(out);
  return 0;
}
