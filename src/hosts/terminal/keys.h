// The terminal's keyboard: bytes as a terminal sends them (UTF-8 text,
// control codes, escape sequences) turned into BIOS keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/pc.h"

namespace terminal {

struct KeyEvent {
  enum Kind {
    kKey,         // a key for the BIOS queue
    kBreak,       // Ctrl-C: Ctrl-Break
    kModeReport,  // the terminal's answer to a DEC private mode query
    kColourReport,       // the answer to an OSC 4 colour query
    kDeviceAttributes,   // the answer to a primary device attributes query
  } kind = kKey;
  pc::Key key{};
  int mode = 0, value = 0;  // kModeReport; kColourReport: mode is the colour
  std::string text{};       // kColourReport: the colour as the terminal gave it
  bool operator==(const KeyEvent&) const = default;
};

// A lone Escape is told from the start of a sequence by this much silence.
inline constexpr int kEscapeWaitMillis = 50;

// Bytes that may still grow into a longer sequence wait here.
struct KeyDecoder {
  std::string pending;
  bool skipping = false;  // inside a sequence too long to keep
};

// Decodes `bytes` after what was pending, appending what they complete to
// `out`. A sequence cut short by the end of `bytes` stays pending.
void DecodeKeys(KeyDecoder& decoder, std::string_view bytes, std::vector<KeyEvent>& out);
// True while bytes wait for the rest of their sequence.
bool KeysPending(const KeyDecoder& decoder);
// No more bytes came in time: a lone Escape is the Escape key, and the rest
// of an unfinished sequence is dropped.
void ExpireKeys(KeyDecoder& decoder, std::vector<KeyEvent>& out);

}  // namespace terminal
