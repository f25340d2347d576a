#include "pc/dos.h"

#include <array>
#include <memory>
#include <utility>

#include "pc/file_system.h"
#include "pc/pc.h"

namespace pc {

namespace {

FileSystem* Files = nullptr;

// The process's handle table, as DOS keeps twenty per program: 0-4 are the
// standard devices, so files get 5 upward. Each is a file being written,
// which takes its name at close.
constexpr int kHandles = 20;
constexpr int kFirstFileHandle = 5;
std::array<std::unique_ptr<NewFile>, kHandles> Handles;

NewFile* FileOf(std::uint16_t handle) {
  if (handle < kFirstFileHandle || handle >= kHandles) return nullptr;
  return Handles[handle].get();
}

// A write or sync that waits lets the machine's host take what came
// meanwhile; a Ctrl-Break gives the call up.
bool WaitOnMachine() { return !PcAttached() || Pc().FileWaits(); }

// CX holds the count: one call writes at most 65,535 bytes.
constexpr std::size_t kLongestWrite = 0xFFFF;

}  // namespace

void UseFileSystem(FileSystem* files) { Files = files; }
FileSystem* FileSystemInUse() { return Files; }

int DosCreate(const std::string& name, std::uint16_t& handle) {
  int slot = kFirstFileHandle;
  while (slot < kHandles && Handles[slot]) ++slot;
  if (slot == kHandles) return kDosTooManyOpenFiles;
  if (!Files) return kDosGeneralFailure;
  std::unique_ptr<NewFile> file;
  FileError error = Files->Create(name, file);
  if (!error.Ok()) return error.dos;
  Handles[slot] = std::move(file);
  handle = static_cast<std::uint16_t>(slot);
  return kDosOk;
}

int DosWrite(std::uint16_t handle, std::span<const std::uint8_t> bytes, std::uint16_t& written) {
  written = 0;
  NewFile* file = FileOf(handle);
  if (!file) return kDosInvalidHandle;
  std::size_t done = 0;
  FileError error = file->Write(bytes.first(bytes.size() < kLongestWrite ? bytes.size() : kLongestWrite), done,
                                WaitOnMachine);
  written = static_cast<std::uint16_t>(done);
  // A disk that is full (or a file at its size limit) is a short count on
  // DOS, not an error; anything else fails the call.
  return error.dos == kDosDiskFull ? kDosOk : error.dos;
}

int DosClose(std::uint16_t handle) {
  NewFile* file = FileOf(handle);
  if (!file) return kDosInvalidHandle;
  // The handle is released whatever the close says.
  std::unique_ptr<NewFile> closing = std::move(Handles[handle]);
  return closing->Commit(WaitOnMachine).dos;
}

void DosDiscard(std::uint16_t handle) {
  if (FileOf(handle)) Handles[handle].reset();
}

void DosCloseAll() {
  for (std::unique_ptr<NewFile>& file : Handles) file.reset();
}

}  // namespace pc
