// Whole runs of the program in this process, on the headless host, with
// every presented frame kept for inspection.
#pragma once

#include <array>
#include <cstdint>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/headless/headless.h"
#include "pc/pc.h"
#include "recording_host.h"

class NarrationListener;

namespace harness {

struct Frame {
  std::uint64_t number = 0;
  std::uint64_t micros = 0;
  int cursorColumn = 0, cursorLine = 0;
  std::uint8_t shapeStart = 0, shapeEnd = 0;
  pc::DacEntry dac0;
  std::array<std::uint8_t, pc::kTextBytes> text{};

  std::uint8_t Char(int column, int line) const { return text[Offset(column, line)]; }
  std::uint8_t Attr(int column, int line) const { return text[Offset(column, line) + 1]; }
  // The characters of `length` cells from (column, line), as bytes.
  std::string Text(int column, int line, int length) const;
  // The characters of one whole line, trailing blanks (20h and 00h) cut.
  std::string Line(int line) const;
  bool CursorVisible() const { return (shapeStart & 0x20) == 0; }
  static std::size_t Offset(int column, int line) {
    return static_cast<std::size_t>((line - 1) * 160 + (column - 1) * 2);
  }
};

}  // namespace harness

template <>
harness::Frame recording::Recorded<harness::Frame>(const pc::Machine& machine, std::size_t number);

namespace harness {

using RecordingHost = recording::RecordingHost<Frame>;

struct Run {
  int status = -1;
  std::vector<Frame> frames;
  const Frame& Last() const { return frames.back(); }
  // The index of the first frame from `from` on for which `test` holds, or -1.
  template <class Test>
  int Find(Test test, std::size_t from = 0) const {
    for (std::size_t i = from; i < frames.size(); ++i)
      if (test(frames[i])) return static_cast<int>(i);
    return -1;
  }
};

// A machine on a recording headless host, attached and with the console
// started, for driving single routines. Detaches on destruction.
struct Rig {
  explicit Rig(std::string_view keys = "");
  ~Rig();
  RecordingHost host;
  pc::Machine machine;
};

// Runs the whole program with the key script `keys` (fails the test on a
// bad script), telling `listener`, if any, what it shows and asks.
Run RunKeys(std::string_view keys, NarrationListener* listener = nullptr);

// A fresh, empty working directory for the duration of a test; the old one
// comes back on destruction.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_, previous_;
};

std::string ReadFile(const std::filesystem::path& path);

// The names in `directory`, hidden ones included, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& directory);

// A coder's application as a person types it into a real host, and what a
// headless run of the same keys saves: the file every host must save too.
struct CoderApplication {
  // The eight answers, as UTF-8 (one of them has a character that code page
  // 437 holds at 86h).
  std::vector<std::string> answers = {"Zed", "19", "Ume\u00e5", "zed@example.org",
                                      "Vorna", "none", "since '91", "Turbo Pascal 7"};
  std::string script;    // the key script: menu, answers, Esc in the menu
  std::string expected;  // the VORNA.APP a headless run of it saves
};
CoderApplication HeadlessCoderApplication();

// Runs `command` through the shell and returns what it wrote to standard
// output.
std::string Shell(const std::string& command);
// `s` quoted for the shell, whatever it holds.
std::string Quote(const std::string& s);

// Polls `test` every `everyMillis` until it holds, for at most `seconds`.
bool WaitFor(const std::function<bool()>& test, double seconds = 20, int everyMillis = 50);

// A child's end as a shell tells it: its exit status, or 128 + the signal
// that ended it.
int StatusOf(int wstatus);
// Waits for the child `pid` to end, for at most `seconds` (0: only looks):
// its StatusOf, or nothing while it still runs.
std::optional<int> WaitForChild(pid_t pid, double seconds);

// The tests' faulty file system (vorna_faulty_fs: a FUSE file system in
// memory whose writes and syncs of new files go wrong as asked) mounted on
// `mountpoint`, which is made, for as long as this lives; `faults` are the
// file system's options ("--fsync", "stall", ...). Its log of what it made
// go wrong sits beside the mount point. The destructor unmounts it (and
// the file system unmounts itself should the tests' process die).
class FaultyMount {
 public:
  FaultyMount(const std::filesystem::path& mountpoint, const std::vector<std::string>& faults);
  ~FaultyMount();
  FaultyMount(const FaultyMount&) = delete;
  FaultyMount& operator=(const FaultyMount&) = delete;

  // Empty once mounted; else why it is not (no /dev/fuse, not allowed).
  const std::string& problem() const { return problem_; }
  const std::filesystem::path& path() const { return mountpoint_; }
  std::string Log() const;
  // Waits, for at most `seconds`, until the log has a line with `text`.
  bool WaitForLog(const std::string& text, double seconds = 20) const;

 private:
  std::filesystem::path mountpoint_, log_;
  std::string problem_;
  int pid_ = -1;
};

}  // namespace harness

// A test that needs the faulty file system: skipped where FUSE cannot mount
// (no /dev/fuse, not root), except under CI, where it fails.
#define REQUIRE_MOUNTED(mount)                                                          \
  do {                                                                                \
    if (!(mount).problem().empty()) {                                                 \
      if (std::getenv("CI")) FAIL() << "cannot mount the faulty file system: " << (mount).problem(); \
      GTEST_SKIP() << "cannot mount the faulty file system: " << (mount).problem();   \
    }                                                                                 \
  } while (0)
