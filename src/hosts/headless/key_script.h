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

// A leading UTF-8 byte-order mark is skipped.
KeyScript ParseKeyScript(std::string_view text);

// The most a key script may hold: 1 MiB. A script is read in pieces and
// refused as soon as it passes this, so that a huge or endless one
// (/dev/zero) costs bounded memory.
inline constexpr std::size_t kMaxKeyScriptBytes = 1 << 20;

// Reads and parses the key script in `file`, or standard input when `file`
// is empty. A file that cannot be read, is a directory or is too long gives
// an error naming it.
KeyScript ReadKeyScript(const std::string& file);


}  // namespace headless
