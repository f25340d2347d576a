#include "app/form_run.h"

#include <array>
#include <string>

#include "app/application_file.h"
#include "app/field_reader.h"
#include "app/menu_items.h"
#include "app/narration.h"
#include "console/console.h"
#include "effects/effects.h"
#include "pictures/pictures.h"

namespace {

// The wipes cover lines 1-23: the status line goes with the form, and
// lines 24 and 25 keep what they had.
constexpr std::uint8_t kWipeTop = 0;
constexpr std::uint8_t kWipeWidth = 80;
constexpr std::uint8_t kWipeBottom = 24;

// Lets "Saving VORNA.APP..." be read before the file is written.
constexpr int kSavingPauseMs = 90;

void BackToMenu(const FormSpec& form, bool saved) {
  if (Narration) Narration->FormClosed(form, saved);
  CursorOff();
  WipeFromLeft(kWipeTop, kWipeWidth, kWipeBottom, MenuPicture);
}

}  // namespace

void RunForm(int type) {
  const FormSpec& form = FormSpecs[type];
  QuitRequested = 0;
  FlashItem(form.menuItem->line, form.menuItem->label);
  WipeFromRight(kWipeTop, kWipeWidth, kWipeBottom, *form.picture);
  CursorOn();
  if (Narration) Narration->FormOpened(form);
  ConsoleMoveTo(form.fields[0].column, form.fields[0].line);
  ConsoleSetForeground(15);

  // Answers live only for this run; a quit drops them unsaved.
  std::array<std::string, kMaxFields> answers;
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    ConsoleMoveTo(form.fields[i].column, form.fields[i].line);
    if (Narration) Narration->FieldOpened(form, i);
    answers[i] = ReadField(static_cast<std::int16_t>(form.fields[i].maxLength));
    if (QuitRequested == 1) {
      BackToMenu(form, false);
      return;
    }
  }

  ClearStatus();
  if (Narration) Narration->StatusShown(SAVING_MESSAGE);
  PulseStatus(SAVING_MESSAGE);
  ConsoleDelay(kSavingPauseMs);
  SaveApplication(type, std::span<const std::string>(answers.data(), form.fields.size()));
  ClearStatus();
  if (Narration) Narration->StatusShown(DONE_MESSAGE);
  PulseStatus(DONE_MESSAGE);
  BackToMenu(form, true);
}
