#include "hosts/headless/output_file.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "hosts/messages/printable.h"

namespace headless {

void ReportOutputFailure(std::string_view what, const std::string& path, int error) {
  std::cerr << "vorna-apply: cannot write the " << what << " " << hosts::Printable(path);
  if (error != 0) std::cerr << ": " << std::strerror(error);
  std::cerr << "\n";
}

OutputFile::OutputFile(std::string what, std::string path) : what_(std::move(what)), path_(std::move(path)) {}

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
}

bool OutputFile::Open() {
  file_ = std::fopen(path_.c_str(), "wb");
  if (!file_) {
    Fail(errno);
    return Close();
  }
  return true;
}

// The first failure is the one reported; its errno is taken at once, before
// later calls overwrite it.
void OutputFile::Fail(int error) {
  if (failed_) return;
  failed_ = true;
  error_ = error;
}

void OutputFile::Write(std::string_view bytes) {
  if (failed_ || !file_) return;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) Fail(errno);
}

bool OutputFile::Close() {
  if (closed_) return !failed_;
  closed_ = true;
  if (file_) {
    errno = 0;
    if (std::ferror(file_)) Fail(errno);
    errno = 0;
    if (std::fflush(file_) != 0) Fail(errno);
    errno = 0;
    if (std::fclose(file_) != 0) Fail(errno);
    file_ = nullptr;
  }
  if (failed_) ReportOutputFailure(what_, path_, error_);
  return !failed_;
}

}  // namespace headless
