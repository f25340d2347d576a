// Standard input, output and error kept open, and what goes to standard
// error, on POSIX.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace platform {

void KeepStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, which is this one: the ones before it are
    // open by now.
    int opened;
    do {
      opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    } while (opened < 0 && errno == EINTR);
    if (opened > fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void WriteError(std::string_view bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      return;  // nowhere to write it
    }
  }
}

}  // namespace platform
