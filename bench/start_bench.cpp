// How light the terminal program is beside dialog and whiptail, measured in
// the same run on the same pseudo-terminal: each is started in an 80 x 25
// pseudo-terminal whose other side is libvterm (which answers a program's
// queries as a terminal does), and timed from the fork to its first frame:
// the last byte of its first burst of output, once 5 ms pass with no more.
// Then, waiting in a form (ours: Enter once the menu stands still; dialog
// --form; whiptail --inputbox), its resident memory and the shared
// libraries it has loaded are read from /proc. And `--version`, the whole
// process from fork to exit. Each figure is the minimum and the median of
// the runs. Run it by hand:
//   build/<dir>/bench/start_bench [PROGRAM] [RUNS]
// PROGRAM defaults to this build's vorna-apply, RUNS to 20.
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
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pty_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Peer {
  std::string name;
  std::vector<std::string> argv;
  // Keys that take it from its first screen to a form, typed once the
  // screen has stood still; empty when the first screen is the form.
  std::string toForm;
};

struct Sample {
  double firstFrameMs = 0;
  long residentKiB = 0;
  int libraries = 0;
};

class Terminal {
 public:
  explicit Terminal(int fd) : fd_(fd), vt_(vterm_new(25, 80)) {
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, bench::WriteBack, &fd_);
    vterm_screen_reset(vterm_obtain_screen(vt_), 1);
  }
  ~Terminal() { vterm_free(vt_); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads until `quietMs` pass with no output, after at least one byte when
  // `needOutput`; false when `limitMs` pass first. `last` is the time of the
  // last byte read.
  bool ReadUntilQuiet(int quietMs, int limitMs, Clock::time_point& last, bool needOutput = false) {
    bool any = !needOutput;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count());
      if (left <= 0) return false;
      if (poll(&p, 1, std::min(quietMs, left)) <= 0) {
        if (any) return true;
        continue;
      }
      char buffer[65536];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;  // it ended
      last = Clock::now();
      any = true;
      vterm_input_write(vt_, buffer, static_cast<size_t>(n));
    }
  }

  void Type(const std::string& keys) { bench::WriteAll(fd_, keys.data(), keys.size()); }

 private:
  int fd_;
  VTerm* vt_;
};

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

int SharedLibraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string file = line.substr(slash);
    if (file.find(".so") != std::string::npos) files.insert(file);
  }
  return static_cast<int>(files.size());
}

void Stop(pid_t child, int fd) {
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(fd);
}

bool Measure(const Peer& peer, Sample& sample) {
  int fd = -1;
  const Clock::time_point start = Clock::now();
  pid_t child = bench::StartInPty(peer.argv, fd);
  if (child < 0) return false;
  Terminal terminal(fd);
  Clock::time_point last;
  bool ok = terminal.ReadUntilQuiet(5, 5000, last, true);
  sample.firstFrameMs = MillisSince(start, last);
  if (ok && !peer.toForm.empty()) {
    // Ours: the opening runs for some seconds; the menu then stands still.
    ok = terminal.ReadUntilQuiet(500, 15000, last);
    terminal.Type(peer.toForm);
  }
  if (ok) ok = terminal.ReadUntilQuiet(500, 15000, last);
  sample.residentKiB = ResidentKiB(child);
  sample.libraries = SharedLibraries(child);
  Stop(child, fd);
  return ok && sample.residentKiB > 0;
}

double VersionMs(const std::string& program) {
  const Clock::time_point start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp(program.c_str(), program.c_str(), "--version", nullptr);
    _exit(127);
  }
  waitpid(child, nullptr, 0);
  return MillisSince(start, Clock::now());
}

template <typename T>
std::pair<T, T> MinMedian(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 && *argv[1] ? argv[1] : VORNA_APPLY_BINARY;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const std::vector<Peer> peers = {
      {"vorna-apply", {program}, "\r"},
      {"dialog --form", {"dialog", "--form", "Apply as a coder", "20", "70", "8",
                         "Your handle:", "1", "1", "", "1", "30", "25", "25",
                         "Ya age:", "2", "1", "", "2", "30", "2", "2",
                         "Ya hometown:", "3", "1", "", "3", "30", "25", "25",
                         "Current affils:", "4", "1", "", "4", "30", "35", "50"}, ""},
      {"whiptail --inputbox", {"whiptail", "--inputbox", "Your handle:", "10", "60"}, ""},
  };
  std::printf("%d runs each, in an 80 x 25 pseudo-terminal answered by libvterm; minimum / median\n", runs);
  std::printf("%-22s %20s %20s %10s %16s\n", "", "first frame (ms)", "resident in a form", "libraries", "--version (ms)");
  double ourFrame = 0, dialogFrame = 0;
  long ourMemory = 0, dialogMemory = 0;
  int ourLibraries = 0;
  for (const Peer& peer : peers) {
    std::vector<double> frames, versions;
    std::vector<long> memory;
    int libraries = 0;
    for (int i = 0; i < runs; ++i) {
      Sample sample;
      if (!Measure(peer, sample)) {
        std::fprintf(stderr, "start_bench: %s did not come to its form (is it installed?)\n", peer.name.c_str());
        return 1;
      }
      frames.push_back(sample.firstFrameMs);
      memory.push_back(sample.residentKiB);
      libraries = sample.libraries;
      versions.push_back(VersionMs(peer.argv[0]));
    }
    auto [frameMin, frameMedian] = MinMedian(frames);
    auto [memoryMin, memoryMedian] = MinMedian(memory);
    auto [versionMin, versionMedian] = MinMedian(versions);
    std::printf("%-22s %9.2f / %-8.2f %9.1f / %-4.1f MiB %10d %7.2f / %-6.2f\n", peer.name.c_str(), frameMin,
                frameMedian, memoryMin / 1024.0, memoryMedian / 1024.0, libraries, versionMin, versionMedian);
    if (peer.name == "vorna-apply") ourFrame = frameMedian, ourMemory = memoryMedian, ourLibraries = libraries;
    if (peer.name == "dialog --form") dialogFrame = frameMedian, dialogMemory = memoryMedian;
  }
  std::printf("vorna-apply beside dialog: first frame %.2f x (goal 1.2 at most), resident memory %.2f x (goal 1.5 "
              "at most), %d shared libraries (goal under 15)\n",
              ourFrame / dialogFrame, static_cast<double>(ourMemory) / dialogMemory, ourLibraries);
  return 0;
}
