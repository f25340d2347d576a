/*
 * Runs the program inside the test process and gives tests the surroundings they need: a throwaway
 * working directory, a file system that fails on request, and helpers for the shell and child
 * processes. A key script is parsed into steps for a recording host, a machine runs on that host,
 * and each frame copies the machine's state so that it outlives the machine. Waits on logs and
 * children share one polling loop, WaitFor. The working directory belongs to the whole process, so
 * nested scratch directories must end in the reverse order of their making.
 */
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "app/program.h"
#include "console/console.h"
#include "platform/platform.h"

namespace harness {

namespace {
// Every test's DOS calls go to this machine's own file system, as the
// program's do.
[[maybe_unused]] const bool kFilesInUse = (pc::UseFileSystem(&platform::Files()), true);
}  // namespace

// Columns and lines count from 1 and nothing checks them here, so the whole span must lie on the
// screen.
std::string Frame::Text(int column, int line, int length) const {
  std::string out;
  for (int i = 0; i < length; ++i) out += static_cast<char>(Char(column + i, line));
  return out;
}

std::string Frame::Line(int line) const {
  std::string out = Text(1, line, 80);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
  return out;
}

}  // namespace harness

template <>
harness::Frame recording::Recorded<harness::Frame>(const pc::Machine& machine, std::size_t number) {
  harness::Frame f;
  f.number = number;
  // Now() is divided by 1000 to give microseconds, dropping the remainder: 1,999 becomes 1.
  f.micros = machine.Now() / 1000;
  f.cursorColumn = machine.CursorColumn();
  f.cursorLine = machine.CursorLine();
  f.shapeStart = machine.CursorStart();
  f.shapeEnd = machine.CursorEnd();
  f.dac0 = machine.Dac(0);
  f.text = machine.text();
  return f;
}

namespace harness {

namespace {
std::vector<headless::ScriptStep> Steps(std::string_view keys) {
  headless::KeyScript script = headless::ParseKeyScript(keys);
  EXPECT_EQ(script.error, "");
  return std::move(script.steps);
}
}  // namespace

// The machine keeps to the host, so the host must be built first; the order of the members in the
// struct ensures it. The machine is attached before the console starts on it.
Rig::Rig(std::string_view keys) : host(Steps(keys)), machine(host) {
  pc::AttachPc(&machine);
  host.Deliver(machine);
  ConsoleStartUp();
}

Rig::~Rig() { pc::AttachPc(nullptr); }

Run RunKeys(std::string_view keys, NarrationListener* listener) {
  headless::KeyScript script = headless::ParseKeyScript(keys);
  EXPECT_EQ(script.error, "");
  RecordingHost host(std::move(script.steps));
  pc::Machine machine(host);
  host.Deliver(machine);
  Run run;
  run.status = RunProgram(machine, listener);
  // The frames are moved out only after the run, since the host adds to them until then.
  run.frames = std::move(host.frames);
  return run;
}

ScratchDirectory::ScratchDirectory() : previous_(std::filesystem::current_path()) {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("vorna-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
  std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  // Leaves the directory before deleting it; a failed deletion is ignored, so it cannot throw from
  // the destructor.
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

FaultyMount::FaultyMount(const std::filesystem::path& mountpoint, const std::vector<std::string>& faults)
    : mountpoint_(mountpoint), log_(mountpoint.string() + ".log") {
  std::filesystem::create_directories(mountpoint_);
  // The log must exist before the fork: the child opens it without O_CREAT.
  std::ofstream(log_).flush();
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    problem_ = "/dev/fuse: " + std::string(std::strerror(errno));
    return;
  }
  std::vector<std::string> args = {VORNA_FAULTY_FS, mountpoint_.string(), log_.string()};
  args.insert(args.end(), faults.begin(), faults.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change or go away before the
  // exec.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Close-on-exec shuts the child's spare pipe ends at the exec, while the copy dup2 puts on
  // standard output stays open. If the child dies, the read therefore sees the end of the pipe
  // instead of waiting out the 20 seconds.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    problem_ = "no pipe";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(ready[1], STDOUT_FILENO);
    int log = ::open(log_.c_str(), O_WRONLY | O_APPEND);
    if (log >= 0) ::dup2(log, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(ready[1]);
  // "ready" once mounted; nothing (the pipe closed) when it failed.
  pollfd wait{ready[0], POLLIN, 0};
  // One byte more than is read, so the text always ends in a zero.
  char said[16] = {};
  if (::poll(&wait, 1, 20000) <= 0 || ::read(ready[0], said, sizeof said - 1) <= 0 ||
      std::string(said).rfind("ready", 0) != 0)
    problem_ = "it did not mount: " + Log();
  ::close(ready[0]);
}

FaultyMount::~FaultyMount() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  // Should it not have unmounted itself.
  ::umount2(mountpoint_.c_str(), MNT_DETACH);
}

std::string FaultyMount::Log() const { return ReadFile(log_); }

bool FaultyMount::WaitForLog(const std::string& text, double seconds) const {
  return WaitFor([&] { return Log().find(text) != std::string::npos; }, seconds, 20);
}

std::vector<std::string> NamesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A single quote closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The test runs before the clock is looked at, so it is tried at least once even with 0 seconds.
bool WaitFor(const std::function<bool()>& test, double seconds, int everyMillis) {
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!test()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(everyMillis));
  }
  return true;
}

// Exit status 3 gives 3; an end by SIGTERM (15) gives 143.
int StatusOf(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

std::optional<int> WaitForChild(pid_t pid, double seconds) {
  std::optional<int> status;
  WaitFor(
      [&] {
        int wstatus = 0;
        // A successful waitpid reaps the child, so its status can be fetched only once.
        if (waitpid(pid, &wstatus, WNOHANG) == pid) status = StatusOf(wstatus);
        return status.has_value();
      },
      seconds, 5);
  return status;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

CoderApplication HeadlessCoderApplication() {
  CoderApplication app;
  app.script = "<Down><Enter>";
  for (const std::string& a : app.answers) app.script += a + "<Enter>";
  app.script += "<Esc>";
  ScratchDirectory scratch;
  EXPECT_EQ(RunKeys(app.script).status, 0);
  // Read here because the scratch directory, and the file with it, goes when the function returns.
  app.expected = ReadFile("VORNA.APP");
  EXPECT_NE(app.expected.find(" \xFA Hometown        : Ume\x86\r\n"), std::string::npos);
  return app;
}

}  // namespace harness
