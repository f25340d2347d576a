// The line mode's input, output and signals on Linux. Ctrl-C arrives as
// SIGINT in the terminal's normal mode and is the PC's Ctrl-Break; SIGTERM
// and SIGHUP end the run as they end the terminal host's. They reach the
// reader through a pipe, so that a signal while it waits is taken at once.
// A signal ignored when the program started stays ignored.
#include "hosts/plain/line_io.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hosts/signals/fatal_signals.h"
#include "hosts/signals/signals.h"
#include "pc/pc.h"

namespace plain {

namespace {

constexpr int kForwardedSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

bool StartLineIo() {
  if (!hosts::OpenSignalPipe()) {
    std::fprintf(stderr, "vorna-apply: cannot watch for signals\n");
    return false;
  }
  for (int sig : kForwardedSignals) hosts::TakeSignal(sig, hosts::ForwardSignal);
  // Output that has gone (a closed pipe) is an error to see, not the end
  // of the process.
  hosts::TakeSignal(SIGPIPE, SIG_IGN);
  hosts::RemoveNewFilesOnFatalSignals();
  return true;
}

void EndLineIo() {
  hosts::RestoreFatalSignals();
  hosts::RestoreSignals();
  hosts::CloseSignalPipe();
}

bool WaitForInput(std::string& input) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {hosts::SignalPipeReadEnd(), POLLIN, 0}};
  if (poll(fds, 2, -1) < 0) return errno == EINTR;
  if (fds[1].revents & POLLIN) return true;
  if (!fds[0].revents) return true;
  char chunk[4096];
  ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
  if (n > 0) input.append(chunk, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

bool TakeSignals() {
  unsigned char signals[64];
  ssize_t n = read(hosts::SignalPipeReadEnd(), signals, sizeof signals);
  bool interrupted = false;
  for (ssize_t i = 0; i < n; ++i) {
    if (signals[i] == SIGINT) interrupted = true;
    if (signals[i] == SIGTERM || signals[i] == SIGHUP) throw pc::ProgramEnd{128 + signals[i]};
  }
  return interrupted;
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

void WriteError(std::string_view bytes) {
  ssize_t ignored = write(STDERR_FILENO, bytes.data(), bytes.size());
  (void)ignored;
}

bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }
bool OutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

}  // namespace plain
