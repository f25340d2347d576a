// How the window says that it cannot open, wherever that is found out: the
// loader that finds no module, or either system's window that gets no
// display or no window from it.
#pragma once

#include <string>

#include "hosts/messages/printable.h"
#include "hosts/messages/report.h"

namespace window {

// Says why no window could be opened, in one line on standard error, and
// returns the program's status for it, 1. `problem` may quote the
// environment or a system's own message: nothing of it reaches the
// terminal raw.
inline int Refuse(const std::string& problem) {
  hosts::Report("cannot open a window: " + hosts::Printable(problem));
  return 1;
}

}  // namespace window
