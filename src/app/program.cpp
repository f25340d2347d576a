#include "app/program.h"

#include <array>

#include "app/application_file.h"
#include "app/field_reader.h"
#include "app/form_run.h"
#include "app/narration.h"
#include "console/console.h"
#include "effects/effects.h"
#include "pc/dos.h"
#include "pc/pc.h"
#include "pc/scan_codes.h"
#include "pictures/pictures.h"

std::uint8_t MenuSelection = 0;

namespace {

// Only ever used to clear the screen with the rising curtain.
std::array<std::uint8_t, 8000> BlankPicture;

struct SavedColour {
  std::uint8_t red, green, blue;
} SavedColour0;

void DrawItem(int item) {
  ConsoleMoveTo(kMenuColumn, MenuItems[item].line);
  ConsoleWrite(MenuItems[item].label);
}

void StartUp() {
  CursorOff();
  BlankPicture.fill(0);
  RiseFromBottom(80, 25, BlankPicture);
  GetDacColor(0, SavedColour0.red, SavedColour0.green, SavedColour0.blue);
  for (MenuSelection = 1; MenuSelection <= 63; ++MenuSelection) {
    WaitVerticalRetrace();
    SetDacColor(0, MenuSelection, MenuSelection, MenuSelection);
  }
  SlideInFromRight(1, 80, 25, MenuPicture);
  SetDacColor(0, SavedColour0.red, SavedColour0.green, SavedColour0.blue);
}

void CloseDown() {
  ConsoleSetForeground(7);
  ConsoleClearScreen();
  RiseFromBottom(80, 19, ClosingPicture);
  ConsoleMoveTo(1, 20);
  CursorOn();
  if (Narration) Narration->ClosingShown(ClosingInstructions);
}

}  // namespace

void DrawMenuHighlight(int item) {
  ConsoleSetForeground(kItemColour);
  // The old bar is always on a neighbour: the selection moves by one with
  // wrap-around, and a form run comes back without a bar.
  int below = item == 1 ? kMenuItems : item - 1;
  int above = item == kMenuItems ? 1 : item + 1;
  DrawItem(below < above ? below : above);
  DrawItem(below < above ? above : below);
  ConsoleSetBackground(kBarBackground);
  DrawItem(item);
  ConsoleSetBackground(0);
  if (Narration) Narration->MenuBarOn(item);
}

void MenuLoop() {
  MenuSelection = 1;
  DrawMenuHighlight(1);
  for (;;) {
    std::uint8_t key = ConsoleReadKey();
    if (key == 0) {
      std::uint8_t scan = ConsoleReadKey();
      if (scan == pc::kScanUp) {
        MenuSelection = MenuSelection == 1 ? kMenuItems : MenuSelection - 1;
        DrawMenuHighlight(MenuSelection);
      } else if (scan == pc::kScanDown) {
        MenuSelection = MenuSelection == kMenuItems ? 1 : MenuSelection + 1;
        DrawMenuHighlight(MenuSelection);
      }
    } else if (key == 13) {
      if (MenuSelection < kMenuItems) {
        RunForm(MenuSelection);
        DrawMenuHighlight(MenuSelection);
      } else {
        FlashItem(MenuItems[kMenuItems].line, MenuItems[kMenuItems].label);
        return;
      }
    } else if (key == 27) {
      return;
    }
  }
}

int VornaApply() {
  ConsoleStartUp();
  StartUp();
  MenuLoop();
  CloseDown();
  // A Ctrl-Break during the last steps is acted on as the program ends.
  ConsoleCheckBreak();
  return 0;
}

namespace {

// What a run leaves behind, whichever way it ends: no machine attached and,
// as DOS does at process end, no file left open.
struct RunScope {
  RunScope(pc::Machine& machine, NarrationListener* listener) {
    pc::DosCloseAll();
    pc::AttachPc(&machine);
    Narration = listener;
    MenuSelection = 0;
    QuitRequested = 0;
    SavedColour0 = {};
  }
  ~RunScope() {
    Narration = nullptr;
    pc::DosCloseAll();
    pc::AttachPc(nullptr);
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
};

}  // namespace

int RunProgram(pc::Machine& machine, NarrationListener* listener) {
  RunScope scope(machine, listener);
  int status;
  try {
    status = VornaApply();
  } catch (const pc::ProgramEnd& end) {
    status = end.status;
  }
  try {
    machine.Present();
  } catch (const pc::ProgramEnd&) {
    // The display has gone; the status stands.
  }
  return status;
}
