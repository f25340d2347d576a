#include "app/field_reader.h"

#include "app/narration.h"
#include "console/console.h"

std::uint8_t QuitRequested = 0;

namespace {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kEscape = 27;
constexpr int kTypingColour = 15;
constexpr int kRubOutColour = 7;

struct PulseStep {
  int colour, ms;
};
constexpr PulseStep kFadeIn[] = {{8, 20}, {7, 30}, {15, 40}};
constexpr PulseStep kFadeOut[] = {{7, 30}, {8, 20}};

void ShowSteps(std::string_view message, const PulseStep* steps, int count) {
  for (int i = 0; i < count; ++i) {
    ConsoleMoveTo(1, kStatusLine);
    ConsoleSetForeground(steps[i].colour);
    ConsoleWrite(message);
    ConsoleDelay(steps[i].ms);
  }
}

// The question after Escape. True when the applicant confirms quitting;
// otherwise the status line is empty again and the cursor back where
// typing stopped.
bool ConfirmQuit() {
  int column = ConsoleColumn();
  int line = ConsoleLine();
  if (Narration) Narration->QuitAsked(QUIT_QUESTION);
  PulseStatus(QUIT_QUESTION);
  std::uint8_t answer = ConsoleReadKey();
  // An arrow or function key answers no; its second code must not reach
  // the field.
  if (answer == 0) ConsoleReadKey();
  if (answer == 'y' || answer == 'Y' || answer == kEscape) {
    ClearStatus();
    if (Narration) Narration->QuitAnswered(true, QUIT_CONFIRMED);
    PulseStatus(QUIT_CONFIRMED);
    return true;
  }
  ClearStatus();
  if (Narration) Narration->QuitAnswered(false, QUIT_DECLINED);
  PulseStatusInOut(QUIT_DECLINED);
  ConsoleSetForeground(kTypingColour);
  ClearStatus();
  ConsoleMoveTo(column, line);
  return false;
}

}  // namespace

void ClearStatus() {
  ConsoleMoveTo(1, kStatusLine);
  ConsoleClearToEol();
}

void PulseStatus(std::string_view message) { ShowSteps(message, kFadeIn, 3); }

void PulseStatusInOut(std::string_view message) {
  PulseStatus(message);
  ShowSteps(message, kFadeOut, 2);
}

std::string ReadField(std::int16_t maxLength) {
  std::string text;
  // The editor counts columns itself from where it started, and never asks
  // the console again: past column 80 the echo wraps to the next line.
  std::uint8_t startColumn = static_cast<std::uint8_t>(ConsoleColumn());
  std::uint8_t column = startColumn;
  std::int16_t limitColumn = static_cast<std::int16_t>(startColumn + maxLength);
  bool finished = false;
  while (!finished) {
    std::uint8_t key = ConsoleReadKey();
    if (key == kEnter) {
      if (column > startColumn) finished = true;
    } else if (key == kEscape) {
      if (ConfirmQuit()) {
        QuitRequested = 1;
        return {};
      }
    } else if (key == 0) {
      if (ConsoleKeyWaiting()) ConsoleReadKey();
    } else if (key == kBackspace) {
      if (column > startColumn) {
        text.pop_back();
        ConsoleSetForeground(kRubOutColour);
        ConsoleWrite("\b \b");
        --column;
        ConsoleSetForeground(kTypingColour);
        if (Narration) Narration->AnswerChanged(text);
      }
    } else if (FieldTakes(key)) {
      if (column < limitColumn) {
        ConsoleWrite(key);
        ++column;
        text += static_cast<char>(key);
        if (Narration) Narration->AnswerChanged(text);
      }
    }
  }
  return text;
}
