// DOS file calls of the emulated PC: create (or replace), write and close,
// relative to the current directory, on the file system that the program's
// start gave the PC (pc/file_system.h). Every call returns the DOS error
// number (0 on success), turned from the system's error as DOS would have
// reported the same trouble.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pc {

// DOS error numbers this layer gives back. The critical errors (150 and up)
// come back at once, as when the critical-error handler fails the call.
inline constexpr int kDosOk = 0;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpenFiles = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosInvalidHandle = 6;
inline constexpr int kDosDiskFull = 101;
inline constexpr int kDosWriteProtected = 150;
inline constexpr int kDosDriveNotReady = 152;
inline constexpr int kDosGeneralFailure = 162;
// Not an error DOS reports: a write or close that waited for the file
// system was given up because Ctrl-Break was pressed meanwhile, where DOS
// would have called the program's Ctrl-Break handler. The caller ends the
// run as Ctrl-Break does; the file is not saved.
inline constexpr int kDosBreak = -1;

// INT 21h AH=3Ch: creates `name`, or replaces it if it exists, for writing.
// The bytes written collect in a new file of a unique name beside `name`
// (private to this user until DosClose gives it the protection a new file
// gets, or the old file's), which takes the name only once DosClose has put
// it on the disk whole. Until then, and for ever if the writing fails,
// `name` keeps its old file.
// Refused with 5, as DOS refuses a read-only file or a device it cannot
// write: an existing `name` that is read-only for everybody (DOS's
// read-only attribute, root too) or that this user may not write, or one
// that is not a plain file (a directory, FIFO, device or socket; none of
// them is opened). A symbolic link named `name` is replaced, never written
// through; a `name` that goes away while it is looked at is free.
// On success `handle` is the new handle; when the call fails nothing is
// created.
int DosCreate(const std::string& name, std::uint16_t& handle);

// INT 21h AH=40h: writes `bytes`; `written` is how many were stored. As on
// DOS, a disk that fills up part way is no error: the count comes back
// short, and the caller decides what that means. A file system that keeps
// saying "try again" is waited for (the machine's host takes keys and
// signals meanwhile) for a few seconds at most, and then fails the call
// with 152 (drive not ready); a Ctrl-Break meanwhile gives it up (kDosBreak).
int DosWrite(std::uint16_t handle, std::span<const std::uint8_t> bytes, std::uint16_t& written);

// INT 21h AH=3Eh: closes the handle; it is released even when this fails.
// A file from DosCreate is flushed to the disk (waiting as DosWrite does)
// and then takes its name, replacing what is there by then (checked again as
// DosCreate checks it); if any step fails the new file is removed and the
// old one stays. Once the name holds the new file nothing fails the call.
int DosClose(std::uint16_t handle);

// Closes the handle and drops the file it was writing: the name keeps its
// old file. For a save that has failed part way.
void DosDiscard(std::uint16_t handle);

// What DOS does at process end, and the fresh start of a run: every handle
// still open is closed, quietly, and the files they were writing are
// dropped, so that an interrupted save never replaces a file.
void DosCloseAll();

}  // namespace pc
