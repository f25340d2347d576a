// Signals a host takes over for a run. A forwarded signal's handler only
// writes the signal's number into a pipe, which the host watches with its
// other input: the signal is then acted on where the host is ready for it,
// and a wait for input wakes at once. A signal ignored when the program
// started (as nohup leaves SIGHUP) stays ignored.
#pragma once

#include <span>

namespace hosts {

// The signals that end a run through the program's own end, as a hang-up
// does: SIGTERM and SIGHUP. On Windows the console's closing, the user's
// logging off and the system's shutting down come as SIGHUP's number (1).
std::span<const int> EndingSignals();

// Opens the pipe, both ends non-blocking and closed on exec; false when it
// cannot be made.
bool OpenSignalPipe();
// The end to watch and read the signal numbers from (one byte each); -1
// while no pipe is open.
int SignalPipeReadEnd();
// Closes the pipe.
void CloseSignalPipe();

// The handler that forwards a signal into the pipe. Async-signal-safe.
void ForwardSignal(int sig);

// Sets `handler` for `sig`, unless `sig` is ignored now; remembers the old
// action for RestoreSignals.
void TakeSignal(int sig, void (*handler)(int));
// Sets `handler` for `sig` again, without remembering anything (after the
// host has raised the signal with its default action itself).
void InstallHandler(int sig, void (*handler)(int));
// Every signal taken goes back to the action it had before.
void RestoreSignals();

}  // namespace hosts
