/*
 * Turns a key script, UTF-8 text, into the ordered steps that the headless host plays: keys,
 * Ctrl-Breaks and holds. ReadKeyScript fetches the text and passes it to ParseKeyScript, which
 * consumes it from the front, one step per pass, line breaks giving none. Both report failure
 * through the result's error and leave its steps empty, so a caller must test error first.
 */
#include "hosts/headless/key_script.h"

#include <charconv>
#include <cstdio>

#include "hosts/messages/printable.h"
#include "pc/cp437.h"
#include "pc/scan_codes.h"
#include "platform/platform.h"

namespace headless {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What a script wrote between "<" and ">", for a message: escaped, and cut
// short, as it may run on over many lines.
std::string Quoted(std::string_view name) {
  // Counted in bytes before escaping, so the printed form can come out longer.
  constexpr std::size_t kShown = 24;
  if (name.size() <= kShown) return "<" + hosts::Printable(name) + ">";
  return "<" + hosts::Printable(name.substr(0, kShown)) + "...>";
}

std::string Where(int line, int column) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

KeyScript ParseKeyScript(std::string_view text) {
  KeyScript script;
  int line = 1, column = 1;
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // Captures line and column by reference; they advance only once an item is accepted, so a
  // message points at the start of the one that failed.
  auto fail = [&](const std::string& what) {
    script.steps.clear();
    script.error = "key script " + Where(line, column) + ": " + what;
    return script;
  };
  while (!text.empty()) {
    if (text.front() == '\n') {
      text.remove_prefix(1);
      ++line;
      column = 1;
      continue;
    }
    // Skipped without counting a column, so CRLF and LF files parse alike; a script that wants
    // code 13 itself can write <x0D>.
    if (text.front() == '\r') {
      text.remove_prefix(1);
      continue;
    }
    if (text.front() == '<') {
      std::size_t close = text.find('>');
      // Searching from 1 passes over the opening "<". In "a < b <Esc>" the first ">" belongs to
      // <Esc>, and the "<" before it shows that the earlier one is a stray.
      std::size_t nextOpen = text.find('<', 1);
      if (close == std::string_view::npos || (nextOpen != std::string_view::npos && nextOpen < close))
        return fail("\"<\" opens no <Name>; write <lt> for a literal \"<\"");
      std::string_view name = text.substr(1, close - 1);
      ScriptStep step{ScriptStep::kKey};
      bool known = false;
      if (name == "lt") {
        step.key = {'<', 0};
        known = true;
      }
      for (const pc::NamedKey& k : pc::kNamedKeys) {
        if (name == k.name) {
          step.key = k.key;
          known = true;
        }
      }
      if (name == "Break") {
        step.kind = ScriptStep::kBreak;
        known = true;
      } else if (!known && name.size() == 3 && name[0] == 'x') {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(name.data() + 1, name.data() + 3, value, 16);
        // from_chars stops at the first character that is no hex digit: "x4G" yields 4 but ends
        // one short, so the end must be checked too. Zero is refused because a key code of 0
        // announces a scan code.
        if (ec != std::errc() || end != name.data() + 3 || value == 0)
          return fail(Quoted(name) + " is not a character code 01 to FF");
        step.key = {static_cast<std::uint8_t>(value), 0};
        known = true;
      } else if (!known && name.size() > 1 && name[0] == '@') {
        unsigned long long ms = 0;
        auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), ms, 10);
        // The cap keeps the product below in range: 10^12 ms becomes 10^18 ns, under the signed
        // 64-bit limit of about 9.2 * 10^18.
        if (ec != std::errc() || end != name.data() + name.size() || ms > 1'000'000'000'000ULL)
          return fail(Quoted(name) + " is not a time in milliseconds");
        step.kind = ScriptStep::kHold;
        // A point on the machine's clock, not a pause after the previous step: <@250> holds what
        // follows until 250,000,000 ns, and delays nothing if that time has passed.
        step.at = static_cast<pc::Nanos>(ms) * 1'000'000;
        known = true;
      }
      if (!known) return fail("unknown key " + Quoted(name));
      script.steps.push_back(step);
      text.remove_prefix(close + 1);
      column += static_cast<int>(close + 1);
      continue;
    }
    // NextUtf8 takes the character off text; the difference in length from this copy gives its
    // bytes for the message.
    std::string_view before = text;
    std::optional<char32_t> glyph = cp437::NextUtf8(text);
    if (!glyph) return fail("the text is not UTF-8");
    std::optional<std::uint8_t> code;
    if (*glyph >= 1 && *glyph < 0x20)
      code = static_cast<std::uint8_t>(*glyph);  // control characters stand for themselves
    else
      code = cp437::CodeOf(*glyph);
    if (!code) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(*glyph));
      return fail("\"" + hosts::Printable(before.substr(0, before.size() - text.size())) + "\" (" + hex +
                  ") has no code-page-437 code");
    }
    script.steps.push_back({ScriptStep::kKey, {*code, 0}});
    ++column;
  }
  return script;
}

KeyScript ReadKeyScript(const std::string& file) {
  const std::string shown = file.empty() ? "standard input" : hosts::Printable(file);
  KeyScript script;
  auto fail = [&](const std::string& why) {
    script.error = "cannot read the key script " + shown + ": " + why;
    return script;
  };
  std::string text;
  platform::Reading reading = platform::ReadWhole(file, kMaxKeyScriptBytes, text);
  switch (reading.kind) {
    case platform::Reading::kRead:
      break;
    case platform::Reading::kFailed:
      return fail(platform::Reason(reading.system));
    case platform::Reading::kDirectory:
      return fail("it is a directory");
    case platform::Reading::kTooLong:
      return fail("it is longer than " + std::to_string(kMaxKeyScriptBytes) + " bytes");
  }
  return ParseKeyScript(text);
}


}  // namespace headless
