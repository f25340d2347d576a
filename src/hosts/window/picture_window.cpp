#include "hosts/window/picture_window.h"

#include "app/program.h"
#include "hosts/messages/report.h"
#include "hosts/messages/save_failure.h"
#include "hosts/window/scaling.h"

namespace window {

int PictureWindow::Run() {
  pc::Machine machine(driver_);
  driver_.Start();
  const int status = RunProgram(machine);
  if (!driver_.Ended()) AwaitClose(machine, status);
  if (driver_.FailedSave()) hosts::Report(hosts::SaveFailedLine(driver_.FailedSave()));
  return status;
}

void PictureWindow::Draw(const pc::Screen& screen) {
  const int redrawn = scanOut_.Draw(screen);
  if (!shown_) {
    shown_ = true;
    ShowWhole();
  } else if (redrawn > 0) {
    ShowChanged(ChangedRects(scanOut_.redrawn()));
  }
}

}  // namespace window
