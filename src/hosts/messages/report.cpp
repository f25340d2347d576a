#include "hosts/messages/report.h"

#include <string>

#include "hosts/messages/printable.h"
#include "platform/platform.h"

namespace hosts {

void Report(std::string_view text, bool onNewLine) {
  // Straight to standard error, past any buffer: a message comes out whole,
  // in the order things happened, also from a process about to end.
  platform::WriteError((onNewLine ? "\n" : "") + ("vorna-apply: " + Shown(text)) + "\n");
}

}  // namespace hosts
