// The line mode's input, output and signals on Linux. Ctrl-C arrives as
// SIGINT in the terminal's normal mode and is the PC's Ctrl-Break; SIGTERM
// and SIGHUP end the run as they end the terminal host's. They reach the
// reader through the signal pipe (hosts/signals), so that a signal while it
// waits is taken at once.
#include "hosts/plain/line_io.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "hosts/messages/report.h"
#include "hosts/signals/signals.h"

namespace plain {

bool StartLineIo() {
  if (!hosts::TakeSignals(hosts::BreakAndEndingSignals())) {
    hosts::Report("cannot watch for signals");
    return false;
  }
  return true;
}

void EndLineIo() { hosts::ReleaseSignals(); }

bool WaitForInput(std::string& input) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {hosts::SignalPipe(), POLLIN, 0}};
  if (poll(fds, 2, -1) < 0) return errno == EINTR;
  if (fds[1].revents & POLLIN) return true;
  if (!fds[0].revents) return true;
  char chunk[4096];
  ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
  if (n > 0) input.append(chunk, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

bool WriteOutput(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      poll(&out, 1, -1);
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }
bool OutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

}  // namespace plain
