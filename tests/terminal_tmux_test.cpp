// The program in a real terminal: tmux panes of 80 x 25 and larger, driven
// with send-keys, read back with capture-pane, and for every way out the
// terminal's modes, cursor and the exit status checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "terminal_emulator.h"

namespace {

namespace fs = std::filesystem;
using terminal::ColourMode;
using terminal_test::Emulator;

constexpr const char* kTrueColourEnv = "TERM=screen-256color COLORTERM=truecolor";
constexpr const char* k16ColourEnv = "TERM=screen COLORTERM=";

using harness::Quote;
using harness::Shell;
using harness::WaitFor;

// A private tmux server with one pane running the program from a small
// script that notes the terminal's modes before and after, the program's
// process id and its exit status.
class Pane {
 public:
  Pane(int columns, int lines, const std::string& setup = "", const std::string& env = kTrueColourEnv)
      : columns_(columns), lines_(lines) {
    std::random_device rd;
    socket_ = "vorna-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 1000000);
    dir_ = fs::temp_directory_path() / socket_;
    fs::create_directories(dir_);
    std::ofstream(dir_ / "run.sh") << "cd " << Quote(dir_.string()) << " || exit 1\n"
                                   << setup << "\n"
                                   << "stty -g > stty.before\n"
                                   << "sh -c 'echo $$ > pid.new; mv pid.new pid; exec env " << env << " \"$0\"' "
                                   << Quote(VORNA_APPLY_BINARY) << "\n"
                                   << "s=$?; stty -g > stty.after; echo $s > status.new; mv status.new status\n"
                                   << "exec sleep 600\n";
    Tmux("-f /dev/null start-server \\; set -g escape-time 0 \\; new-session -d -s t -x " + std::to_string(columns) +
         " -y " + std::to_string(lines) + " " + Quote("sh " + (dir_ / "run.sh").string()));
  }
  ~Pane() {
    Tmux("kill-server");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  std::string Tmux(const std::string& arguments) {
    // The server's socket lives in the pane's own directory, not in tmux's
    // shared one under /tmp.
    return Shell("env -u TMUX tmux -S " + Quote((dir_ / "tmux.socket").string()) + " " + arguments + " 2>&1");
  }
  void Keys(const std::string& keys) { Tmux("send-keys -t t " + keys); }
  void Resize(int columns, int lines) {
    columns_ = columns;
    lines_ = lines;
    Tmux("resize-window -t t -x " + std::to_string(columns) + " -y " + std::to_string(lines));
  }
  std::string Text() { return Tmux("capture-pane -p -t t"); }
  // What the pane shows, colours and all, in an emulator of its size.
  std::unique_ptr<Emulator> Screen() {
    std::string captured = Tmux("capture-pane -p -e -N -t t");
    std::string bytes;
    for (char c : captured) bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
    while (bytes.ends_with("\r\n")) bytes.resize(bytes.size() - 2);
    auto e = std::make_unique<Emulator>(lines_, columns_);
    e->Feed(bytes);
    return e;
  }
  // Waits until the top-left 80 x 25 shows `expected`; the last difference
  // when it never does.
  std::string WaitForScreen(const terminal::Screen& expected, ColourMode mode = ColourMode::kTrueColour, int skip = 0) {
    std::string difference;
    WaitFor([&] {
      difference = terminal_test::CellDifference(*Screen(), expected, mode, true, std::min(lines_, pc::kLines), skip);
      return difference.empty();
    });
    return difference;
  }
  bool WaitForText(const std::string& text) {
    return WaitFor([&] { return Text().find(text) != std::string::npos; });
  }
  std::string File(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int Pid() {
    WaitFor([&] { return fs::exists(dir_ / "pid"); });
    return std::atoi(File("pid").c_str());
  }
  int Status() {
    if (!WaitFor([&] { return fs::exists(dir_ / "status"); })) return -1;
    return std::atoi(File("status").c_str());
  }
  // "visible column line" of the pane's cursor, from 1.
  std::string Cursor() {
    std::string out = Tmux("display -p -t t '#{cursor_flag} #{cursor_x} #{cursor_y}'");
    int flag = 0, x = 0, y = 0;
    std::sscanf(out.c_str(), "%d %d %d", &flag, &x, &y);
    return std::to_string(flag) + " " + std::to_string(x + 1) + " " + std::to_string(y + 1);
  }
  const fs::path& dir() const { return dir_; }

 private:
  std::string socket_;
  fs::path dir_;
  int columns_, lines_;
};

// The menu with the bar on the coder item, as the headless host shows it.
terminal::Screen MenuOnCoder() { return terminal_test::HeadlessScreen("<Down>"); }

// The terminal is as it was before the program: modes, and the cursor
// visible at `where` (column, line) when given.
void ExpectRestored(Pane& pane, const std::string& where = "") {
  std::string before = pane.File("stty.before");
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(pane.File("stty.after"), before);
  std::string cursor = pane.Cursor();
  EXPECT_EQ(cursor.substr(0, 1), "1") << cursor;
  if (!where.empty()) {
    EXPECT_EQ(cursor.substr(2), where);
  }
}

// A normal end: status 0, the closing picture as a headless run with all
// the `keys` leaves it, and the prompt to follow on line 20; or, when the
// run saved a form, the line that says where on line 20 and the prompt
// on line 21.
void ExpectNormalEnd(Pane& pane, std::string_view keys, ColourMode mode = ColourMode::kTrueColour,
                     bool saved = false) {
  EXPECT_EQ(pane.Status(), 0);
  terminal::Screen expected;
  {
    // A form the headless run saves goes to a scratch directory, not to
    // wherever the tests run.
    harness::ScratchDirectory scratch;
    expected = terminal_test::HeadlessScreen(keys);
  }
  EXPECT_EQ(pane.WaitForScreen(expected, mode, saved ? 20 : 0), "");
  if (saved) {
    std::string text = pane.Text();
    std::istringstream lines(text);
    std::string line;
    for (int i = 0; i < 20; ++i) std::getline(lines, line);
    EXPECT_EQ(line, "VORNA.APP saved in " + fs::canonical(pane.dir()).string()) << text;
  }
  ExpectRestored(pane, saved ? "1 21" : "1 20");
}

TEST(TerminalTmux, MenuMovesAndEscapeLeaveTheClosingPictureAndThePromptOnLine20) {
  Pane pane(80, 25);
  pane.Keys("Down");
  EXPECT_EQ(pane.WaitForScreen(MenuOnCoder()), "");
  pane.Keys("Escape");
  ExpectNormalEnd(pane, "<Down><Esc>");
}

TEST(TerminalTmux, QuitInSixteenColours) {
  Pane pane(80, 25, "", k16ColourEnv);
  pane.Keys("Up");
  EXPECT_EQ(pane.WaitForScreen(terminal_test::HeadlessScreen("<Up>"), ColourMode::k16), "");
  pane.Keys("Enter");
  ExpectNormalEnd(pane, "<Up><Enter>", ColourMode::k16);
}

TEST(TerminalTmux, CtrlBreakLeavesCaretCAndAVisibleCursor) {
  Pane pane(80, 25);
  pane.Keys("Down");
  ASSERT_EQ(pane.WaitForScreen(MenuOnCoder()), "");
  pane.Keys("C-c");
  EXPECT_EQ(pane.Status(), 255);
  terminal::Screen broken = terminal_test::HeadlessScreen("<Down><@4000><Break>");
  EXPECT_EQ(pane.WaitForScreen(broken), "");
  EXPECT_TRUE(pane.Text().find("^C") != std::string::npos);
  // The emulated cursor stays hidden, under the "^C" on line 14; the user's
  // comes back on a fresh line below the menu, whose last line is 16.
  EXPECT_FALSE(broken.cursorVisible);
  EXPECT_EQ(broken.cursorLine, 15);
  ExpectRestored(pane, "1 17");
}

TEST(TerminalTmux, AFailedSaveEndsWithTheErrorNumberAsHeadlessDoes) {
  constexpr const char* kForm = "<Enter>Zed<Enter>20<Enter>Town<Enter>z@x<Enter>no<Enter>old<Enter>long<Enter>gimp<Enter>";
  int expected = 0;
  terminal::Screen last;
  {
    harness::ScratchDirectory scratch;
    fs::create_directory("VORNA.APP");
    last = terminal_test::HeadlessScreen(kForm, &expected);
  }
  ASSERT_NE(expected, 0);
  Pane pane(80, 25, "mkdir VORNA.APP");
  pane.Keys("Enter Z e d Enter 2 0 Enter T o w n Enter z @ x Enter n o Enter o l d Enter l o n g Enter g i m p Enter");
  EXPECT_EQ(pane.Status(), expected);
  ExpectRestored(pane);
  // Once the terminal is the user's again, a line under the picture says
  // in words what the report meant; the picture above it stays, scrolled
  // up as far as the line needed.
  const std::string line = "vorna-apply: the answers were not saved: VORNA.APP here is read-only or not a file, or "
                           "this directory may not be written (DOS error 5, access denied)";
  ASSERT_TRUE(pane.WaitForText(line.substr(0, 80))) << pane.Text();
  std::vector<std::string> rows;
  std::istringstream text(pane.Text());
  for (std::string row; std::getline(text, row);) rows.push_back(row);
  const auto report = std::find_if(rows.begin(), rows.end(),
                                   [](const std::string& r) { return r.starts_with("Saving VORNA.APP...Runtime error 005"); });
  ASSERT_NE(report, rows.end()) << pane.Text();
  const int reportLine = static_cast<int>(report - rows.begin()) + 1, scrolled = 23 - reportLine;
  ASSERT_GE(scrolled, 0);
  EXPECT_EQ(rows.at(static_cast<std::size_t>(reportLine)) + rows.at(static_cast<std::size_t>(reportLine) + 1), line);
  terminal::Screen above = last;
  std::copy(last.text.begin() + scrolled * 160, last.text.end(), above.text.begin());
  EXPECT_EQ(terminal_test::CellDifference(*pane.Screen(), above, ColourMode::kTrueColour, true, reportLine), "");
}

TEST(TerminalTmux, ACoderApplicationTypedInTheTerminalSavesWhatAHeadlessRunSaves) {
  const harness::CoderApplication app = harness::HeadlessCoderApplication();
  const std::string& script = app.script;
  const std::vector<std::string>& answers = app.answers;
  const std::string& expected = app.expected;

  Pane pane(80, 25);
  pane.Keys("Down Enter");
  for (const std::string& a : answers) {
    pane.Keys("-l " + Quote(a));
    pane.Keys("Enter");
  }
  pane.Keys("Escape");
  ExpectNormalEnd(pane, script, ColourMode::kTrueColour, true);
  EXPECT_EQ(pane.File("VORNA.APP"), expected);
}

struct SignalCase {
  int signal, status;
  const char* name;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class TerminalTmuxSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(TerminalTmuxSignal, EndsWithItsStatusAndRestoresTheTerminal) {
  const SignalCase& c = GetParam();
  Pane pane(80, 25);
  pane.Keys("Down");
  ASSERT_EQ(pane.WaitForScreen(MenuOnCoder()), "");
  kill(pane.Pid(), c.signal);
  EXPECT_EQ(pane.Status(), c.status);
  ExpectRestored(pane);
  if (c.signal == SIGINT) {
    EXPECT_TRUE(pane.Text().find("^C") != std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalTmuxSignal,
                         testing::Values(SignalCase{SIGINT, 255, "Interrupt"}, SignalCase{SIGTERM, 143, "Terminate"},
                                         SignalCase{SIGHUP, 129, "HangUp"}, SignalCase{SIGSEGV, 128 + SIGSEGV, "Crash"}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

TEST(TerminalTmux, ALargerPaneIsBlackOutsideTheScreenAndThePromptFollowsLine20) {
  Pane pane(100, 30, "i=0; while [ $i -lt 30 ]; do printf 'x%.0s' $(seq 99); echo; i=$((i+1)); done");
  pane.Keys("Down");
  EXPECT_EQ(pane.WaitForScreen(MenuOnCoder()), "");
  EXPECT_EQ(terminal_test::OutsideDifference(*pane.Screen(), ColourMode::kTrueColour, true), "");
  pane.Keys("Escape");
  ExpectNormalEnd(pane, "<Down><Esc>");
}

TEST(TerminalTmux, TwentyFourLinesAreEnough) {
  Pane pane(80, 24);
  pane.Keys("Down");
  EXPECT_EQ(pane.WaitForScreen(MenuOnCoder()), "");
  pane.Keys("Escape");
  ExpectNormalEnd(pane, "<Down><Esc>");
}

TEST(TerminalTmux, TooSmallAPaneShowsANoticeWhileKeysStillQueue) {
  Pane pane(80, 25);
  ASSERT_EQ(pane.WaitForScreen(terminal_test::HeadlessScreen("")), "");
  pane.Resize(70, 20);
  EXPECT_TRUE(pane.WaitForText("at least 80 x 24"));
  pane.Keys("Down");
  pane.Resize(80, 25);
  EXPECT_EQ(pane.WaitForScreen(MenuOnCoder()), "");
  pane.Keys("Escape");
  ExpectNormalEnd(pane, "<Down><Esc>");
}

// While a save waits for a file system that keeps saying "try again" (every
// sync answers EAGAIN, made with strace), the terminal still takes its keys
// and signals: Ctrl-C, SIGTERM and SIGHUP abandon the save at once (the old
// VORNA.APP stays, nothing is left beside it) and end the run as they
// always do, the terminal handed back.
class TerminalTmuxStalledSave : public testing::TestWithParam<SignalCase> {};

TEST_P(TerminalTmuxStalledSave, CtrlCAndSignalsAbandonTheSaveAndEndTheRun) {
  const SignalCase& c = GetParam();
  if (harness::Shell("command -v strace").empty()) GTEST_SKIP() << "strace is needed to stall the file system";
  Pane pane(80, 25, "printf 'an earlier application' >VORNA.APP",
            std::string(kTrueColourEnv) +
                " ASAN_OPTIONS=detect_leaks=0 strace -o trace -e trace=fsync -e inject=fsync:error=EAGAIN");
  pane.Keys("Enter Z e d Enter 2 0 Enter T o w n Enter z @ x Enter n o Enter o l d Enter l o n g Enter g i m p Enter");
  ASSERT_TRUE(pane.WaitForText("Saving VORNA.APP..."));
  // Once the save is at its sync, and waiting.
  ASSERT_TRUE(WaitFor([&] { return pane.File("trace").find("EAGAIN") != std::string::npos; }));
  if (c.signal == SIGINT) {
    pane.Keys("C-c");
  } else {
    // The program is strace's child.
    const std::string strace = std::to_string(pane.Pid());
    int program = std::atoi(harness::ReadFile("/proc/" + strace + "/task/" + strace + "/children").c_str());
    ASSERT_GT(program, 0);
    kill(program, c.signal);
  }
  // A save that gave up by itself would end with 152, drive not ready.
  EXPECT_EQ(pane.Status(), c.status);
  if (c.signal == SIGINT) {
    EXPECT_TRUE(pane.Text().find("Saving VORNA.APP...^C") != std::string::npos) << pane.Text();
  }
  ExpectRestored(pane);
  EXPECT_EQ(pane.File("VORNA.APP"), "an earlier application");
  for (const auto& entry : fs::directory_iterator(pane.dir()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".VORNA.APP.")) << entry.path();
}

// The same on the tests' FUSE file system: the sync that stalls until it is
// interrupted, or a write that only time ends. SIGTERM and Ctrl-C abandon
// the save as soon as the file system lets them, and the terminal is
// handed back.
TEST(TerminalTmuxFaultyFiles, ASignalOrCtrlCWhileTheFileSystemHoldsTheSaveUpAbandonsIt) {
  const struct {
    std::vector<std::string> faults;
    const char* held;  // the file system's line once it holds the call
    int signal, status;
    int mostMillis;  // from the signal to the end
  } cases[] = {
      {{"--fsync", "stall", "--stall-ms", "20000"}, "fsync stall", SIGTERM, 143, 2000},
      {{"--write", "hang", "--stall-ms", "1500"}, "write hang", SIGINT, 255, 3500},
  };
  harness::ScratchDirectory scratch;
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    harness::FaultyMount mount(scratch.path() / ("mnt" + std::to_string(row++)), c.faults);
    REQUIRE_MOUNTED(mount);
    std::ofstream(mount.path() / "VORNA.APP", std::ios::binary) << "an earlier application";
    Pane pane(80, 25, "", "-C " + Quote(mount.path().string()) + " " + kTrueColourEnv);
    pane.Keys("Enter Z e d Enter 2 0 Enter T o w n Enter z @ x Enter n o Enter o l d Enter l o n g Enter g i m p Enter");
    ASSERT_TRUE(pane.WaitForText("Saving VORNA.APP..."));
    ASSERT_TRUE(mount.WaitForLog(c.held));
    auto signalled = std::chrono::steady_clock::now();
    if (c.signal == SIGINT)
      pane.Keys("C-c");
    else
      kill(pane.Pid(), c.signal);
    EXPECT_EQ(pane.Status(), c.status);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_LT(millis, c.mostMillis) << "the signal waited for the file system to come back";
    ExpectRestored(pane);
    EXPECT_EQ(harness::ReadFile(mount.path() / "VORNA.APP"), "an earlier application");
    EXPECT_EQ(harness::NamesIn(mount.path()), std::vector<std::string>{"VORNA.APP"});
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalTmuxStalledSave,
                         testing::Values(SignalCase{SIGINT, 255, "CtrlC"}, SignalCase{SIGTERM, 143, "Terminate"},
                                         SignalCase{SIGHUP, 129, "HangUp"}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

}  // namespace
