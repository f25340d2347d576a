// Records a whole run (the opening, the three forms typed, Quit: the key
// script bench/whole_run.keys) as --record does, and prints the GIF's size
// and the encoder's time beside what gifsicle makes of the same file with
// -O1 and -O3, measured in the same run. Run it by hand on a release build:
//   build/release/bench/gif_bench [KEYS]
// It works in a scratch directory of its own (the forms are saved there)
// and needs gifsicle on the PATH.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "hosts/headless/headless.h"
#include "pc/screen.h"
#include "platform/platform.h"
#include "vga/files/picture_files.h"
#include "vga/scanout.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The headless host, every presented frame scanned out and recorded, with
// the time the scan-out and the encoder take kept apart.
class BenchHost : public headless::HeadlessHost {
 public:
  BenchHost(std::vector<headless::ScriptStep> steps, std::string& gif)
      : HeadlessHost(std::move(steps), nullptr),
        recording_([&gif](const std::uint8_t* b, std::size_t n) { gif.append(reinterpret_cast<const char*>(b), n); }) {}
  void Present(pc::Machine& machine) override {
    HeadlessHost::Present(machine);
    const pc::Screen screen = pc::ScreenOf(machine);
    auto start = Clock::now();
    const int redrawn = scanOut_.Draw(screen);
    auto drawn = Clock::now();
    if (redrawn > 0 || !shown_) recording_.Show(scanOut_.image(), screen.at);
    encoding += Clock::now() - drawn;
    scanning += drawn - start;
    shown_ = true;
    lastAt = screen.at;
  }
  bool Finish() {
    auto start = Clock::now();
    const bool ok = recording_.Finish(lastAt);
    encoding += Clock::now() - start;
    return ok;
  }
  Clock::duration encoding{}, scanning{};
  pc::Nanos lastAt = 0;

 private:
  vga::ScanOut scanOut_;
  vga::GifRecording recording_;
  bool shown_ = false;
};

// Runs a program with these arguments (no shell); its exit status, or -1.
int Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  pc::UseFileSystem(&platform::Files());
  const std::filesystem::path keysPath =
      std::filesystem::absolute(argc > 1 ? argv[1] : VORNA_BENCH_DIR "/whole_run.keys");
  std::ifstream in(keysPath);
  std::stringstream text;
  text << in.rdbuf();
  const headless::KeyScript keys = headless::ParseKeyScript(text.str());
  if (!in || !keys.error.empty()) {
    std::fprintf(stderr, "gif_bench: cannot use the key script %s %s\n", keysPath.c_str(), keys.error.c_str());
    return 1;
  }
  char scratch[] = "/tmp/gif_bench.XXXXXX";
  if (!mkdtemp(scratch)) {
    std::perror("gif_bench: mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = scratch, previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  // The best of three rounds for the times; the file is the same each time.
  std::string gif;
  double encoding = 1e30, scanning = 1e30;
  std::uint64_t frames = 0;
  double runSeconds = 0;
  for (int round = 0; round < 3; ++round) {
    gif.clear();
    BenchHost host(keys.steps, gif);
    pc::Machine machine(host);
    host.Deliver(machine);
    const int status = RunProgram(machine);
    if (status != 0 || !host.Finish()) {
      std::fprintf(stderr, "gif_bench: the run ended with status %d, or the recording failed\n", status);
      return 1;
    }
    encoding = std::min(encoding, Seconds(host.encoding));
    scanning = std::min(scanning, Seconds(host.scanning));
    frames = host.FramesPresented();
    runSeconds = static_cast<double>(host.lastAt) / 1e9;
  }
  std::ofstream("run.gif", std::ios::binary) << gif;

  struct Peer {
    const char* option;
    std::uintmax_t bytes = 0;
    double seconds = 1e30;
  } peers[] = {{"-O1"}, {"-O3"}};
  for (Peer& p : peers) {
    for (int round = 0; round < 3; ++round) {
      auto start = Clock::now();
      if (Spawn({"gifsicle", p.option, "run.gif", "-o", "peer.gif"}) != 0) {
        std::fprintf(stderr, "gif_bench: gifsicle %s failed (is it installed?)\n", p.option);
        return 1;
      }
      p.seconds = std::min(p.seconds, Seconds(Clock::now() - start));
    }
    p.bytes = std::filesystem::file_size("peer.gif");
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);

  const double ours = static_cast<double>(gif.size());
  std::printf("whole run: %llu frames presented, %.1f s on the virtual clock\n",
              static_cast<unsigned long long>(frames), runSeconds);
  std::printf("%-22s %9s %13s %9s\n", "", "bytes", "ours / this", "seconds");
  std::printf("%-22s %9zu %13s %9.3f   encoding (the scan-out %.3f s more)\n", "ours", gif.size(), "", encoding,
              scanning);
  for (const Peer& p : peers)
    std::printf("gifsicle %-13s %9ju %13.4f %9.3f   its whole run\n", (std::string(p.option) + " of ours").c_str(),
                p.bytes, ours / static_cast<double>(p.bytes), p.seconds);
  std::printf("goal: ours <= 1.05 x gifsicle -O3\n");
  return 0;
}
