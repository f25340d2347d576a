#include "app/application_file.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "app/form_run.h"
#include "app/narration.h"
#include "console/console.h"
#include "pc/dos.h"
#include "pc/pc.h"
#include "pc/truename.h"
#include "pictures/pictures.h"

const std::string CONTACT_LINE = [] {
  std::string line = "     Please call " + std::string(HOME_BOARD_NAME) + " at " + std::string(HOME_BOARD_PHONE);
  if (line.size() < SEPARATOR_LINE.size()) line.resize(SEPARATOR_LINE.size(), ' ');
  return line;
}();

namespace {

// The code addresses a run-time error report names, one per checked
// operation, so that a report tells which of them failed.
struct CodeAddress {
  std::uint16_t segment, offset;
};
constexpr CodeAddress kCreateAddress = {0x0000, 0x0A4E};
constexpr CodeAddress kWriteAddress = {0x0000, 0x0B27};
constexpr CodeAddress kCloseAddress = {0x0000, 0x0C93};

constexpr std::string_view kRequestLine = " Now please write a few lines why we should pic your board : ";

// The run-time library's text-file record: the handle and its 128-byte
// buffer, which goes to DOS each time it fills and once more at close. One
// lives for one save, so that nothing of a save carries over to the next.
struct TextFile {
  std::uint16_t handle = 0;
  std::array<std::uint8_t, 128> buffer{};
  std::size_t used = 0;
  // While set, leaving the save by any way but the close (a failed write,
  // or anything thrown) drops the new file and keeps the old one.
  bool open = false;

  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile() {
    if (open) pc::DosDiscard(handle);
  }
};

[[noreturn]] void ReportRuntimeError(int error, CodeAddress at) {
  // A save given up for a Ctrl-Break ends as Ctrl-Break does ("^C", 255),
  // without a report: nothing failed, and the old file stays.
  if (error == pc::kDosBreak) {
    ConsoleCheckBreak();
    error = pc::kDosGeneralFailure;
  }
  pc::Pc().host().FileNotSaved(error);
  char report[48];
  int length = std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X.\r\n", error, at.segment, at.offset);
  ConsoleWrite(report);
  if (Narration) Narration->RuntimeErrorShown(std::string_view(report, static_cast<std::size_t>(length) - 2));
  throw pc::ProgramEnd{error};
}

// A write that stores fewer bytes than it was given means a full disk.
int Flush(TextFile& file) {
  if (file.used == 0) return pc::kDosOk;
  std::uint16_t written = 0;
  int error = pc::DosWrite(file.handle, std::span(file.buffer.data(), file.used), written);
  std::size_t asked = file.used;
  file.used = 0;
  if (error != pc::kDosOk) return error;
  return written < asked ? pc::kDosDiskFull : pc::kDosOk;
}

int PutByte(TextFile& file, std::uint8_t byte) {
  file.buffer[file.used++] = byte;
  return file.used == file.buffer.size() ? Flush(file) : pc::kDosOk;
}

// One line and its CR LF, checked at once.
void WriteLine(TextFile& file, std::string_view first, std::string_view second = {}) {
  int error = pc::kDosOk;
  for (std::string_view part : {first, second})
    for (char c : part)
      if (error == pc::kDosOk) error = PutByte(file, static_cast<std::uint8_t>(c));
  if (error == pc::kDosOk) error = PutByte(file, 13);
  if (error == pc::kDosOk) error = PutByte(file, 10);
  if (error != pc::kDosOk) ReportRuntimeError(error, kWriteAddress);
}

}  // namespace

void SaveApplication(int type, std::span<const std::string> answers) {
  const FormSpec& form = FormSpecs[type];
  TextFile file;
  int error = pc::DosCreate(std::string(APPLICATION_FILE_NAME), file.handle);
  if (error != pc::kDosOk) ReportRuntimeError(error, kCreateAddress);
  file.open = true;

  WriteLine(file, "");
  WriteLine(file, SEPARATOR_LINE);
  WriteLine(file, TITLE_LINE);
  WriteLine(file, SEPARATOR_LINE);
  WriteLine(file, "");
  WriteLine(file, form.headerLine);
  WriteLine(file, "");
  for (std::size_t i = 0; i < form.fields.size(); ++i) WriteLine(file, form.fields[i].fileLabel, answers[i]);
  if (form.requestBlock) {
    WriteLine(file, "");
    WriteLine(file, kRequestLine);
    for (int i = 0; i < 3; ++i) WriteLine(file, " ");
  }
  WriteLine(file, "");
  WriteLine(file, SEPARATOR_LINE);
  WriteLine(file, CONTACT_LINE);
  WriteLine(file, SEPARATOR_LINE);

  // A failed last write drops the file (the destructor); only a file that
  // is whole is closed, which gives it its name.
  error = Flush(file);
  if (error == pc::kDosOk) {
    file.open = false;
    error = pc::DosClose(file.handle);
  }
  if (error != pc::kDosOk) ReportRuntimeError(error, kCloseAddress);
  std::string fullName;
  if (pc::DosTrueName(std::string(APPLICATION_FILE_NAME), fullName) == pc::kDosOk)
    pc::Pc().host().FileSaved(fullName);
}
