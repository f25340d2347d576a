// The window host as a module of its own, loaded only when a window is asked
// for: the terminal program, which most runs are, then starts and sits
// without SDL2, X11 and the libraries they bring (dozens, and megabytes of
// memory). This side is the program's; it needs only the C library's
// dynamic loader.
#pragma once

#include "hosts/window/options.h"

namespace window {

// The module's one entry point, as the loader looks it up: it runs
// RunWindow (window.h) with the options and returns its status.
inline constexpr const char* kModuleEntry = "vorna_run_window";
using ModuleEntry = int (*)(const WindowOptions* options);

// Loads the module and runs the window in it (see RunWindow for the
// status). The module is looked for beside the program (a build tree) and
// then where it is installed, relative to the program (../lib/vorna-apply
// beside bin/); the first that exists is loaded. When none can be loaded,
// says so in one line on standard error and returns 1.
int RunWindowModule(const WindowOptions& options);

}  // namespace window
