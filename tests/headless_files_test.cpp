// The files of a headless run seen from outside: the built program in a
// scratch directory, its outputs going to pipes that close, names that
// collide, limits and signals that cut it short, standard streams closed;
// and the key queue a script fills.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "pc/pc.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;  // as the shell reports it: 128 + the signal for one that ended it
  std::string err;
};

// Runs `command` (bash; `$V` is the program, `keys.txt` the coder's
// application ending with Esc in the menu) in the current directory.
Outcome RunShell(const std::string& command) {
  {
    std::ofstream script("run.sh");
    script << "V=" << VORNA_APPLY_BINARY << "\nexport ASAN_OPTIONS=detect_leaks=0\n"
           << "{ " << command << "\n} 2>stderr\necho $? >status\n";
  }
  // A program that dies of SIGPIPE must be able to: nothing the tests run in
  // may have it ignored.
  EXPECT_EQ(std::system("env --default-signal=PIPE bash run.sh"), 0);
  Outcome o;
  o.status = std::stoi(harness::ReadFile("status"));
  o.err = harness::ReadFile("stderr");
  fs::remove("run.sh");
  fs::remove("status");
  fs::remove("stderr");
  return o;
}

// The names in the current directory, temporary files included.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The coder's application, made once.
const harness::CoderApplication& Application() {
  static const harness::CoderApplication application = harness::HeadlessCoderApplication();
  return application;
}

class HeadlessFiles : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream("keys.txt", std::ios::binary) << application.script; }
  const harness::CoderApplication& application = Application();
  harness::ScratchDirectory dir;
};

TEST_F(HeadlessFiles, AClosedOutputPipeIsOneLineAndStatus2AndTheFormIsStillSaved) {
  Outcome o = RunShell("\"$V\" --headless --keys keys.txt --frames /dev/stdout | head -c 10 >/dev/null; "
                  "(exit ${PIPESTATUS[0]})");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "vorna-apply: cannot write the frame file /dev/stdout: Broken pipe\n");
  EXPECT_EQ(harness::ReadFile("VORNA.APP"), application.expected);
}

// Two files of a run that are one would write over each other, or over the
// form or the script: such a run is refused before it starts, whether the
// file exists yet or not, however its name is spelt.
TEST_F(HeadlessFiles, FilesThatAreOneAreRefusedBeforeTheRunStarts) {
  const struct {
    const char* args;
    const char* prepare;
    const char* says;
  } cases[] = {
      {"--keys keys.txt --frames X --screenshot X", "true", "the frame file X and the screenshot X"},
      {"--keys keys.txt --screenshot X.png --record ./X.png", "true", "the screenshot X.png and the recording ./X.png"},
      {"--keys keys.txt --frames sub/../X --record X", "mkdir sub", "the frame file sub/../X and the recording X"},
      {"--keys keys.txt --screenshot VORNA.APP", "printf 'old' >VORNA.APP",
       "the application file VORNA.APP and the screenshot VORNA.APP"},
      {"--keys keys.txt --frames ./VORNA.APP", "true", "the application file VORNA.APP and the frame file ./VORNA.APP"},
      {"--keys keys.txt --frames keys.txt", "true", "the key script keys.txt and the frame file keys.txt"},
      {"--keys keys.txt --record link", "ln -s keys.txt link", "the key script keys.txt and the recording link"},
      {"--frames keys.txt <keys.txt", "true", "the key script (standard input) and the frame file keys.txt"},
      {"--keys keys.txt --frames X --screenshot hard", "touch X && ln X hard", "the frame file X and the screenshot hard"},
      // Links to nowhere, which the run would make, name what they point at.
      {"--keys keys.txt --frames fr", "ln -s VORNA.APP fr", "the application file VORNA.APP and the frame file fr"},
      {"--keys keys.txt --frames a --screenshot b", "ln -s X.png a && ln -s X.png b", "the frame file a and the screenshot b"},
      {"--keys keys.txt --frames fr --record rec.gif", "ln -s rec.gif fr", "the frame file fr and the recording rec.gif"},
      {"--keys keys.txt --frames l1 --record sub/X", "mkdir sub && ln -s l2 l1 && ln -s sub/X l2",
       "the frame file l1 and the recording sub/X"},
      {"--keys keys.txt --screenshot sub/l --frames X", "mkdir sub && ln -s ../X sub/l",
       "the frame file X and the screenshot sub/l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    fs::path row = dir.path() / std::to_string(&c - cases);
    fs::create_directory(row);
    fs::current_path(row);
    std::ofstream("keys.txt", std::ios::binary) << application.script;
    ASSERT_EQ(std::system(c.prepare), 0);
    std::vector<std::string> before = Names();
    std::string old = fs::exists("VORNA.APP") ? harness::ReadFile("VORNA.APP") : "";
    Outcome o = RunShell(std::string("\"$V\" --headless ") + c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, std::string("vorna-apply: ") + c.says + " are the same file\n");
    EXPECT_EQ(Names(), before) << "nothing made";
    EXPECT_EQ(harness::ReadFile("keys.txt"), application.script);
    if (!old.empty()) {
      EXPECT_EQ(harness::ReadFile("VORNA.APP"), old);
    }
  }
  fs::current_path(dir.path());
  // The null device takes any number of outputs.
  Outcome o = RunShell("\"$V\" --headless --keys keys.txt --frames /dev/null --screenshot /dev/null --record /dev/null");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
}

// An output file takes its name only when it is whole: a run that cannot
// write it, or that a signal ends, leaves the old file as it was and
// nothing beside it; a whole one replaces it and keeps its permissions.
TEST_F(HeadlessFiles, AnOutputFileIsReplacedOnlyWhenWhole) {
  const std::string old = "the frames of an earlier run\n";
  std::ofstream("frames.txt", std::ios::binary) << old;
  fs::permissions("frames.txt", fs::perms(0640));
  const struct {
    const char* name;
    const char* command;
    int status;
  } cut[] = {
      {"a file-size limit", "(trap '' XFSZ; exec prlimit --fsize=50000 \"$V\" --headless --keys keys.txt --frames frames.txt)",
       2},
      // Just before it takes its name (the run saves no form: the only
      // permissions given are the frame file's).
      {"a signal that ends the process",
       "echo '<Esc>' | strace -o /dev/null -e trace=fchmod -e inject=fchmod:signal=USR1 \"$V\" --headless "
       "--frames frames.txt",
       128 + SIGUSR1},
  };
  for (const auto& c : cut) {
    SCOPED_TRACE(c.name);
    fs::remove("VORNA.APP");
    Outcome o = RunShell(c.command);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(harness::ReadFile("frames.txt"), old);
    EXPECT_EQ(fs::status("frames.txt").permissions(), fs::perms(0640));
    std::vector<std::string> names = Names();
    names.erase(std::remove(names.begin(), names.end(), "VORNA.APP"), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frames.txt", "keys.txt"}));
  }
  Outcome o = RunShell("\"$V\" --headless --keys keys.txt --frames frames.txt");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(harness::ReadFile("frames.txt").starts_with("frame 0 t=0 "));
  EXPECT_EQ(fs::status("frames.txt").permissions(), fs::perms(0640));
}

// What cannot be renamed over (a pipe, a FIFO), and the file that standard
// output already is, are written in place as they always were.
TEST_F(HeadlessFiles, PipesFifosAndStandardOutputAreWrittenInPlace) {
  const struct {
    const char* name;
    const char* command;
    const char* result;
  } cases[] = {
      {"standard output sent to a file", "\"$V\" --headless --keys keys.txt --frames /dev/stdout >out.txt", "out.txt"},
      {"a pipe", "\"$V\" --headless --keys keys.txt --frames /dev/stdout | cat >out.txt", "out.txt"},
      {"a FIFO", "mkfifo fifo && { cat fifo >out.txt & \"$V\" --headless --keys keys.txt --frames fifo; s=$?; wait; (exit $s); }",
       "out.txt"},
  };
  const std::string expected = [] {
    RunShell("\"$V\" --headless --keys keys.txt --frames frames.txt");
    return harness::ReadFile("frames.txt");
  }();
  ASSERT_TRUE(expected.starts_with("frame 0 t=0 "));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunShell(c.command);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(harness::ReadFile(c.result) == expected);
    fs::remove(c.result);
  }
  EXPECT_TRUE(fs::is_fifo("fifo"));
}

// Signals during a save, made when the whole form is in the new file and it
// is given its permissions, just before the rename (or while the save waits
// for a file system that says "try again"): SIGTERM and SIGHUP abandon the
// save, whether it writes or waits, and end the run with 128 + the signal
// (the status says the form was not saved, and it was not: a save that
// once went on to the rename left the new form under a status that said
// otherwise); every other signal that ends the process removes the new file
// first. Either way VORNA.APP is the old file, and nothing is left beside it.
TEST_F(HeadlessFiles, ASignalDuringTheSaveLeavesTheOldFileAndNothingBesideIt) {
  const std::string stall = "-e trace=fsync,poll -e inject=fsync:error=EAGAIN -e inject=poll:signal=";
  const struct {
    std::string strace;
    int status;
  } cases[] = {
      {"-e trace=fchmod -e inject=fchmod:signal=TERM", 128 + SIGTERM},
      {"-e trace=fchmod -e inject=fchmod:signal=HUP", 128 + SIGHUP},
      {"-e trace=fchmod -e inject=fchmod:signal=USR1", 128 + SIGUSR1},
      {"-e trace=fchmod -e inject=fchmod:signal=QUIT", 128 + SIGQUIT},
      {"-e trace=fchmod -e inject=fchmod:signal=INT", 128 + SIGINT},
      {stall + "TERM:when=3", 128 + SIGTERM},
      {stall + "USR2:when=3", 128 + SIGUSR2},
  };
  const std::string old = "an earlier application\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strace);
    std::ofstream("VORNA.APP", std::ios::binary) << old;
    Outcome o = RunShell("strace -o /dev/null " + c.strace + " \"$V\" --headless --keys keys.txt");
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(harness::ReadFile("VORNA.APP"), old);
    EXPECT_EQ(Names(), (std::vector<std::string>{"VORNA.APP", "keys.txt"}));
  }
}

// A save on a file system that answers as a failing one does (the tests'
// FUSE file system, on the new file only): errors end the run with their
// DOS number and keep the old file; a short write, or a few "try again" or
// interrupted calls, are carried on and save the form whole.
TEST_F(HeadlessFiles, EachAnswerOfAFailingFileSystemEndsTheSaveAsItShould) {
  const struct {
    std::vector<std::string> faults;
    int status;
  } cases[] = {
      {{"--write", "eio"}, 162},         {{"--write", "enospc"}, 101},
      {{"--fsync", "eio"}, 162},         {{"--write", "short"}, 0},
      {{"--write", "eagain", "--times", "3"}, 0}, {{"--write", "eintr", "--times", "3"}, 0},
      {{"--fsync", "eintr", "--times", "3"}, 0},
  };
  const std::string old = "an earlier application\r\n";
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults[0] + " " + c.faults[1]);
    harness::FaultyMount faulty(dir.path() / ("mnt" + std::to_string(row++)), c.faults);
    REQUIRE_MOUNTED(faulty);
    std::ofstream(faulty.path() / "VORNA.APP", std::ios::binary) << old;
    Outcome o = RunShell("(cd " + faulty.path().string() + " && exec timeout 30 \"$V\" --headless --keys ../keys.txt)");
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(faulty.Log(), "") << "no call went wrong";
    EXPECT_EQ(harness::ReadFile(faulty.path() / "VORNA.APP"), c.status == 0 ? application.expected : old);
    EXPECT_EQ(harness::NamesIn(faulty.path()), std::vector<std::string>{"VORNA.APP"});
  }
}

// A signal while the save is held up by the file system (a write or the
// sync that stalls until it is interrupted, or one that nothing but time
// ends) abandons the save: the run ends with 128 + the signal as soon as
// the file system lets it, VORNA.APP is the old file, and nothing is left
// beside it. (The first interrupted call was once tried again at once,
// stalling anew, and the form replaced the old one on a run ending 143.)
TEST_F(HeadlessFiles, ASignalWhileTheFileSystemHoldsTheSaveUpAbandonsIt) {
  const struct {
    std::vector<std::string> faults;
    const char* held;  // the file system's line once it holds the call
    int signal;
    int mostMillis;  // from the signal to the end
  } cases[] = {
      {{"--fsync", "stall", "--stall-ms", "20000"}, "fsync stall", SIGTERM, 2000},
      {{"--write", "stall", "--stall-ms", "20000"}, "write stall", SIGHUP, 2000},
      {{"--fsync", "hang", "--stall-ms", "1500"}, "fsync hang", SIGTERM, 3500},
      {{"--write", "hang", "--stall-ms", "1500"}, "write hang", SIGHUP, 3500},
  };
  const std::string old = "an earlier application\r\n";
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    harness::FaultyMount mount(dir.path() / ("mnt" + std::to_string(row++)), c.faults);
    REQUIRE_MOUNTED(mount);
    std::ofstream(mount.path() / "VORNA.APP", std::ios::binary) << old;
    const std::string log = mount.path().string() + ".log";
    Outcome o = RunShell("(cd " + mount.path().string() + " && exec timeout 60 \"$V\" --headless --keys ../keys.txt) & p=$!; " +
                         "for i in $(seq 400); do grep -q '" + c.held + "' " + log + " && break; sleep 0.05; done; " +
                         "t=$(date +%s%N); kill -" + std::to_string(c.signal) + " $(pgrep -P $p); wait $p; s=$?; " +
                         "echo $(( ($(date +%s%N) - t) / 1000000 )) >millis; (exit $s)");
    EXPECT_EQ(o.status, 128 + c.signal) << o.err;
    int millis = std::atoi(harness::ReadFile(dir.path() / "millis").c_str());
    EXPECT_LT(millis, c.mostMillis) << "the signal waited for the file system to come back";
    std::printf("[ figures  ] %s: the run ended %d ms after the signal\n", c.held, millis);
    EXPECT_EQ(harness::ReadFile(mount.path() / "VORNA.APP"), old);
    EXPECT_EQ(harness::NamesIn(mount.path()), std::vector<std::string>{"VORNA.APP"});
  }
}

// A run that a signal ends keeps none of its outputs: every old frame file,
// screenshot and recording stays as it was, and no new file is left beside
// them, wherever the signal comes (while the frames are written and the
// file system holds a write up, while the outputs are put on the disk at
// the end, between two of them). Outputs once took their names one by one
// at the end of a run ended by a signal, holding whatever part of it they
// had. A signal that comes as they take their names finds the run over.
TEST_F(HeadlessFiles, ARunEndedByASignalLeavesEveryOutputAsItWas) {
  const std::string outputs = "--frames frames.txt --screenshot shot.png --record rec.gif";
  const struct {
    const char* name;
    std::vector<std::string> faults;  // for the outputs' file system; none: this directory's
    const char* held;
    int signal;
    const char* strace;
    int status;
  } cases[] = {
      {"a frame write held up", {"--write", "stall", "--stall-ms", "20000"}, "write stall", SIGTERM, "", 143},
      {"the outputs' sync held up", {"--fsync", "stall", "--stall-ms", "20000"}, "fsync stall", SIGHUP, "", 129},
      {"between the outputs' syncs", {}, "", 0, "-e trace=fsync -e inject=fsync:signal=TERM:when=2", 143},
      // A run that saves no form, whose first rename is an output's.
      {"as the outputs take their names", {}, "", 0,
       "-e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:signal=TERM:when=1", 0},
  };
  std::ofstream("menu.keys") << "<Esc>";
  const std::vector<std::string> names = {"frames.txt", "rec.gif", "shot.png"};
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path where = dir.path() / ("run" + std::to_string(row++));
    std::optional<harness::FaultyMount> mount;
    if (!c.faults.empty()) {
      mount.emplace(where, c.faults);
      REQUIRE_MOUNTED(*mount);
    } else {
      fs::create_directory(where);
    }
    for (const std::string& name : names) std::ofstream(where / name) << "old " << name;
    const std::string run = "cd " + where.string() + " && exec ";
    Outcome o;
    if (c.faults.empty()) {
      const std::string keys = c.status == 0 ? "../menu.keys" : "../keys.txt";
      o = RunShell("(" + run + "strace -o /dev/null " + c.strace + " \"$V\" --headless --keys " + keys + " " + outputs + ")");
    } else {
      o = RunShell("(" + run + "timeout 60 \"$V\" --headless --keys ../keys.txt " + outputs + ") & p=$!; " +
                   "for i in $(seq 400); do grep -q '" + c.held + "' " + where.string() + ".log && break; sleep 0.05; " +
                   "done; kill -" + std::to_string(c.signal) + " $(pgrep -P $p); wait $p");
    }
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.err, "");
    for (const std::string& name : names) {
      std::string now = harness::ReadFile(where / name);
      if (c.status == 0)
        EXPECT_NE(now, "old " + name) << name;
      else
        EXPECT_EQ(now, "old " + name) << name;
    }
    std::vector<std::string> left = harness::NamesIn(where);
    left.erase(std::remove(left.begin(), left.end(), "VORNA.APP"), left.end());
    EXPECT_EQ(left, names) << "nothing beside them";
  }
}

// An output whose reader has stopped (a FIFO nobody reads from, or that
// nobody has opened yet, which the open waits for) hears SIGTERM and SIGHUP
// as the rest of the run does: the run ends at once, with 128 + the signal.
// (Its writes once retried without asking anyone, and the run hung until
// SIGKILL.)
TEST_F(HeadlessFiles, AnOutputWhoseReaderStoppedHearsTheSignal) {
  const struct {
    const char* name;
    const char* reader;
    int signal;
  } cases[] = {
      {"a reader that reads nothing", "sleep 60 <fifo & r=$!; ", SIGTERM},
      {"no reader", "r=; ", SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("fifo");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    Outcome o = RunShell(std::string(c.reader) + "timeout 60 \"$V\" --headless --keys keys.txt --frames fifo & p=$!; " +
                         "sleep 0.5; t=$(date +%s%N); kill -" + std::to_string(c.signal) + " $(pgrep -P $p); wait $p; " +
                         "s=$?; echo $(( ($(date +%s%N) - t) / 1000000 )) >millis; [ -n \"$r\" ] && kill $r; (exit $s)");
    EXPECT_EQ(o.status, 128 + c.signal) << o.err;
    EXPECT_EQ(o.err, "");
    int millis = std::atoi(harness::ReadFile("millis").c_str());
    EXPECT_LT(millis, 2000);
    std::printf("[ figures  ] %s: the run ended %d ms after the signal\n", c.name, millis);
  }
}

// The machine's key queue is bounded: a key pressed while it is full is
// dropped and the bell rings, as on a PC.
TEST(KeyQueue, AFullQueueDropsTheKeyAndRingsTheBell) {
  harness::Rig rig;
  const std::size_t length = pc::Machine::kKeyQueueLength;
  for (std::size_t i = 0; i < length + 10; ++i) rig.machine.PushKey({static_cast<std::uint8_t>(i % 200 + 1), 0});
  EXPECT_TRUE(rig.machine.KeyQueueFull());
  EXPECT_EQ(rig.machine.Bells(), 10u);
  for (std::size_t i = 0; i < length; ++i) {
    std::optional<pc::Key> key = rig.machine.ReadKey();
    ASSERT_TRUE(key);
    ASSERT_EQ(key->code, i % 200 + 1) << i;
  }
  EXPECT_FALSE(rig.machine.KeyWaiting());
}

// A key script is typed as the program reads: however long, none of its
// keys is lost to the bound, and a Ctrl-Break is still pressed as soon as
// it is due. A run that saved a form and then ran out of keys ends with 255.
TEST(KeyQueue, AScriptLongerThanTheQueueLosesNoKey) {
  harness::ScratchDirectory dir;
  std::string downs;
  for (int i = 0; i < 3 * static_cast<int>(pc::Machine::kKeyQueueLength) + 1; ++i) downs += "<Down>";
  // 12,289 presses of Down from the first item: the second, the coder's.
  harness::Run run = harness::RunKeys(downs + "<Enter>");
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.Last().Line(20).find("In what programm do you code:"), std::string::npos) << run.Last().Line(20);
  EXPECT_EQ(run.Last().cursorLine, 10);

  harness::Run broken = harness::RunKeys(downs + "<Break>");
  EXPECT_EQ(broken.status, 255);
  EXPECT_EQ(broken.Last().Line(14).find("^C"), 50u) << "at the first label the menu draws";

  const harness::CoderApplication& application = Application();
  std::string script = application.script.substr(0, application.script.size() - std::string("<Esc>").size());
  EXPECT_EQ(harness::RunKeys(script).status, 255);
  EXPECT_EQ(harness::ReadFile("VORNA.APP"), application.expected);
}

}  // namespace
