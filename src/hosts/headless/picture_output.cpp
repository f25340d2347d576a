/*
 * Draws the presented screens and feeds them to two optional files, a PNG of the last one and a
 * GIF of them all. Open comes first and sets up the files and the encoder. Show draws into
 * scanOut_, whose image goes to the encoder during the run but to the screenshot only in Finish.
 * Commit comes last and closes the files that Finish kept.
 */
#include "hosts/headless/picture_output.h"

#include <string_view>

#include "pc/screen.h"

namespace headless {

bool PictureOutput::Open(const PictureFiles& files, pc::KeepWaiting keepWaiting) {
  files_ = files;
  if (!files.screenshot.empty()) {
    screenshot_.emplace("screenshot", files.screenshot, keepWaiting);
    if (!screenshot_->Open()) return false;
  }
  if (!files.recording.empty()) {
    recording_.emplace("recording", files.recording, keepWaiting);
    if (!recording_->Open()) return false;
    gif_ = std::make_unique<vga::GifRecording>([this](const std::uint8_t* bytes, std::size_t length) {
      recording_->Write(std::string_view(reinterpret_cast<const char*>(bytes), length));
    });
  }
  return true;
}

void PictureOutput::Show(const pc::Machine& machine) {
  const pc::Screen screen = pc::ScreenOf(machine);
  const int redrawn = scanOut_.Draw(screen);
  // A screen that redraws nothing is left out, except the first, which the recording needs as its
  // opening picture. lastAt_ still moves on, so the encoder is told the time of the last screen
  // even if that one was left out.
  if (gif_ && (redrawn > 0 || !shown_)) gif_->Show(scanOut_.image(), screen.at);
  shown_ = true;
  lastAt_ = screen.at;
}

bool PictureOutput::Finish() {
  // One line a file: the file's own failure if it had one, else the
  // encoder's (which leaves no errno). A file that failed is dropped here,
  // so that Commit gives names to whole files only.
  auto finish = [](std::optional<OutputFile>& file, bool encoded, std::string_view what, const std::string& path) {
    bool ok = file->Finish();
    if (ok && !encoded) ReportOutputFailure(what, path, 0);
    if (!ok || !encoded) file.reset();
    return ok && encoded;
  };
  bool ok = true;
  if (screenshot_) {
    // Without a single Show there is no picture: the empty vector counts as an encoding failure.
    const std::vector<std::uint8_t> png = shown_ ? vga::PngOf(scanOut_.image()) : std::vector<std::uint8_t>{};
    screenshot_->Write(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    ok = finish(screenshot_, !png.empty(), "screenshot", files_.screenshot) && ok;
  }
  if (recording_) {
    const bool encoded = shown_ && gif_->Finish(lastAt_);
    // The encoder's callback writes to recording_, so it goes before finish may reset that file.
    gif_.reset();
    // The call stands before `&& ok` so that a failed screenshot does not skip the recording.
    ok = finish(recording_, encoded, "recording", files_.recording) && ok;
  }
  return ok;
}

bool PictureOutput::Commit() {
  bool ok = true;
  for (std::optional<OutputFile>* file : {&screenshot_, &recording_})
    if (*file) ok = (*file)->Close() && ok;
  return ok;
}

}  // namespace headless
