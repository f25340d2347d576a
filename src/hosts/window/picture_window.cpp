/*
 * Runs the program on a machine driven in real time and turns each screen drawn into a picture,
 * handing the window the whole of it once and then changed rectangles.
 */
#include "hosts/window/picture_window.h"

#include <algorithm>

#include "app/program.h"
#include "hosts/messages/save_failure.h"
#include "hosts/messages/saved_line.h"
#include "hosts/window/ended_line.h"
#include "hosts/window/scaling.h"

namespace window {

int PictureWindow::Run() {
  pc::Machine machine(driver_);
  driver_.Start();
  const int status = RunProgram(machine);
  if (!driver_.Ended()) AwaitClose(machine, status);
  hosts::ReportFailedSave(driver_.FailedSave());
  return status;
}

std::string PictureWindow::EndedSavedLine() {
  const std::string& saved = driver_.Saved();
  return saved.empty() ? std::string() : hosts::SavedLine(saved);
}

void PictureWindow::PaintEnded(pc::Machine& machine, const std::string& line) {
  pc::Screen screen = pc::ScreenOf(machine);
  // The later clock wins: with the machine at 5 s and the pacer at 7 s, the screen is drawn as at
  // 7 s.
  screen.at = std::max(machine.Now(), pacer().Now());
  Paint(line.empty() ? screen : WithSavedLine(screen, line));
}

void PictureWindow::Draw(const pc::Screen& screen) {
  const int redrawn = scanOut_.Draw(screen);
  // The first frame is shown even if nothing counts as redrawn.
  if (!shown_) {
    shown_ = true;
    ShowWhole();
  } else if (redrawn > 0) {
    ShowChanged(ChangedRects(scanOut_.redrawn()));
  }
}

}  // namespace window
