// Standard input, output and error on Windows: a program started without
// one has no handle for it (GetStdHandle gives null), and handles are not
// numbers that a file opened later could take, so nothing is needed; every
// host checks the handle it writes to.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

void KeepStandardStreams() {}

void WriteError(std::string_view bytes) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  for (std::size_t sent = 0; sent < bytes.size();) {
    DWORD n = 0;
    if (!::WriteFile(error, bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent), &n, nullptr) || n == 0)
      return;
    sent += n;
  }
}

}  // namespace platform
