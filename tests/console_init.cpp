// The first process of a small Linux system booted for the Linux console
// test: it runs the program on the VGA text console (tty1, TERM=linux),
// types keys into the console's input queue (TIOCSTI, as the keyboard
// would), and reports on the serial line what the console shows
// (/dev/vcsa1: characters and attributes) and how the run ended. It
// follows /steps, one step a line:
//   screen NAME  wait until the console shows the frame /frames/NAME, then
//                report the console's screen
//   keys HEX     type these bytes
//   exit         wait for the program's end and report its status, and
//                whether the console's modes and palette came back
// and then powers the machine off.
#include <fcntl.h>
#include <linux/kd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kColumns = 80, kLines = 25;
constexpr auto kStepTime = std::chrono::seconds(90);

FILE* Log = stdout;

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The console's screen: a header of lines, columns, cursor column and line
// (from 0), then a character and an attribute per cell.
std::string Screen() { return ReadFile("/dev/vcsa1"); }

bool Blank(unsigned char code) { return code == 0x00 || code == 0x20 || code == 0xFF; }

// Whether the console shows `frame` (80 x 25 cells of character and
// attribute, as the emulated PC holds them): every character with its
// attribute, and every blank with its background.
bool Shows(const std::string& screen, const std::string& frame) {
  if (screen.size() < 4 + 2 * kColumns * kLines || frame.size() != 2 * kColumns * kLines) return false;
  for (int i = 0; i < kColumns * kLines; ++i) {
    auto code = static_cast<unsigned char>(frame[2 * i]), attribute = static_cast<unsigned char>(frame[2 * i + 1]);
    auto shownCode = static_cast<unsigned char>(screen[4 + 2 * i]);
    auto shownAttribute = static_cast<unsigned char>(screen[4 + 2 * i + 1]);
    if (Blank(code) ? shownCode != 0x20 || (shownAttribute & 0x70) != (attribute & 0x70)
                    : shownCode != code || shownAttribute != attribute)
      return false;
  }
  return true;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

struct ConsoleState {
  termios modes{};
  unsigned char palette[48]{};
};

bool StateOf(int fd, ConsoleState& state) {
  return tcgetattr(fd, &state.modes) == 0 && ioctl(fd, GIO_CMAP, state.palette) == 0;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// As a login shell runs the program on the console: a session of its own
// with the console as its controlling terminal, the program its foreground
// job. It reports how the program ended and the console's state then (the
// console is hung up when this session ends, so it looks first).
[[noreturn]] void Shell() {
  setsid();
  int tty = open("/dev/tty1", O_RDWR);
  ConsoleState before, after;
  StateOf(tty, before);
  pid_t program = fork();
  if (program == 0) {
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(tty, getpid());
    signal(SIGTTOU, SIG_DFL);
    int serial = open("/dev/ttyS0", O_WRONLY);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(serial, 2);
    chdir("/tmp");
    const char* environment[] = {"TERM=linux", "HOME=/tmp", "PATH=/bin", "LANG=C.UTF-8", nullptr};
    execle("/vorna-apply", "/vorna-apply", static_cast<char*>(nullptr), environment);
    _exit(127);
  }
  setpgid(program, program);
  int status = 0;
  while (waitpid(program, &status, 0) != program) {
  }
  signal(SIGTTOU, SIG_IGN);
  tcsetpgrp(tty, getpgrp());
  StateOf(tty, after);
  std::fprintf(Log, "EXIT %d modes=%s palette=%s\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
               SameModes(before.modes, after.modes) ? "restored" : "changed",
               std::memcmp(before.palette, after.palette, sizeof before.palette) == 0 ? "restored" : "changed");
  std::fflush(Log);
  _exit(0);
}

void PowerOff() {
  std::fflush(Log);
  sync();
  reboot(RB_POWER_OFF);
  _exit(0);
}

}  // namespace

int main() {
  mount("proc", "/proc", "proc", 0, nullptr);
  mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
  mkdir("/tmp", 0777);
  if (FILE* serial = std::fopen("/dev/ttyS0", "w")) Log = serial;
  std::setvbuf(Log, nullptr, _IOLBF, 0);

  // For typing: any descriptor of the console will do.
  int console = open("/dev/tty1", O_RDWR | O_NOCTTY);
  pid_t shell = fork();
  if (shell == 0) Shell();

  std::istringstream steps(ReadFile("/steps"));
  std::string step, argument;
  while (steps >> step >> argument) {
    if (step == "screen") {
      std::string frame = ReadFile("/frames/" + argument);
      Clock::time_point giveUp = Clock::now() + kStepTime;
      std::string shown = Screen();
      while (!Shows(shown, frame) && Clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shown = Screen();
      }
      std::fprintf(Log, "SCREEN %s %s %s\n", argument.c_str(), Shows(shown, frame) ? "shown" : "differs",
                   Hex(shown).c_str());
    } else if (step == "keys") {
      for (char c : Unhex(argument)) ioctl(console, TIOCSTI, &c);
    } else if (step == "exit") {
      Clock::time_point giveUp = Clock::now() + kStepTime;
      int status = 0;
      while (waitpid(shell, &status, WNOHANG) != shell && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::fprintf(Log, "DONE\n");
  PowerOff();
}
