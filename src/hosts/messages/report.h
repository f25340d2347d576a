// The program's one way of telling the person something on standard error:
// why it cannot run, why a run ended early, what it could not write. One
// line each, "vorna-apply: " and the text, written at once in one piece;
// whatever of the text came from outside is shown escaped (Shown), so that
// no message can act on the terminal or turn a name around. Messages on
// standard output (--help, the line mode's lines) are not messages of this
// kind.
//
// The folder (hosts/messages), what the hosts say in words: report.h, this
// writer; printable.h, text from outside made safe to show; saved_line.h,
// where the form went; spoken.h, the program's texts as the line mode and
// the page's text layer say them.
#pragma once

#include <string_view>

namespace hosts {

// Writes the line. With `onNewLine` it starts on a line of its own, after
// what the terminal echoed of a key ("^C").
void Report(std::string_view text, bool onNewLine = false);

}  // namespace hosts
