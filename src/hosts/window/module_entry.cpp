// The window module's entry point (module.h): everything else in the module
// stays hidden, so that nothing of it takes the place of the program's own.
// The module holds its own copy of the layers below, which is set up here as
// main sets up the program's.
#include "hosts/window/module.h"
#include "hosts/window/window.h"
#include "pc/file_system.h"
#include "platform/platform.h"

extern "C" __attribute__((visibility("default"))) int vorna_run_window(const window::WindowOptions* options) {
  pc::UseFileSystem(&platform::Files());
  return window::RunWindow(*options);
}
