#include "hosts/headless/picture_output.h"

#include <cerrno>

#include "hosts/headless/output_file.h"
#include "pc/screen.h"

namespace headless {

void ReportUnwritable(const std::string& what, const std::string& file) { ReportOutputFailure(what, file, errno); }

namespace {

std::FILE* OpenForWriting(const std::string& what, const std::string& file) {
  errno = 0;
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) ReportUnwritable(what, file);
  return f;
}

bool Close(std::FILE*& file, bool written, const std::string& what, const std::string& name) {
  if (!file) return true;
  const bool ok = std::fclose(file) == 0 && written;
  file = nullptr;
  if (!ok) ReportUnwritable(what, name);
  return ok;
}

}  // namespace

bool PictureOutput::Open(const PictureFiles& files) {
  files_ = files;
  if (!files.screenshot.empty() && !(screenshot_ = OpenForWriting("screenshot", files.screenshot))) return false;
  if (!files.recording.empty()) {
    if (!(recording_ = OpenForWriting("recording", files.recording))) return false;
    gif_ = std::make_unique<vga::GifRecording>(recording_);
  }
  return true;
}

PictureOutput::~PictureOutput() {
  gif_.reset();
  if (screenshot_) std::fclose(screenshot_);
  if (recording_) std::fclose(recording_);
}

void PictureOutput::Show(const pc::Machine& machine) {
  const pc::Screen screen = pc::ScreenOf(machine);
  const int redrawn = scanOut_.Draw(screen);
  if (gif_ && (redrawn > 0 || !shown_)) gif_->Show(scanOut_.image(), screen.at);
  shown_ = true;
  lastAt_ = screen.at;
}

bool PictureOutput::Finish() {
  bool ok = true;
  if (screenshot_) {
    errno = 0;
    const bool written = shown_ && vga::WritePng(screenshot_, scanOut_.image());
    ok = Close(screenshot_, written, "screenshot", files_.screenshot) && ok;
  }
  if (recording_) {
    errno = 0;
    const bool written = shown_ && gif_->Finish(lastAt_);
    gif_.reset();
    ok = Close(recording_, written, "recording", files_.recording) && ok;
  }
  return ok;
}

}  // namespace headless
