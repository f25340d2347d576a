// The signals of a run, in one shape for every host. A host names the
// signals it hears (Ctrl-C, a hang-up, a resize, ...): their handler only
// writes the signal's number into a pipe, which the host watches with its
// other input, so that a signal is acted on where the host is ready for it
// and a wait for input wakes at once. Every other signal whose default
// action ends the process ends it at once through one handler, which puts
// back what the host changed (its `restore`), removes the new files still
// being written (VORNA.APP's, a headless run's outputs; so that nothing of
// a half-done save is left behind) and then lets the signal take its own
// course. A host that must end the process from elsewhere (Xlib's handler
// for a display that went away, which must not return) ends it through
// ExitNow, the same way.
//
// On Windows the console's control events stand for the signals
// (windows/signals.cpp): Ctrl-C and Ctrl-Break are SIGINT; the console's
// closing, the user's logging off and the system's shutting down are
// SIGHUP's number (1). They come on a thread of their own, and a host waits
// for them on SignalEvent() with its console.
//
// One rule for what is taken: every such signal but one that was ignored
// when the run began (as nohup leaves SIGHUP), which stays ignored. A
// handler something else put there first (a sanitizer's SIGSEGV) gives way
// for the run: putting the terminal back and leaving no half-saved file
// come first. SIGKILL cannot be caught: after it a ".NAME.XXXXXX" file may
// stay, private to its user, which nothing reads or reuses.
#pragma once

#include <span>

namespace hosts {

// Every signal whose default action ends the process and can be caught, of
// those this system has, the real-time ones (SIGRTMIN ... SIGRTMAX) too.
std::span<const int> FatalSignals();

// The signals that end a run through the program's own end, as a hang-up
// does (SIGTERM and SIGHUP), with 128 + the signal as its status.
std::span<const int> EndingSignals();
bool Ending(int sig);
// Those and SIGINT (Ctrl-C, the PC's Ctrl-Break): what a host hears that
// takes Ctrl-C as the program's own.
std::span<const int> BreakAndEndingSignals();

// Only async-signal-safe calls: what the host puts back before the process
// ends at once (a terminal's modes and picture).
using Restore = void (*)();

// Takes the signals over for a run: `heard` are forwarded into the pipe;
// every other fatal signal ends the process (`restore` first, which may be
// null). False, with nothing taken, when the pipe cannot be made. Each run
// takes them once and releases them at its end.
bool TakeSignals(std::span<const int> heard, Restore restore = nullptr);

// For a host a person uses that has no window of its own (the console, the
// line mode in a console): the session's end (logging off, shutting down)
// is heard as the console's closing is, an ending signal. On Windows a
// process that loads user32 is told of it only through its windows, so a
// hidden one, on a thread of its own, hears it (once made, for the rest of
// the process). Nothing elsewhere, where it comes as SIGHUP or SIGTERM.
void HearSessionEnd();

// What the process puts back before it ends at once, from now on (the
// terminal's changes as the run goes).
void SetRestore(Restore restore);

// Every signal back to the action it had before TakeSignals; the pipe
// closed.
void ReleaseSignals();

// Whether `sig` is heard in this run (it was taken, not left ignored).
bool Hears(int sig);

// The descriptor to watch with the host's other input (readable when a
// heard signal came); -1 while no run has taken the signals, and on
// Windows, where a host waits on SignalEvent() (an event handle, set when a
// heard signal came; null elsewhere).
int SignalPipe();
void* SignalEvent();

// The next heard signal that came, in order; 0 when none did. Never
// blocks, and costs no system call while none came.
int NextSignal();

// A heard signal's default action, now (a stop for Ctrl-Z); it is heard
// again afterwards. Nothing on Windows, which has no such signal.
void RaiseDefault(int sig);

// What a process that ends at once does first: the new files still being
// written are removed, then what the host changed is put back (its
// Restore). Only async-signal-safe calls.
void PutBackNow();

// Ends the process at once with `status`, as a fatal signal does: PutBackNow,
// then _Exit. Standard output and error are not flushed.
[[noreturn]] void ExitNow(int status);

}  // namespace hosts
