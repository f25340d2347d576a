/*
 * Collects the bytes of one output file in memory, writes them out in large pieces and turns a
 * failure into at most one report. Write fills buffer_, Flush hands it to the platform's file,
 * Finish completes that file and Close commits it. Fail sets failed_, after which no more bytes
 * are taken and the file is dropped uncommitted. SameFileProblem stands apart and compares the
 * names of files pair by pair.
 */
#include "hosts/headless/output_file.h"

#include <cstdint>
#include <span>

#include "hosts/messages/printable.h"
#include "hosts/messages/report.h"
#include "platform/platform.h"

namespace headless {

namespace {

// Bytes collect up to this much before they go out in one write.
constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace

void ReportOutputFailure(std::string_view what, const std::string& path, int error) {
  std::string text = "cannot write the " + std::string(what) + " " + hosts::Printable(path);
  if (error != 0) text += ": " + platform::Reason(error);
  hosts::Report(text);
}

OutputFile::OutputFile(std::string what, std::string path, pc::KeepWaiting keepWaiting)
    : what_(std::move(what)), path_(std::move(path)), keepWaiting_(keepWaiting) {}

bool OutputFile::Open() {
  pc::FileError error = platform::OpenOutput(path_, file_);
  if (!error.Ok()) {
    Fail(error);
    // Close runs Finish, which makes the report, and sets closed_, so a later Close returns false
    // without a second one.
    return Close();
  }
  return true;
}

// The first failure is the one reported; its error is taken at once, before
// later calls overwrite it.
void OutputFile::Fail(const pc::FileError& error) {
  if (failed_) return;
  failed_ = true;
  // A refused wait arrives here as the DOS break error; givenUp_ then keeps Finish silent.
  givenUp_ = error.dos == pc::kDosBreak;
  error_ = error.system;
  buffer_.clear();
}

void OutputFile::Flush() {
  if (buffer_.empty() || !file_) return;
  std::size_t written = 0;
  pc::FileError error = file_->Write(std::span(reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size()),
                                     written, keepWaiting_);
  buffer_.clear();
  if (!error.Ok()) Fail(error);
}

void OutputFile::Write(std::string_view bytes) {
  if (failed_ || !file_) return;
  buffer_.append(bytes);
  // The limit starts a write but does not cap it: 65,000 bytes held and 1,000 added go out as one
  // write of 66,000.
  if (buffer_.size() >= kBufferBytes) Flush();
}

bool OutputFile::Finish() {
  if (finished_) return !failed_;
  finished_ = true;
  if (!failed_) Flush();
  // The Flush above may itself have failed, so failed_ is tested again.
  if (file_ && !failed_)
    if (pc::FileError error = file_->Finish(keepWaiting_); !error.Ok()) Fail(error);
  if (failed_) {
    file_.reset();
    if (!givenUp_) ReportOutputFailure(what_, path_, error_);
  }
  return !failed_;
}

bool OutputFile::Close() {
  if (closed_) return !failed_;
  closed_ = true;
  // Finish has already reported its failure, or kept silent for a file given up, so nothing is
  // said here.
  if (!Finish()) return false;
  if (file_)
    if (pc::FileError error = file_->Commit(nullptr); !error.Ok()) Fail(error);
  file_.reset();
  // Finish succeeded to get this far, so failed_ can only come from Commit.
  if (failed_) ReportOutputFailure(what_, path_, error_);
  return !failed_;
}

std::string SameFileProblem(const std::vector<NamedFile>& files) {
  auto named = [](const NamedFile& file) {
    return file.what + (file.path.empty() ? " (standard input)" : " " + hosts::Printable(file.path));
  };
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::size_t j = i + 1; j < files.size(); ++j)
      if (platform::SameFile({files[i].path, files[i].replaced, files[i].onlyRegular},
                             {files[j].path, files[j].replaced, files[j].onlyRegular}))
        return "the " + named(files[i]) + " and the " + named(files[j]) + " are the same file";
  return "";
}

}  // namespace headless
