// How far behind a slow terminal falls, and how soon it is handed back after
// the end: the program in an 80 x 25 pseudo-terminal whose other side is
// libvterm (which answers the program's queries as a terminal does), read
// at full speed and at 2,000 bytes a second (a 19,200-baud line), as a
// person uses it: Down typed early in the opening, then Esc in the menu,
// 2.5 s after the start (when the program has drawn the menu, and a slow
// terminal is still far behind) or 9 s after it (when even a slow one has
// long caught up), and the closing shown. Each row gives the seconds from
// the Esc to the terminal's last byte and to the program's exit, from the
// exit to the last byte (how long after the end the terminal is back), and
// the bytes the terminal read after the Esc; the row at full speed is what the
// end itself costs, and its bytes at the slow rate are the least a slow line
// must take. Each figure is the median of the runs. Run it by hand, with one
// program or more (a build before a change beside one after it):
//   build/<dir>/bench/slow_terminal_bench [RUNS] [PROGRAM...]
// RUNS defaults to 3, PROGRAM to this build's vorna-apply.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pty_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

struct Sample {
  double lastByte = 0;  // seconds from the Esc
  double exited = 0;
  long bytesAfter = 0;
};

// When Down is typed, in seconds from the program's first byte: while the
// opening runs.
constexpr double kDownAt = 0.3;

bool Measure(const std::string& program, int bytesPerSecond, double escAt, Sample& sample) {
  int fd = -1;
  pid_t child = bench::StartInPty({program}, fd);
  if (child < 0) return false;
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  vterm_output_set_callback(vt, bench::WriteBack, &fd);
  vterm_screen_reset(vterm_obtain_screen(vt), 1);
  // A slice of the rate every 50 ms, as a line delivers it.
  constexpr int kSlices = 20;
  const std::size_t most = bytesPerSecond > 0 ? static_cast<std::size_t>(bytesPerSecond / kSlices) : 65536;
  std::optional<Clock::time_point> first, esc, exited;
  bool down = false;
  Clock::time_point last{};
  const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(90);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now > giveUp) break;
    if (first && !down && SecondsSince(*first, now) >= kDownAt) {
      bench::WriteAll(fd, "\x1b[B", 3);
      down = true;
    }
    if (first && !esc && SecondsSince(*first, now) >= escAt) {
      bench::WriteAll(fd, "\x1b", 1);
      esc = now;
    }
    if (!exited) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) exited = Clock::now();
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char buffer[65536];
    ssize_t n = read(fd, buffer, most);
    if (n <= 0) break;  // the program has ended and everything is read
    last = Clock::now();
    if (!first) first = last;
    if (esc) sample.bytesAfter += n;
    vterm_input_write(vt, buffer, static_cast<size_t>(n));
    if (bytesPerSecond > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kSlices));
  }
  if (!exited) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) != child) kill(child, SIGKILL), waitpid(child, &status, 0);
    exited = Clock::now();
  }
  close(fd);
  vterm_free(vt);
  if (!esc) return false;
  sample.lastByte = SecondsSince(*esc, last);
  sample.exited = SecondsSince(*esc, *exited);
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<std::string> programs;
  for (int i = 2; i < argc; ++i) programs.push_back(argv[i]);
  if (programs.empty()) programs.push_back(VORNA_APPLY_BINARY);
  constexpr int kSlow = 2000;
  std::printf("%d runs each, 80 x 25, TERM=xterm-256color, libvterm answering; medians, from the Esc that ends it\n",
              runs);
  for (double escAt : {2.5, 9.0}) {
    std::printf("\nEsc %.1f s after the start\n%-48s %12s %14s %14s %12s\n", escAt, "", "last byte (s)",
                "program exit (s)", "back after exit", "bytes after");
    for (const std::string& program : programs) {
      for (int rate : {0, kSlow}) {
        std::vector<double> lastBytes, exits, backs, bytes;
        for (int i = 0; i < runs; ++i) {
          Sample sample;
          if (!Measure(program, rate, escAt, sample)) {
            std::fprintf(stderr, "slow_terminal_bench: %s did not run to its end\n", program.c_str());
            return 1;
          }
          lastBytes.push_back(sample.lastByte);
          exits.push_back(sample.exited);
          backs.push_back(std::max(0.0, sample.lastByte - sample.exited));
          bytes.push_back(static_cast<double>(sample.bytesAfter));
        }
        std::string name = program.substr(program.size() > 30 ? program.size() - 30 : 0);
        name += rate ? ", 2,000 B/s" : ", full speed";
        std::printf("%-48s %12.2f %14.2f %14.2f %12.0f\n", name.c_str(), Median(lastBytes), Median(exits), Median(backs),
                    Median(bytes));
        if (!rate)
          std::printf("%-48s %12.2f\n", "  the end's own bytes at 2,000 B/s (least)", Median(bytes) / kSlow);
      }
    }
  }
  return 0;
}
