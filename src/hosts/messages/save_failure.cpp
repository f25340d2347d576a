/*
 * Puts the DOS error of a failed save into words. ReportFailedSave passes a nonzero error to
 * SaveFailedLine, which looks it up in kMeanings, and sends the resulting line to Report.
 */
#include "hosts/messages/save_failure.h"

#include <string_view>

#include "app/application_file.h"
#include "hosts/messages/report.h"
#include "pc/dos.h"

namespace hosts {

namespace {

// One row of the table. The views point at string literals, so they stay valid for the whole run.
struct Meaning {
  int error;
  std::string_view name, cause;
};

// The errors a save can end with (the platform's errno to DOS table), and
// what causes them on this system.
constexpr Meaning kMeanings[] = {
    {pc::kDosPathNotFound, "path not found", "the directory to save it in is not there (was it removed?)"},
    {pc::kDosTooManyOpenFiles, "too many open files", "the program may open no more files"},
    {pc::kDosAccessDenied, "access denied",
     "VORNA.APP here is read-only or not a file, or this directory may not be written"},
    {pc::kDosDiskFull, "disk full", "the disk is full, or a quota or a limit on file sizes was reached"},
    {pc::kDosWriteProtected, "write-protected", "the file system is read-only"},
    {pc::kDosDriveNotReady, "drive not ready", "the file system's device is not there, or it did not answer for five seconds"},
    {pc::kDosGeneralFailure, "general failure", "the file system or the disk failed"},
};

}  // namespace

std::string SaveFailedLine(int error) {
  const std::string head = "the answers were not saved: ";
  const std::string number = "DOS error " + std::to_string(error);
  // The cause comes first and the number and DOS name follow in brackets. The first matching row
  // wins, so a second row for the same error would never be used.
  for (const Meaning& m : kMeanings)
    if (m.error == error) return head + std::string(m.cause) + " (" + number + ", " + std::string(m.name) + ")";
  // An error without a row still gets a line, with the file's name and the number in place of a
  // cause.
  return head + std::string(APPLICATION_FILE_NAME) + " could not be written (" + number + ")";
}

void ReportFailedSave(int error) {
  if (error) Report(SaveFailedLine(error));
}

}  // namespace hosts
