// The window host: the program in a window of its own, drawn as a VGA
// monitor shows text mode, at the emulated PC's own pace.
//
// The folder: window.cpp is the host, a display for the real-time driver
// (hosts/realtime) on SDL2, and the wait for a key or a close after the
// end; picture_window.h is what both systems' windows share (the
// driver's display that makes the picture of each frame and hands on what
// changed in it, and the run); drawing.h brings the VGA picture to the window (layout.h sizes it,
// scaling.h scales it on the processor); window_keys.h turns SDL's keys
// and text into BIOS keys; ended_line.h draws where the form went;
// refusal.h says why no window opens (here, on Windows and in the loader); and
// x11_errors.h takes Xlib's reports of a display that went away.
#pragma once

#include <string>

#include "hosts/window/options.h"

namespace window {

inline constexpr const char* kTitle = "Vorna Apply Generator";
// The title once the program has ended and the window waits to be closed.
inline constexpr const char* kEndedTitle = "Vorna Apply Generator (ended - press a key to close)";

// The ended title after a run that saved a form: kEndedTitle, then
// `savedLine` (hosts::SavedLine's "VORNA.APP saved in DIR"); kEndedTitle
// alone when nothing was saved (`savedLine` empty).
std::string EndedTitle(const std::string& savedLine);

// Runs the program in a window and returns the exit status: the program's,
// once the window is closed after its end (also when the display goes away
// then); 255 when the window is closed, or its display goes away, while
// the program runs. When no window can be opened, says why in one line on
// standard error and returns 1.
int RunWindow(const WindowOptions& options);

}  // namespace window
