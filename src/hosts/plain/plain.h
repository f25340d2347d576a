// The line mode: the program asked and answered as lines of text, for
// screen readers, braille displays, dumb terminals, an editor's shell buffer
// and pipes. The same program runs on the emulated PC, on its virtual clock
// alone; what it asks is told by its own routines (app/narration.h), and
// each line typed becomes the BIOS keys that answer it. No escape sequence
// is ever written, and the terminal's modes are never changed.
//
// The folder: plain.cpp is the host, its line reader and what it asks;
// answers.h checks a line typed as an answer and turns it into keys.
#pragma once

namespace plain {

// Runs the program with its questions and messages as UTF-8 lines on
// standard output, reading answers a line at a time from standard input (a
// terminal in its normal mode, a pipe or a file). Returns the exit status:
// the program's own (0, or the DOS error number of a failed save), 255 for
// Ctrl-C or input that ends while a question waits, 128 + the signal for
// SIGTERM and SIGHUP.
int RunPlain();

}  // namespace plain
