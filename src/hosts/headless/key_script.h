// Key scripts: the keys a headless run is given, as UTF-8 text. Each
// character is one key press of its code-page-437 code; line breaks are
// layout only; <Name> presses a named key, <Break> is Ctrl-Break, <lt> a
// literal "<", <xHH> the key of character code HH, and <@MS> holds back
// the keys after it until the virtual clock reaches MS milliseconds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/pc.h"

namespace headless {

struct ScriptStep {
  enum Kind { kKey, kBreak, kHold } kind;
  pc::Key key{};     // kKey
  pc::Nanos at = 0;  // kHold: the keys after it wait until then
};

struct KeyScript {
  std::vector<ScriptStep> steps;
  std::string error;  // empty when the script is good
};

KeyScript ParseKeyScript(std::string_view text);

}  // namespace headless
