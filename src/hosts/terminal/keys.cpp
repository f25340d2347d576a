#include "hosts/terminal/keys.h"

#include <optional>

#include "pc/cp437.h"
#include "pc/scan_codes.h"

namespace terminal {

namespace {

constexpr char kEsc = 0x1B;
// Longer than any sequence a terminal sends for a key; past it the rest of
// the sequence is skipped without being kept.
constexpr std::size_t kLongestSequence = 32;

using pc::ScanOfF;
constexpr pc::Key kEnter = pc::kKeyEnter;
constexpr pc::Key kEscape = pc::kKeyEscape;
constexpr pc::Key kBackspace = pc::kKeyBackspace;
constexpr pc::Key kTab = pc::kKeyTab;

// The keys that CSI and SS3 sequences name by their final byte.
constexpr pc::CodedKey<char> kFinalKeys[] = {
    {'A', {0, pc::kScanUp}},   {'B', {0, pc::kScanDown}}, {'C', {0, pc::kScanRight}}, {'D', {0, pc::kScanLeft}},
    {'H', {0, pc::kScanHome}}, {'F', {0, pc::kScanEnd}},  {'P', {0, ScanOfF(1)}},     {'Q', {0, ScanOfF(2)}},
    {'R', {0, ScanOfF(3)}},    {'S', {0, ScanOfF(4)}},
};

// The keys of "CSI n ~" by n (VT220 and rxvt numbering).
constexpr pc::CodedKey<int> kTildeKeys[] = {
    {1, {0, pc::kScanHome}},   {2, {0, pc::kScanInsert}},   {3, {0, pc::kScanDelete}}, {4, {0, pc::kScanEnd}},
    {5, {0, pc::kScanPageUp}}, {6, {0, pc::kScanPageDown}}, {7, {0, pc::kScanHome}},   {8, {0, pc::kScanEnd}},
    {11, {0, ScanOfF(1)}},     {12, {0, ScanOfF(2)}},       {13, {0, ScanOfF(3)}},     {14, {0, ScanOfF(4)}},
    {15, {0, ScanOfF(5)}},     {17, {0, ScanOfF(6)}},       {18, {0, ScanOfF(7)}},     {19, {0, ScanOfF(8)}},
    {20, {0, ScanOfF(9)}},     {21, {0, ScanOfF(10)}},      {23, {0, ScanOfF(11)}},    {24, {0, ScanOfF(12)}},
};

std::optional<std::uint8_t> AltScan(unsigned char c) {
  if (c == 0x7F || c == 0x08) return kBackspace.scan;
  if (c == '\r' || c == '\n') return kEnter.scan;
  if (c == '\t') return 0xA5;
  if (c == ' ') return 0x39;
  return pc::AltScanOf(static_cast<char>(c));
}

// One step of decoding: how many bytes it used and what they gave. An
// incomplete step used nothing and waits for more bytes.
struct Step {
  std::size_t used = 0;
  std::optional<KeyEvent> event;
  bool incomplete = false;
};

Step Key(std::size_t used, pc::Key key) { return {used, KeyEvent{KeyEvent::kKey, key}, false}; }
Step Dropped(std::size_t used) { return {used, std::nullopt, false}; }
// (Not constexpr: a KeyEvent holds a std::string, which not every standard
// library can make at compile time.)
const Step kIncomplete{0, std::nullopt, true};

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

Step DecodeUtf8(std::string_view s) {
  auto lead = static_cast<unsigned char>(s[0]);
  std::size_t length = (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0) return Dropped(1);
  std::size_t present = 1;
  while (present < length && present < s.size() && IsContinuation(static_cast<unsigned char>(s[present])))
    ++present;
  if (present < length) return present == s.size() ? kIncomplete : Dropped(present);
  std::string_view one = s.substr(0, length);
  std::optional<char32_t> glyph = cp437::NextUtf8(one);
  if (!glyph) return Dropped(length);
  // C1 controls and the like have no code.
  std::optional<pc::Key> key = pc::KeyOfCharacter(*glyph);
  if (!key) return Dropped(length);
  return Key(length, *key);
}

// The parameters of a CSI or SS3 sequence: digits and ";" only, the first
// number (0 when absent).
bool PlainParameters(std::string_view p, int& first) {
  first = 0;
  bool inFirst = true;
  for (char c : p) {
    if (c == ';') {
      inFirst = false;
    } else if (c >= '0' && c <= '9') {
      if (inFirst && first < 1000) first = first * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return true;
}

// A sequence introduced by ESC and `introducer`: parameter bytes, then
// intermediate bytes, then one final byte.
Step DecodeSequence(std::string_view s, KeyDecoder& decoder) {
  std::size_t i = 2;
  while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
  std::size_t parametersEnd = i;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
  if (i == s.size()) {
    if (i < kLongestSequence) return kIncomplete;
    decoder.skipping = true;
    return Dropped(i);
  }
  if (s[i] < 0x40 || s[i] > 0x7E) return Dropped(i);  // broken off: the byte starts anew
  std::string_view parameters = s.substr(2, parametersEnd - 2);
  std::string_view intermediates = s.substr(parametersEnd, i - parametersEnd);
  char final = s[i];
  std::size_t used = i + 1;
  int first = 0;
  if (s[1] == '[' && final == 'y' && intermediates == "$" && !parameters.empty() && parameters[0] == '?') {
    int mode = 0;
    std::size_t semicolon = parameters.find(';');
    if (semicolon != std::string_view::npos && PlainParameters(parameters.substr(1), mode)) {
      int value = 0;
      PlainParameters(parameters.substr(semicolon + 1), value);
      return {used, KeyEvent{KeyEvent::kModeReport, {}, mode, value}, false};
    }
    return Dropped(used);
  }
  if (s[1] == '[' && final == 'c' && intermediates.empty() && !parameters.empty() && parameters[0] == '?')
    return {used, KeyEvent{KeyEvent::kDeviceAttributes}, false};
  if (!intermediates.empty() || !PlainParameters(parameters, first)) return Dropped(used);
  if (s[1] == '[' && final == '~') {
    if (first == 200) {
      decoder.pasting = true;
      decoder.pasted = 0;
      return {used, KeyEvent{KeyEvent::kPasteStart}, false};
    }
    if (std::optional<pc::Key> key = pc::KeyOfCode(kTildeKeys, first)) return Key(used, *key);
    return Dropped(used);
  }
  if (std::optional<pc::Key> key = pc::KeyOfCode(kFinalKeys, final)) return Key(used, *key);
  return Dropped(used);
}

// An operating system command from the terminal, "ESC ] ... BEL" or
// "... ESC \\": of them only the answers to colour queries, "4;N;rgb:...",
// "10;rgb:..." and "12;rgb:...", mean anything. Keys never start so (Alt-] is ESC ] alone or before a non-digit).
constexpr std::size_t kLongestCommand = 64;
Step DecodeCommand(std::string_view s) {
  std::size_t end = 2;
  while (end < s.size() && s[end] != '\a' && s[end] != kEsc) ++end;
  if (end + (end < s.size() && s[end] == kEsc ? 1 : 0) >= s.size()) {
    if (s.size() < kLongestCommand) return kIncomplete;
    return Dropped(s.size());
  }
  // An ESC that does not end the command starts something new.
  std::size_t used = s[end] == '\a' ? end + 1 : s[end + 1] == '\\' ? end + 2 : end;
  std::string_view body = s.substr(2, end - 2);
  for (int dynamic : {10, 12}) {
    std::string prefix = std::to_string(dynamic) + ";";
    if (!body.starts_with(prefix)) continue;
    KeyEvent e{KeyEvent::kDynamicColour};
    e.mode = dynamic;
    e.text = std::string(body.substr(prefix.size()));
    return {used, e, false};
  }
  if (!body.starts_with("4;")) return Dropped(used);
  body.remove_prefix(2);
  std::size_t semicolon = body.find(';');
  int colour = 0;
  if (semicolon == std::string_view::npos || semicolon == 0 || !PlainParameters(body.substr(0, semicolon), colour) ||
      colour > 255)
    return Dropped(used);
  KeyEvent e{KeyEvent::kColourReport};
  e.mode = colour;
  e.text = std::string(body.substr(semicolon + 1));
  return {used, e, false};
}

// A device control string from the terminal, "ESC P ... ESC \\": of them
// only the answer to a DECRQSS query of the cursor's shape, "1$rN q" (or
// "0$r" from a terminal without one), and the answer to XTVERSION, ">|NAME",
// mean anything. Keys never start so (Alt-P is ESC P alone or before a digit
// or ">").
Step DecodeDeviceString(std::string_view s) {
  std::size_t end = 2;
  while (end < s.size() && s[end] != kEsc) ++end;
  if (end + 1 >= s.size()) {
    if (s.size() < kLongestCommand) return kIncomplete;
    return Dropped(s.size());
  }
  std::size_t used = s[end + 1] == '\\' ? end + 2 : end;
  std::string_view body = s.substr(2, end - 2);
  if (body.starts_with(">|")) {
    KeyEvent e{KeyEvent::kVersion};
    e.text = std::string(body.substr(2));
    return {used, e, false};
  }
  // Old xterms gave 0 and 1 the other way round: the setting itself says it.
  if (body.size() < 3 || (body[0] != '0' && body[0] != '1') || body.substr(1, 2) != "$r") return Dropped(used);
  body.remove_prefix(3);
  KeyEvent e{KeyEvent::kCursorStyle};
  e.value = -1;
  int style = 0;
  if (body.size() > 2 && body.ends_with(" q") && PlainParameters(body.substr(0, body.size() - 2), style) &&
      body.find(';') == std::string_view::npos && style <= 6)
    e.value = style;
  return {used, e, false};
}

Step DecodeEscape(std::string_view s, KeyDecoder& decoder) {
  if (s.size() == 1) return kIncomplete;
  auto next = static_cast<unsigned char>(s[1]);
  if (next == '[' && s.size() > 2 && s[2] == '[') {
    // The Linux console's F1-F5: ESC [ [ A ... ESC [ [ E.
    if (s.size() == 3) return kIncomplete;
    if (s[3] >= 'A' && s[3] <= 'E') return Key(4, {0, static_cast<std::uint8_t>(59 + (s[3] - 'A'))});
    return Dropped(s[3] >= 0x20 && s[3] < 0x7F ? 4 : 3);
  }
  if (next == '[' || next == 'O') return DecodeSequence(s, decoder);
  if (next == ']') {
    if (s.size() == 2) return kIncomplete;
    if (s[2] >= '0' && s[2] <= '9') return DecodeCommand(s);
  }
  if (next == 'P') {
    if (s.size() == 2) return kIncomplete;
    if ((s[2] >= '0' && s[2] <= '9') || s[2] == '>') return DecodeDeviceString(s);
  }
  if (next == kEsc) return Key(1, kEscape);
  if (next >= 0x80) {
    // Alt with a non-ASCII character: no PC key has it.
    Step after = DecodeUtf8(s.substr(1));
    if (after.incomplete) return kIncomplete;
    return Dropped(1 + after.used);
  }
  if (std::optional<std::uint8_t> scan = AltScan(next)) return Key(2, {0, *scan});
  // Escape, then a control code that is a key of its own (Ctrl-C stays a break).
  return Key(1, kEscape);
}

Step DecodeOne(std::string_view s, KeyDecoder& decoder) {
  auto c = static_cast<unsigned char>(s[0]);
  switch (c) {
    case 0x03:
      return {1, KeyEvent{KeyEvent::kBreak}, false};
    case 0x1A:
      return {1, KeyEvent{KeyEvent::kSuspend}, false};
    case '\r':
    case '\n':
      return Key(1, kEnter);
    case 0x7F:
    case 0x08:
      return Key(1, kBackspace);
    case '\t':
      return Key(1, kTab);
    case 0x00:
      return Dropped(1);
    case kEsc:
      return DecodeEscape(s, decoder);
    default:
      break;
  }
  if (c < 0x80) return Key(1, {c, 0});
  return DecodeUtf8(s);
}

constexpr std::string_view kPasteEnd = "\x1b[201~";

// One step inside a bracketed paste: its characters are text, and every
// control in it (line breaks, Escape, Ctrl-C, the PC's control codes that
// ☺ … ▼ stand for) is dropped, so that a paste never acts as keys do.
Step DecodePasted(std::string_view s, KeyDecoder& decoder) {
  auto c = static_cast<unsigned char>(s[0]);
  if (c == kEsc) {
    if (s.starts_with(kPasteEnd)) {
      decoder.pasting = false;
      return {kPasteEnd.size(), KeyEvent{KeyEvent::kPasteEnd}, false};
    }
    if (s.size() < kPasteEnd.size() && kPasteEnd.starts_with(s)) return kIncomplete;
    return Dropped(1);
  }
  if (c < 0x20 || c == 0x7F) return Dropped(1);
  if (c < 0x80) return Key(1, {c, 0});
  Step step = DecodeUtf8(s);
  if (step.event && step.event->key.code < 0x20) step.event.reset();
  return step;
}

}  // namespace

void DecodeKeys(KeyDecoder& decoder, std::string_view bytes, std::vector<KeyEvent>& out) {
  decoder.pending.append(bytes);
  std::string_view s = decoder.pending;
  std::size_t done = 0;
  while (done < s.size()) {
    if (decoder.skipping) {
      char c = s[done];
      if (c >= 0x20 && c <= 0x7E) ++done;
      if (c < 0x20 || c > 0x3F) decoder.skipping = false;
      continue;
    }
    Step step = decoder.pasting ? DecodePasted(s.substr(done), decoder) : DecodeOne(s.substr(done), decoder);
    if (step.incomplete) break;
    if (decoder.pasting && step.event && step.event->kind == KeyEvent::kKey && decoder.mostPasted > 0 &&
        decoder.pasted++ >= decoder.mostPasted)
      step.event.reset();
    if (step.event) out.push_back(*step.event);
    done += step.used;
  }
  decoder.pending.erase(0, done);
}

bool KeysPending(const KeyDecoder& decoder) {
  return !decoder.pending.empty() || decoder.skipping || decoder.pasting;
}

int SilenceMillis(const KeyDecoder& decoder) { return decoder.pasting ? kPasteWaitMillis : kEscapeWaitMillis; }

void ExpireKeys(KeyDecoder& decoder, std::vector<KeyEvent>& out) {
  const std::string& p = decoder.pending;
  if (decoder.pasting) {
    // The end marker never came: what it left unfinished is dropped.
    out.push_back({KeyEvent::kPasteEnd});
  } else if (p.size() == 1 && p[0] == kEsc) {
    out.push_back({KeyEvent::kKey, kEscape});
  } else if (p.size() == 2 && p[0] == kEsc) {
    // ESC [ or ESC O that nothing followed: Alt with that key.
    if (std::optional<std::uint8_t> scan = AltScan(static_cast<unsigned char>(p[1])))
      out.push_back({KeyEvent::kKey, {0, *scan}});
  }
  decoder.pending.clear();
  decoder.skipping = false;
  decoder.pasting = false;
}

}  // namespace terminal
