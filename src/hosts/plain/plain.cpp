#include "hosts/plain/plain.h"

#include <csignal>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/application_file.h"
#include "app/form_run.h"
#include "app/menu_items.h"
#include "app/narration.h"
#include "app/program.h"
#include "hosts/messages/report.h"
#include "hosts/messages/save_failure.h"
#include "hosts/messages/saved_line.h"
#include "hosts/messages/spoken.h"
#include "hosts/plain/answers.h"
#include "hosts/plain/line_io.h"
#include "hosts/signals/signals.h"
#include "pc/cp437.h"
#include "pc/pc.h"
#include "pc/scan_codes.h"

namespace plain {

namespace {

// ---- Texts (the program's own, in words: hosts/messages/spoken.h).

const std::string kMenuPrompt = "Type a number (1 to " + std::to_string(kMenuItems) + ") and press Enter:";
constexpr std::string_view kFormHint =
    "Answer each question and press Enter. Type q alone on a line to quit this form; type \\q to answer q.";

// A braille display of 40 cells shows a line whole: a text is broken
// between words so that each line fits, where its words allow (a longer
// word stands on a line of its own). Each code point is a cell: every
// character the program shows is one.
constexpr std::size_t kLineCells = 40;

std::size_t Cells(std::string_view utf8) {
  std::size_t cells = 0;
  for (char c : utf8) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return cells;
}

std::vector<std::string> Wrapped(std::string_view text, std::size_t cells) {
  std::vector<std::string> lines(1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    std::string& line = lines.back();
    if (!line.empty() && Cells(line) + 1 + Cells(word) > cells) {
      lines.emplace_back(word);
    } else {
      if (!line.empty()) line += ' ';
      line += word;
    }
    start = end + 1;
  }
  return lines;
}

std::optional<int> MenuChoice(std::string_view line) {
  std::string choice(hosts::Trimmed(line));
  if (choice.size() != 1 || choice[0] < '1' || choice[0] > '0' + kMenuItems) return std::nullopt;
  return choice[0] - '0';
}

// ---- Input: lines from standard input, whatever it is.

struct Line {
  std::string text;  // without its line break, nor a CR before it
  bool overlong = false;  // longer than any question takes: only its end is kept
};

enum class Input { kLine, kEnd, kBreak };

// No answer comes near this; a longer line is refused without being kept.
constexpr std::size_t kLongestLine = 4096;

class LineReader {
 public:
  // The next line, the end of the input, or Ctrl-C; SIGTERM and SIGHUP end
  // the run from here.
  Input Next(Line& line) {
    for (;;) {
      if (TakeSignals()) return Input::kBreak;
      std::size_t end = buffer_.find('\n');
      if (end != std::string::npos || (ended_ && (!buffer_.empty() || overlong_))) {
        // A last line without its line break is a line all the same.
        line.text = buffer_.substr(0, end);
        buffer_.erase(0, end == std::string::npos ? buffer_.size() : end + 1);
        if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
        line.overlong = std::exchange(overlong_, false);
        return Input::kLine;
      }
      if (ended_) return Input::kEnd;
      if (buffer_.size() > kLongestLine) {
        buffer_.clear();
        overlong_ = true;
      }
      Wait();
    }
  }

  // True on Ctrl-C; SIGTERM and SIGHUP end the run.
  bool TakeSignals() {
    bool interrupted = false;
    while (int sig = hosts::NextSignal()) {
      if (sig == SIGINT) interrupted = true;
      if (hosts::Ending(sig)) throw pc::ProgramEnd{128 + sig};
    }
    return interrupted;
  }

 private:
  void Wait() {
    if (!WaitForInput(buffer_)) ended_ = true;  // the end, or a terminal that has gone
  }

  std::string buffer_;
  bool overlong_ = false;
  bool ended_ = false;
};

// ---- The host.

class PlainHost : public pc::Host, public NarrationListener {
 public:
  PlainHost() { Say(std::string(TITLE_LINE)); }

  // The program runs on its virtual clock alone: nothing is shown and
  // nobody waits, but output that has gone ends the run.
  void Present(pc::Machine&) override { CheckOutput(); }
  void Idle(pc::Machine&, pc::Nanos) override { CheckOutput(); }
  void FileSaved(const std::string& fullName) override { saved_ = fullName; }
  void FileNotSaved(int error) override { failedSave_ = error; }
  // A save waiting for a file system that says "try again" still hears
  // Ctrl-C (which gives it up) and the signals that end the run.
  void WhileFileWaits(pc::Machine& machine) override {
    if (reader_.TakeSignals()) machine.PressBreak();
  }

  // Asks what the program waits for, and turns the line typed into the
  // keys that answer it; a line it cannot take is refused, saying why,
  // and asked again.
  bool AwaitKey(pc::Machine& machine) override {
    while (!machine.KeyWaiting() && !machine.BreakPending()) {
      Ask();
      Flush();
      CheckOutput();
      Line line;
      Input input = reader_.Next(line);
      if (input == Input::kEnd) {
        ended_ = true;
        return false;
      }
      if (input == Input::kBreak) {
        interrupted_ = true;
        machine.PressBreak();
        return true;
      }
      TakeLine(machine, line);
    }
    return true;
  }

  void MenuBarOn(int item) override {
    bar_ = item;
    asking_ = Asking::kMenu;
    menuListed_ = false;
  }

  void FormOpened(const FormSpec& form) override {
    Say("");
    Say(hosts::FormHeading(form));
    Say(kFormHint);
  }

  void FieldOpened(const FormSpec& form, std::size_t index) override {
    field_ = &form.fields[index];
    asking_ = Asking::kField;
  }

  void StatusShown(std::string_view message) override { Say(hosts::Spoken(message)); }

  // The quit question is asked when the program waits for its answer.
  void QuitAsked(std::string_view question) override { quitQuestion_ = hosts::Spoken(question); }

  void QuitAnswered(bool, std::string_view answer) override {
    quitQuestion_.clear();
    Say(hosts::Spoken(answer));
  }

  void FormClosed(const FormSpec&, bool saved) override {
    if (!saved) Say(hosts::kFormAbandoned);
    asking_ = Asking::kNothing;
  }

  void RuntimeErrorShown(std::string_view report) override { Say(cp437::ToUtf8(report)); }

  // The picture's lines run on into paragraphs, which are wrapped anew.
  void ClosingShown(std::span<const std::string_view> lines) override {
    std::string paragraph;
    for (const std::string& line : hosts::ClosingWords(lines)) {
      if (line.empty()) {
        Say("");
        Say(std::exchange(paragraph, {}));
      } else {
        paragraph += (paragraph.empty() ? "" : " ") + line;
      }
    }
    Say("");
    Say(paragraph);
  }

  // After the run: what is still to be said, where the form was saved (if
  // it was), and, on standard error, why the run ended early (a failed
  // save in words too: the report's number tells a person nothing).
  void Finish() {
    if (!saved_.empty()) Say(hosts::SavedLine(saved_));
    // Input that ended at a prompt left no line break of its own.
    if (promptOpen_ && !interrupted_) Say("");
    Flush();
    bool inForm = asking_ == Asking::kField;
    std::string why;
    if (interrupted_) why = inForm ? "ended by Ctrl-C; the form was not saved" : "ended by Ctrl-C";
    else if (ended_) why = inForm ? "the input ended before the form was finished; it was not saved" : "the input ended";
    else if (failedSave_) why = hosts::SaveFailedLine(failedSave_);
    if (why.empty()) return;
    // Ctrl-C on a terminal leaves its echo, "^C", on the line.
    hosts::Report(why, interrupted_ && InputIsTerminal());
  }

 private:
  enum class Asking { kNothing, kMenu, kField };

  // A text, on lines of its own.
  void Say(std::string_view text) {
    for (const std::string& line : Wrapped(text, kLineCells)) pending_ += line + '\n';
    promptOpen_ = false;
  }

  // What the program asks, as its last line: on a terminal the answer is
  // typed on that line, after it (as a shell's prompt has it), so that a
  // braille display shows question and answer together; elsewhere (a
  // pipe, a file) the line ends as any other.
  void Prompt(std::string_view text) {
    std::vector<std::string> lines = Wrapped(text, kLineCells - 1);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) pending_ += lines[i] + '\n';
    pending_ += lines.back() + (onTerminal_ ? " " : "\n");
    promptOpen_ = onTerminal_;
  }

  // Writes what has been said; output that cannot take it is noted, and
  // the run ends at the next check.
  void Flush() {
    if (!outputGone_ && !WriteOutput(pending_)) outputGone_ = true;
    pending_.clear();
  }

  void CheckOutput() const {
    if (outputGone_) throw pc::ProgramEnd{255};
  }

  void Ask() {
    if (!quitQuestion_.empty()) {
      Prompt(quitQuestion_);
    } else if (asking_ == Asking::kMenu) {
      if (!std::exchange(menuListed_, true)) {
        Say("");
        for (int item = 1; item <= kMenuItems; ++item)
          Say(std::to_string(item) + " " + hosts::MenuItemName(item));
      }
      Prompt(kMenuPrompt);
    } else if (asking_ == Asking::kField) {
      Prompt(hosts::Question(*field_));
    } else {
      throw std::logic_error("the program waits for a key where the line mode asks nothing");
    }
  }

  void TakeLine(pc::Machine& machine, const Line& line) {
    // The terminal's echo of the line ended the prompt's line.
    promptOpen_ = false;
    if (!quitQuestion_.empty()) {
      std::string answer(hosts::Trimmed(line.text));
      for (char& c : answer) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (!line.overlong && (answer == "y" || answer == "yes" || answer == "n" || answer == "no"))
        machine.PushKey(*pc::KeyOfCharacter(static_cast<char32_t>(answer[0])));
      else
        Say("Type y to quit this form, or n to go on with it.");
    } else if (asking_ == Asking::kMenu) {
      std::optional<int> choice = line.overlong ? std::nullopt : MenuChoice(line.text);
      if (!choice) {
        Say("That is not one of the choices.");
        return;
      }
      // The bar goes down to the item chosen, which Enter then opens.
      for (int moves = (*choice - bar_ + kMenuItems) % kMenuItems; moves > 0; --moves)
        machine.PushKey({0, pc::kScanDown});
      machine.PushKey(pc::kKeyEnter);
    } else if (line.overlong) {
      Say("That answer is far too long; this question takes at most " + std::to_string(field_->maxLength) +
          " characters.");
    } else if (line.text == kQuitLine) {
      machine.PushKey(pc::kKeyEscape);
    } else {
      Answer answer = CheckAnswer(Unescaped(line.text), field_->maxLength);
      if (!answer.refusal.empty()) {
        Say(answer.refusal);
        return;
      }
      for (const pc::Key& key : answer.keys) machine.PushKey(key);
      machine.PushKey(pc::kKeyEnter);
    }
  }

  LineReader reader_;
  std::string pending_;
  const bool onTerminal_ = InputIsTerminal() && OutputIsTerminal();
  bool promptOpen_ = false;  // the last thing written is a prompt, on a terminal
  Asking asking_ = Asking::kNothing;
  std::string quitQuestion_;  // in words, while the quit question waits
  bool menuListed_ = false;
  int bar_ = 1;
  const FieldSpec* field_ = nullptr;
  std::string saved_;  // the full name of the form saved last, if any
  bool outputGone_ = false;
  bool ended_ = false;
  bool interrupted_ = false;
  int failedSave_ = 0;  // the DOS error of a save that failed
};

}  // namespace

int RunPlain() {
  if (!StartLineIo()) return 1;
  // Given back however the run ends.
  struct Release {
    ~Release() { EndLineIo(); }
  } release;
  PlainHost host;
  pc::Machine machine(host);
  const int status = RunProgram(machine, &host);
  host.Finish();
  return status;
}

}  // namespace plain
