// The program shell: start-up, main menu, close-down.
//
// The folder, the program itself, on the console, the effects and the
// pictures: program.h runs it; form_run.h asks a form's questions,
// field_reader.h reads one answer, forms.cpp and menu_items.h are what the
// forms and the menu hold, application_file.h writes VORNA.APP, and
// narration.h tells a listener what the program shows, in meaning only.
#pragma once

#include <cstdint>

#include "app/menu_items.h"

namespace pc {
class Machine;
}
class NarrationListener;

// The current menu item, 1-4; before the menu starts it counts the 63
// steps of the opening fade.
extern std::uint8_t MenuSelection;

// Redraws the bar on item 1-4, and its two neighbours unhighlighted.
void DrawMenuHighlight(int item);
// Runs the menu until the user leaves it.
void MenuLoop();

// The whole program, from the console's start-up to the closing picture.
// Returns the exit status of a normal end; other ends arrive as
// pc::ProgramEnd.
int VornaApply();

// Runs the program on `machine`: attaches it, runs, turns every end into an
// exit status, and presents the last frame. Every piece of program state
// starts afresh, so runs can follow one another in one process; an
// exception that is not the program's end passes through with the machine
// detached and every DOS handle closed. `listener`, when given, is told
// what the program shows and asks (narration.h) for this run only.
int RunProgram(pc::Machine& machine, NarrationListener* listener = nullptr);
