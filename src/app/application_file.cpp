#include "app/application_file.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "app/form_run.h"
#include "console/console.h"
#include "pc/dos.h"
#include "pc/pc.h"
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

constexpr std::string_view kTitleLine = "Vorna Apply Generator v1.02";
constexpr std::string_view kRequestLine = " Now please write a few lines why we should pic your board : ";

// The run-time library's text-file record: the handle and its 128-byte
// buffer, which goes to DOS each time it fills and once more at close.
struct TextFile {
  std::uint16_t handle = 0;
  std::array<std::uint8_t, 128> buffer{};
  std::size_t used = 0;
};
TextFile AppFile;

[[noreturn]] void ReportRuntimeError(int error, CodeAddress at) {
  char report[48];
  std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X.\r\n", error, at.segment, at.offset);
  ConsoleWrite(report);
  throw pc::ProgramEnd{error};
}

// A write that stores fewer bytes than it was given means a full disk.
int FlushAppFile() {
  if (AppFile.used == 0) return pc::kDosOk;
  std::uint16_t written = 0;
  int error = pc::DosWrite(AppFile.handle, std::span(AppFile.buffer.data(), AppFile.used), written);
  std::size_t asked = AppFile.used;
  AppFile.used = 0;
  if (error != pc::kDosOk) return error;
  return written < asked ? pc::kDosDiskFull : pc::kDosOk;
}

int PutByte(std::uint8_t byte) {
  AppFile.buffer[AppFile.used++] = byte;
  return AppFile.used == AppFile.buffer.size() ? FlushAppFile() : pc::kDosOk;
}

// One line and its CR LF, checked at once.
void WriteLine(std::string_view first, std::string_view second = {}) {
  int error = pc::kDosOk;
  for (std::string_view part : {first, second})
    for (char c : part)
      if (error == pc::kDosOk) error = PutByte(static_cast<std::uint8_t>(c));
  if (error == pc::kDosOk) error = PutByte(13);
  if (error == pc::kDosOk) error = PutByte(10);
  if (error != pc::kDosOk) ReportRuntimeError(error, kWriteAddress);
}

}  // namespace

void SaveApplication(int type, std::span<const std::string> answers) {
  const FormSpec& form = FormSpecs[type];
  AppFile.used = 0;
  int error = pc::DosCreate(std::string(APPLICATION_FILE_NAME), AppFile.handle);
  if (error != pc::kDosOk) ReportRuntimeError(error, kCreateAddress);

  WriteLine("");
  WriteLine(SEPARATOR_LINE);
  WriteLine(kTitleLine);
  WriteLine(SEPARATOR_LINE);
  WriteLine("");
  WriteLine(form.headerLine);
  WriteLine("");
  for (std::size_t i = 0; i < form.fields.size(); ++i) WriteLine(form.fields[i].fileLabel, answers[i]);
  if (form.requestBlock) {
    WriteLine("");
    WriteLine(kRequestLine);
    for (int i = 0; i < 3; ++i) WriteLine(" ");
  }
  WriteLine("");
  WriteLine(SEPARATOR_LINE);
  WriteLine(CONTACT_LINE);
  WriteLine(SEPARATOR_LINE);

  // The handle goes back to DOS even when the last write failed; the first
  // failure is the one reported.
  error = FlushAppFile();
  int closeError = pc::DosClose(AppFile.handle);
  if (error == pc::kDosOk) error = closeError;
  if (error != pc::kDosOk) ReportRuntimeError(error, kCloseAddress);
}
