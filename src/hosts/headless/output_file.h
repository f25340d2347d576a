// The files a headless run writes besides VORNA.APP: the frame file, and
// screenshots and recordings. They fail in one way: a file that cannot be
// made or written whole is reported on standard error in one line that
// names it, and the run then exits with kOutputFailedStatus.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace headless {

inline constexpr int kOutputFailedStatus = 2;

// The one-line report: "vorna-apply: cannot write the WHAT PATH: REASON"
// (`error` an errno value; 0 leaves the reason out).
void ReportOutputFailure(std::string_view what, const std::string& path, int error);

class OutputFile {
 public:
  // `what` names the kind of file in the report ("frame file").
  OutputFile(std::string what, std::string path);
  ~OutputFile();  // closes quietly when Close was not called
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates or truncates the file. False, after the report, when it cannot.
  bool Open();
  // Appends bytes. After the first failure nothing more is written; Close
  // reports it.
  void Write(std::string_view bytes);
  // The stream, for a writer that takes one (libpng's png_init_io, say);
  // Close checks what went through it too.
  std::FILE* stream() const { return file_; }
  // Flushes and closes. False, after the report, when anything written did
  // not arrive (or Open had failed). Reports once however often it is
  // called.
  bool Close();

 private:
  void Fail(int error);

  std::string what_, path_;
  std::FILE* file_ = nullptr;
  bool failed_ = false, closed_ = false;
  int error_ = 0;
};

}  // namespace headless
