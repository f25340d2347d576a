// The browser page's host: the program's 720 x 400 picture on the page's
// canvas at the emulated PC's own pace (only the parts that changed; while
// the program only waits, the page blinks the cursor itself), keys from the
// page, VORNA.APP handed over as a download, and what the screen means in
// words for the page's text layer beside the canvas (screen readers,
// braille displays, the page's "Text" switch).
//
// The program blocks as it always does; Asyncify turns each of the host's
// sleeps into a return to the browser's event loop, which is when the
// canvas is shown and the page's key handlers run. The page (page.js) keeps
// the keys in a bounded queue of its own, and the host hands them to the
// machine one at a time as the program reads them, as a key script's are;
// nothing here is called from the page while the program sleeps.
#include <emscripten.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/application_file.h"
#include "app/form_run.h"
#include "app/menu_items.h"
#include "app/narration.h"
#include "app/program.h"
#include "hosts/messages/spoken.h"
#include "hosts/pacer/pacer.h"
#include "hosts/realtime/realtime.h"
#include "pc/cp437.h"
#include "platform/platform.h"
#include "pc/pc.h"
#include "pc/scan_codes.h"
#include "pc/screen.h"
#include "vga/scanout.h"

namespace {

// ---- The page's side (web/page.js).

// Copies the parts of the 720 x 400 RGBA picture that changed to the
// canvas: `spans` holds, for each of the 25 lines, the first and the last
// column redrawn (first > last: none).
EM_JS(void, ShowPicture, (const std::uint8_t* rgba, int width, int height, const std::int32_t* spans), {
  vornaPage.show(new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4), width, height,
                 HEAP32.subarray(spans >> 2, (spans >> 2) + 50));
});

// The next thing the person did, as text into `buffer`: "K" and a key's DOM
// name, "T" and one typed character, "B" for Ctrl-Break, "R" for the "Run
// again" control. A Ctrl-Break comes before any key still waiting. Returns
// its length in bytes, or -1 when nothing waits.
EM_JS(int, TakeInput, (char* buffer, int size), {
  const input = vornaPage.takeInput();
  if (input === null) return -1;
  return stringToUTF8(input, buffer, size);
});

// Takes a waiting Ctrl-Break alone, past the keys before it: the BIOS
// raises its flag at once.
EM_JS(bool, TakeBreak, (), { return vornaPage.takeBreak(); });

// Sleeps as emscripten_sleep does, the program's stack set aside while the
// browser runs, for `millis` milliseconds (forever when negative) or until
// the page has input, whichever comes first: a key is taken at once.
// `awaitingKey`: the program waits for the person (a key, or the next run),
// not for its own time to pass: what is new can be said now.
EM_ASYNC_JS(void, WaitForInput, (double millis, bool awaitingKey), {
  await vornaPage.waitForInput(millis, awaitingKey);
});

EM_JS(void, OfferDownload, (const char* name, const std::uint8_t* bytes, int size), {
  vornaPage.offerDownload(UTF8ToString(name), HEAPU8.slice(bytes, bytes + size));
});

// Milliseconds the page has been in sight: the clock that real time means
// here.
EM_JS(double, PageNow, (), { return vornaPage.now(); });
pc::Nanos PageTime() {
  double millis = PageNow();
  return millis <= 0 ? 0 : static_cast<pc::Nanos>(millis * 1e6);
}

EM_JS(void, TellRunStarted, (), { vornaPage.runStarted(); });
EM_JS(void, TellRunEnded, (int status), { vornaPage.runEnded(status); });
// Whether a form is open (the program waits for answers: typing goes to
// it), and whether leaving the page now would lose answers typed into it.
EM_JS(void, TellForm, (bool open, bool atRisk), { vornaPage.form(open, atRisk); });

// The cursor's cell in its on phase (9 x 16 RGBA) at `column`, `line`, for
// the page to blink over the picture by itself, `phase` milliseconds into
// the cursor's period now; or no such cell.
EM_JS(void, ShowCursor, (const std::uint8_t* rgba, int column, int line, double phase), {
  vornaPage.showCursor(new Uint8ClampedArray(HEAPU8.buffer, rgba, 9 * 16 * 4), column, line, phase);
});
EM_JS(void, HideCursor, (), { vornaPage.hideCursor(); });

// ---- The screen in words (page.js keeps them, and shows them or has them
// announced once the program sleeps, not as each one comes). Texts are
// UTF-8.

// The menu's bar is on item `item`: `place` says so ("Apply as a Coder, 2
// of 4"), `names` are the items' names, one a line.
EM_JS(void, SayMenu, (int item, const char* place, const char* names), {
  vornaPage.sayMenu(item, UTF8ToString(place), UTF8ToString(names).split("\n"));
});
// A form is open: "Apply as a Coder: 8 questions."
EM_JS(void, SayForm, (const char* heading), { vornaPage.sayForm(UTF8ToString(heading)); });
// Question `number` of `count` waits for its answer, which takes at most
// `maxLength` characters: "Your handle (at most 25 characters):".
EM_JS(void, SayQuestion, (int number, int count, int maxLength, const char* question), {
  vornaPage.sayQuestion(number, count, maxLength, UTF8ToString(question));
});
// The answer as the program holds it now.
EM_JS(void, SayAnswer, (const char* text), { vornaPage.sayAnswer(UTF8ToString(text)); });
// A status message ("Saving VORNA.APP...").
EM_JS(void, SayStatus, (const char* message), { vornaPage.sayStatus(UTF8ToString(message)); });
// The quit question waits for its answer.
EM_JS(void, SayQuitAsked, (const char* question), { vornaPage.sayQuitAsked(UTF8ToString(question)); });
// It was answered: `quit` (the form closes next), or not (the same
// question waits again), as `answer` says.
EM_JS(void, SayQuitAnswered, (bool quit, const char* answer), {
  vornaPage.sayQuitAnswered(quit, UTF8ToString(answer));
});
// The form is over: saved, or abandoned as `words` say.
EM_JS(void, SayFormClosed, (bool saved, const char* words), { vornaPage.sayFormClosed(saved, UTF8ToString(words)); });
// The save failed: the run-time error report. The run ends next.
EM_JS(void, SayRuntimeError, (const char* report), { vornaPage.sayRuntimeError(UTF8ToString(report)); });
// The closing instructions, one a line (an empty line between paragraphs).
EM_JS(void, SayClosing, (const char* lines), { vornaPage.sayClosing(UTF8ToString(lines).split("\n")); });

// Tells the page what the program shows and asks, in the line mode's
// words, and whether a form is open (the program waits for answers: typing
// goes to it) and whether leaving the page now would lose answers typed
// into it.
class PageNarration : public NarrationListener {
 public:
  // A run starts: no form is open.
  void Start() { form_ = {}; }

  // A key reaches the program: once one has reached an open form, leaving
  // the page would lose its answers, and the page asks first.
  void KeyTaken() {
    if (form_.open && !form_.atRisk) {
      form_.atRisk = true;
      TellForm(true, true);
    }
  }

  void MenuBarOn(int item) override {
    std::string names;
    for (int i = 1; i <= kMenuItems; ++i) names += (i > 1 ? "\n" : "") + hosts::MenuItemName(i);
    SayMenu(item, hosts::MenuItemPlace(item).c_str(), names.c_str());
  }
  void FormOpened(const FormSpec& form) override {
    SayForm(hosts::FormHeading(form).c_str());
    form_ = {true, false};
    TellForm(true, false);
  }
  void FieldOpened(const FormSpec& form, std::size_t index) override {
    const FieldSpec& field = form.fields[index];
    SayQuestion(static_cast<int>(index) + 1, static_cast<int>(form.fields.size()), field.maxLength,
                hosts::Question(field).c_str());
  }
  void AnswerChanged(std::string_view text) override { SayAnswer(cp437::ToUtf8(text).c_str()); }
  void StatusShown(std::string_view message) override { SayStatus(hosts::Spoken(message).c_str()); }
  void QuitAsked(std::string_view question) override { SayQuitAsked(hosts::Spoken(question).c_str()); }
  void QuitAnswered(bool quit, std::string_view answer) override {
    SayQuitAnswered(quit, hosts::Spoken(answer).c_str());
  }
  void FormClosed(const FormSpec&, bool saved) override {
    SayFormClosed(saved, saved ? "" : std::string(hosts::kFormAbandoned).c_str());
    form_ = {};
    TellForm(false, false);
  }
  void RuntimeErrorShown(std::string_view report) override { SayRuntimeError(cp437::ToUtf8(report).c_str()); }
  void ClosingShown(std::span<const std::string_view> lines) override {
    std::string joined;
    std::vector<std::string> words = hosts::ClosingWords(lines);
    for (std::size_t i = 0; i < words.size(); ++i) joined += (i > 0 ? "\n" : "") + words[i];
    SayClosing(joined.c_str());
  }

 private:
  struct FormState {
    bool open = false, atRisk = false;
  };
  FormState form_;  // what the page was last told of the form
};

// ---- Keys: the DOM's names for the keys that have BIOS codes, where they
// differ from the names key scripts use.

struct DomName {
  std::string_view dom, bios;
};
constexpr DomName kDomNames[] = {
    {"ArrowUp", "Up"},    {"ArrowDown", "Down"}, {"ArrowLeft", "Left"}, {"ArrowRight", "Right"},
    {"Escape", "Esc"},    {"PageUp", "PgUp"},    {"PageDown", "PgDn"},  {"Insert", "Ins"},
    {"Delete", "Del"},
};

std::optional<pc::Key> KeyOfDomName(std::string_view dom) {
  std::string_view name = dom;
  for (const DomName& d : kDomNames)
    if (d.dom == dom) name = d.bios;
  for (const pc::NamedKey& k : pc::kNamedKeys)
    if (name == k.name) return k.key;
  return std::nullopt;
}

// One typed character: its key, or nothing when code page 437 lacks it.
std::optional<pc::Key> KeyOfText(std::string_view text) {
  std::optional<char32_t> glyph = cp437::NextUtf8(text);
  if (!glyph || !text.empty()) return std::nullopt;
  return pc::KeyOfCharacter(*glyph);
}

class WebHost : public hosts::Display {
 public:
  explicit WebHost(PageNarration& narration) : narration_(narration) {}

  // What the machine is given as its host.
  pc::Host& driver() { return driver_; }

  // A run starts: its virtual clock starts from now.
  void Start() {
    driver_.Start();
    unpainted_ = false;
    lastYield_ = emscripten_get_now();
    narration_.Start();
    StopShowingCursor();
    scanOut_.Invalidate();
    TellRunStarted();
  }

  // A saved form goes to the person as a download, at once.
  void FileSaved(const std::string& fullName) override {
    std::FILE* file = std::fopen(fullName.c_str(), "rb");
    if (!file) return;
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[4096];
    while (std::size_t got = std::fread(block, 1, sizeof block, file)) bytes.insert(bytes.end(), block, block + got);
    bool whole = !std::ferror(file);
    std::fclose(file);
    if (whole) OfferDownload(std::string(APPLICATION_FILE_NAME).c_str(), bytes.data(), static_cast<int>(bytes.size()));
  }

  // ---- The display (hosts/realtime): real time follows the virtual clock,
  // and the pacer says which frames are shown. The canvas is never busy: a
  // frame is painted when the page next sleeps, which is when the browser
  // shows it, so that a frame replaced before then costs nothing. A run of
  // keys already waiting (a paste, fast typing) paints once, when the
  // program next waits, as every frame it replaces at once is left out.

  void Take(pc::Machine& machine) override { TakeInputs(machine); }

  void Show(const hosts::Frame&, pc::Nanos) override { unpainted_ = true; }

  void Wait(pc::Machine&, std::optional<pc::Nanos> nanos) override {
    if (!nanos) {
      // A key wait: the screen held, as it is now, its cursor blinked by
      // the page.
      const hosts::Frame* shown = pacer().LastShown();
      unpainted_ = false;
      if (!shown) return Yield(-1, true);
      pc::Screen screen = shown->screen;
      screen.at = pacer().Now();
      return SleepShowing(screen);
    }
    // Behind time no sleep is due, but the page still needs a moment now
    // and then to show the canvas and take keys.
    if (*nanos == 0 && emscripten_get_now() - lastYield_ < kLongestBusyMillis) return;
    PaintUnpainted();
    Yield(hosts::Pacer::MillisOf(nanos));
  }

  // After the run the last screen stays, its cursor blinking on as a VGA's
  // does, and the next key or "Run again" starts anew.
  void Finish(pc::Machine& machine, int status) {
    Paint(pc::ScreenOf(machine));
    // Keys pressed before the end were the run's; the next one is the
    // person's answer to the last screen.
    while (NextInput()) {
    }
    TellRunEnded(status);
    while (!NextInput()) {
      machine.AdvanceClock(pacer().Now());
      SleepShowing(pc::ScreenOf(machine));
    }
  }

 private:
  hosts::Pacer& pacer() { return driver_.pacer(); }

  void PaintUnpainted() {
    if (!std::exchange(unpainted_, false)) return;
    Paint(pacer().LastShown()->screen);
  }

  // The canvas takes `screen` as it is; the page's own blinking cursor stops.
  void Paint(const pc::Screen& screen) {
    StopShowingCursor();
    if (scanOut_.Draw(screen) > 0) {
      // Only what changed goes to the canvas.
      const auto& redrawn = scanOut_.redrawn();
      for (std::size_t line = 0; line < redrawn.size(); ++line) {
        spans_[line * 2] = redrawn[line].first;
        spans_[line * 2 + 1] = redrawn[line].last;
      }
      ShowPicture(scanOut_.image().rgba.data(), vga::kWidth, vga::kHeight, spans_.data());
    }
  }

  // Shows `screen` and sleeps until the person does something. While
  // nothing but the cursor changes with time, the page blinks the cursor by
  // itself (the browser does, without waking the page): the canvas gets the
  // picture without the cursor, the page the cursor's cell as its on phase
  // shows it and where the cursor's period stands. Characters that blink
  // (attribute bit 7) need the host at each of their phases.
  void SleepShowing(const pc::Screen& screen) {
    pc::Screen without = screen;
    without.cursorVisible = false;
    if (vga::ChangesWithTime(without)) {
      Paint(screen);
      Yield(hosts::Pacer::SleepMillis(screen.at, std::nullopt, vga::NextPhaseTurn(screen.at)), true);
      return;
    }
    Paint(without);
    vga::CursorCell cell;
    if (vga::DrawCursorCell(screen, cell)) {
      constexpr pc::Nanos kCursorPeriod = 16 * pc::kFrameNanos;
      ShowCursor(cell.rgba.data(), cell.column, cell.line, static_cast<double>(screen.at % kCursorPeriod) / 1e6);
      cursorShown_ = true;
    }
    Yield(-1, true);
  }

  void StopShowingCursor() {
    if (cursorShown_) HideCursor();
    cursorShown_ = false;
  }

  std::optional<std::string> NextInput() {
    char buffer[64];
    int n = TakeInput(buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

  // Hands the page's input to the machine: a Ctrl-Break at once, keys one
  // at a time as the program takes them, so that the machine's own queue
  // never overflows and what waits stays in the page's bounded queue.
  void TakeInputs(pc::Machine& machine) {
    if (TakeBreak()) machine.PressBreak();
    while (!machine.KeyWaiting()) {
      std::optional<std::string> input = NextInput();
      if (!input) return;
      std::string_view s = *input;
      if (s.empty()) continue;
      std::optional<pc::Key> key;
      if (s[0] == 'B') machine.PressBreak();
      if (s[0] == 'K') key = KeyOfDomName(s.substr(1));
      if (s[0] == 'T') key = KeyOfText(s.substr(1));
      if (!key) continue;
      machine.PushKey(*key);
      narration_.KeyTaken();
    }
  }

  void Yield(double millis, bool awaitingKey = false) {
    WaitForInput(millis, awaitingKey);
    lastYield_ = emscripten_get_now();
  }

  // The longest the page goes without giving the browser a moment, while
  // the program runs behind time: a frame's worth of a 20 Hz display, so
  // that the canvas still moves and keys still come.
  static constexpr double kLongestBusyMillis = 50;

  PageNarration& narration_;
  hosts::RealTimeDriver driver_{*this, PageTime};
  bool unpainted_ = false;  // the pacer's last shown frame, painted at the next sleep
  vga::ScanOut scanOut_;
  double lastYield_ = 0;
  bool cursorShown_ = false;  // the page blinks the cursor
  std::array<std::int32_t, pc::kLines * 2> spans_{};
};

}  // namespace

int main() {
  pc::UseFileSystem(&platform::Files());
  PageNarration narration;
  WebHost host(narration);
  for (;;) {
    pc::Machine machine(host.driver());
    host.Start();
    int status = RunProgram(machine, &narration);
    host.Finish(machine, status);
  }
}
