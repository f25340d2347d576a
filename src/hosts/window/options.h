// What a window run is asked for on the command line.
#pragma once

namespace window {

struct WindowOptions {
  // Square pixels (720 x 400 as it is) rather than the 4:3 of a monitor.
  bool square = false;
};

}  // namespace window
