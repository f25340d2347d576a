// What a host does about the signals that end the process at once: the new
// files still being written (VORNA.APP's, a headless run's outputs) are
// removed first, so that nothing of a half-done save is left behind, and
// then the signal takes its own course. SIGKILL cannot be caught: after it a
// ".NAME.XXXXXX" file may stay, mode 0600, which nothing reads or reuses.
#pragma once

#include <csignal>
#include <initializer_list>
#include <span>

namespace hosts {

// Every signal whose default action ends the process and can be caught,
// of those this architecture has, but the real-time ones
// (SIGRTMIN ... SIGRTMAX), which are not constants.
std::span<const int> FatalSignals();

// Every signal whose action ends the process and is still the default, but
// those in `except` (which the host handles itself), gets a handler that
// removes the new files and then ends the process by the same signal. A
// signal ignored or handled already is left alone. The actions before
// come back with RestoreFatalSignals.
void RemoveNewFilesOnFatalSignals(std::initializer_list<int> except = {});
void RestoreFatalSignals();

}  // namespace hosts
