// DOS file calls of the emulated PC: create (or truncate), write and close,
// on the host's file system in the current directory. Every call returns the
// DOS error number (0 on success), turned from the host's error as DOS would
// have reported the same trouble.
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

// The DOS error number for a host errno value.
int DosErrorFromErrno(int error);

// INT 21h AH=3Ch: creates `name`, or truncates it if it exists, for
// writing. On success `handle` is the new handle. When the call fails
// nothing is created and an existing file keeps its content.
int DosCreate(const std::string& name, std::uint16_t& handle);

// INT 21h AH=40h: writes `bytes`; `written` is how many were stored. As on
// DOS, a disk that fills up part way is no error: the count comes back
// short, and the caller decides what that means.
int DosWrite(std::uint16_t handle, std::span<const std::uint8_t> bytes, std::uint16_t& written);

// INT 21h AH=3Eh: closes the handle; it is released even when this fails.
int DosClose(std::uint16_t handle);

// What DOS does at process end: closes every handle still open, quietly.
void DosCloseAll();

}  // namespace pc
