// What the benchmarks that run a program in a pseudo-terminal share: the
// program started in an 80 x 25 one, as TERM=xterm-256color, and what
// libvterm (the other side) answers written back to it, as a terminal's
// answers are.
#pragma once

#include <pty.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// Writes all of `bytes` to the pseudo-terminal `fd`; stops where the program
// has gone.
inline void WriteAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

// libvterm's output callback: `user` points to the pseudo-terminal's
// descriptor.
inline void WriteBack(const char* bytes, std::size_t length, void* user) {
  WriteAll(*static_cast<int*>(user), bytes, length);
}

// Starts `argv` in a new 80 x 25 pseudo-terminal whose other side is put in
// `fd`: the child's process id, -1 when none could be started.
inline pid_t StartInPty(const std::vector<std::string>& argv, int& fd) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  pid_t child = forkpty(&fd, nullptr, nullptr, &size);
  if (child == 0) {
    setenv("TERM", "xterm-256color", 1);
    unsetenv("COLORTERM");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return child;
}

}  // namespace bench
