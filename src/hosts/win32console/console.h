// The Windows console host: the program in the console it was started from
// (Command Prompt, PowerShell, Windows Terminal, or the console Windows
// opens for it when it is double-clicked). The picture goes out through the
// console's own cell calls with its colour table loaded from the DAC
// (picture.h), only what changed; keys come from ReadConsoleInputW
// (hosts/win32keys/keys.h); Ctrl-Break and the console's closing come through
// SetConsoleCtrlHandler. The console's
// modes, code pages, cursor, colours and title are given back at every end.
// A console the program has to itself (double-clicked from Explorer) is set
// to 80 x 25, as the DOS original had it, and it stays open on the last
// screen until a key is pressed, as a window would.
#pragma once

namespace win32console {

// Runs the program in this process's console. Returns the exit status: the
// program's own, 255 for Ctrl-C or Ctrl-Break, 129 when the console is
// closed or the user logs off; 1, after saying why, without a console.
int RunConsole();

}  // namespace win32console
