// Prints what a console program may change of its console, in one line:
// for tests that see the console given back as it was.
#include <windows.h>

#include <cstdio>

int main() {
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
  std::printf("console input=%lx output=%lx cp=%u/%u cursor=%lu,%d attributes=%x colours=", inputMode, outputMode,
              ::GetConsoleCP(), ::GetConsoleOutputCP(), cursor.dwSize, cursor.bVisible, info.wAttributes);
  for (COLORREF c : info.ColorTable) std::printf("%06lx,", c);
  std::printf(" title=%ls\n", title);
  return 0;
}
