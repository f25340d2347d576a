// The terminal's keyboard: bytes as a terminal sends them (UTF-8 text,
// control codes, escape sequences) turned into BIOS keys.
#pragma once

#include <cstddef>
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
    kSuspend,     // Ctrl-Z: the terminal is to be handed back for a while
    kModeReport,  // the terminal's answer to a DEC private mode query
    kColourReport,       // the answer to an OSC 4 colour query
    kDynamicColour,      // the answer to an OSC 10 (foreground) or 12 (cursor) query
    kVersion,            // the answer to an XTVERSION query: the terminal's name and version
    kDeviceAttributes,   // the answer to a primary device attributes query
    kCursorStyle,        // the answer to a DECRQSS query of the cursor's shape
    kPasteStart,         // a bracketed paste begins: its text's keys follow
    kPasteEnd,           // and ends
  } kind = kKey;
  pc::Key key{};
  // kModeReport: the mode and its state; kColourReport: mode is the colour;
  // kDynamicColour: mode is 10 or 12; kCursorStyle: value is the DECSCUSR
  // number, -1 when the terminal has none.
  int mode = 0, value = 0;
  // kColourReport, kDynamicColour: the colour as the terminal gave it;
  // kVersion: the version as it gave it.
  std::string text{};
  bool operator==(const KeyEvent&) const = default;
};

// A lone Escape is told from the start of a sequence by this much silence.
inline constexpr int kEscapeWaitMillis = 50;
// A bracketed paste whose end marker has not come in this long is over: a
// terminal sends a paste in one go, and the keys after it must work again.
inline constexpr int kPasteWaitMillis = 1000;

// Of a paste, only the first characters count, more than any answer holds:
// a larger paste costs no more than this, and the keys typed after it
// still find room (the terminal's decoder keeps this many).
inline constexpr std::size_t kMostPasted = 128;

// Bytes that may still grow into a longer sequence wait here.
struct KeyDecoder {
  std::string pending;
  bool skipping = false;  // inside a sequence too long to keep
  // Inside a bracketed paste (CSI 200 ~ ... CSI 201 ~): what comes is text
  // for the answer being typed, never keys that act; and this many of its
  // keys came so far.
  bool pasting = false;
  std::size_t pasted = 0;
  // The keys of a paste past this many are dropped (0: none is).
  std::size_t mostPasted = 0;
};

// Decodes `bytes` after what was pending, appending what they complete to
// `out`. A sequence cut short by the end of `bytes` stays pending.
void DecodeKeys(KeyDecoder& decoder, std::string_view bytes, std::vector<KeyEvent>& out);
// True while bytes wait for the rest of their sequence, or a paste for its end.
bool KeysPending(const KeyDecoder& decoder);
// How long a silence ends what is pending (ExpireKeys), in milliseconds.
int SilenceMillis(const KeyDecoder& decoder);
// No more bytes came in time: a lone Escape is the Escape key, the rest of
// an unfinished sequence is dropped, and a paste is over.
void ExpireKeys(KeyDecoder& decoder, std::vector<KeyEvent>& out);

}  // namespace terminal
