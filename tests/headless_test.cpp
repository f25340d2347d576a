// The headless host: key scripts, the frame file, and the command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "harness.h"
#include "hosts/headless/key_script.h"

namespace {

using headless::ParseKeyScript;
using headless::ScriptStep;

// Keeps the key steps in script order and drops holds and breaks, so a test built on it compares
// the keys alone. BreakAndHolds looks at the other kinds of step.
std::vector<pc::Key> KeysOf(const headless::KeyScript& s) {
  std::vector<pc::Key> keys;
  for (const ScriptStep& step : s.steps)
    if (step.kind == ScriptStep::kKey) keys.push_back(step.key);
  return keys;
}

TEST(KeyScript, CharactersAndNamedKeys) {
  struct Case {
    const char* script;
    // The first number is the character code and the second the key's own code, 0 for a plain
    // character. <Up> has no character and gives 0 with 72, while <Enter> gives both, 13 with
    // 0x1C. Line breaks of either kind give no key, so "a\nb\r\n" is two keys. Greek beta and mu
    // are taken as 0xE1 and 0xE6, the places where code page 437 has their look-alikes, the sharp
    // s and the micro sign.
    std::vector<pc::Key> keys;
  } cases[] = {
      {"ab", {{'a', 0}, {'b', 0}}},
      {"a\nb\r\n", {{'a', 0}, {'b', 0}}},
      {"<Enter><Esc><Backspace><Tab>", {{13, 0x1C}, {27, 0x01}, {8, 0x0E}, {9, 0x0F}}},
      {"<Up><Down><Left><Right>", {{0, 72}, {0, 80}, {0, 75}, {0, 77}}},
      {"<Home><End><PgUp><PgDn><Ins><Del>", {{0, 71}, {0, 79}, {0, 73}, {0, 81}, {0, 82}, {0, 83}}},
      {"<F1><F10><F11><F12>", {{0, 59}, {0, 68}, {0, 133}, {0, 134}}},
      {"<lt>x>", {{'<', 0}, {'x', 0}, {'>', 0}}},
      {"<x01><x7f><xFF>", {{1, 0}, {0x7F, 0}, {0xFF, 0}}},
      {"ö☺⌂φ·─", {{0x94, 0}, {0x01, 0}, {0x7F, 0}, {0xED, 0}, {0xFA, 0}, {0xC4, 0}}},
      {"β\u03bc", {{0xE1, 0}, {0xE6, 0}}},
      {"\xEF\xBB\xBF" "ab", {{'a', 0}, {'b', 0}}},  // a byte-order mark is no key
  };
  for (const Case& c : cases) {
    headless::KeyScript s = ParseKeyScript(c.script);
    // An empty error is how the parser reports success, so this is checked along with the keys: a
    // refused script has no steps to compare.
    EXPECT_EQ(s.error, "") << c.script;
    EXPECT_EQ(KeysOf(s), c.keys) << c.script;
  }
}

TEST(KeyScript, BreakAndHolds) {
  headless::KeyScript s = ParseKeyScript("a<@1500><Break>b");
  ASSERT_EQ(s.error, "");
  // Two typed characters, one hold and one break make four steps. The check has to stop the test
  // when it fails, because the lines below index into the steps.
  ASSERT_EQ(s.steps.size(), 4u);
  EXPECT_EQ(s.steps[1].kind, ScriptStep::kHold);
  // The script gives milliseconds and the step keeps nanoseconds: 1500 times 1,000,000 is
  // 1,500,000,000.
  EXPECT_EQ(s.steps[1].at, 1'500'000'000u);
  EXPECT_EQ(s.steps[2].kind, ScriptStep::kBreak);
}

TEST(KeyScript, MistakesAreRefusedWithWhereAndWhat) {
  struct Case {
    const char* script;
    const char* says;
  } cases[] = {
      {"ab\n€", "line 2, column 1: \"€\" (U+20AC) has no code-page-437 code"},
      {"<Foo>", "unknown key <Foo>"},
      {"<x00>", "not a character code 01 to FF"},
      {"<xZZ>", "not a character code 01 to FF"},
      {"<@12a>", "not a time in milliseconds"},
      {"a<b", "write <lt> for a literal"},
      {"a<b<Enter>", "write <lt> for a literal"},
      {"\xff", "not UTF-8"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF", "line 1, column 1: \"\xEF\xBB\xBF\" (U+FEFF) has no code-page-437 code"},
      // What the script holds is shown escaped, never raw on the terminal.
      {"<\x1B[2J>", "unknown key <\\x1B[2J>"},
      {"<x" "\x7F" "1>", "<x\\x7F1> is not a character code"},
      {"\xC2\x9B", "\"\\u009B\" (U+009B) has no code-page-437 code"},
      {"<@1\\n>", "<@1\\\\n> is not a time"},
      {"<abcdefghijklmnopqrstuvwxyz0123456789>", "unknown key <abcdefghijklmnopqrstuvwx...>"},
  };
  // A literal split in two, such as "\x7F" "1>", keeps the digit out of the hex escape before it.
  // A backslash in the script comes back doubled in the message, so it can't be taken for the
  // start of an escape.
  for (const Case& c : cases) {
    headless::KeyScript s = ParseKeyScript(c.script);
    EXPECT_NE(s.error.find(c.says), std::string::npos) << c.script << " -> " << s.error;
    // One mistake empties the whole script, even where good keys came before it: "ab\n€" must not
    // leave a and b behind to be run.
    EXPECT_TRUE(s.steps.empty());
  }
}

struct Outcome {
  // The exit status, 0 to 255, or -1 when the shell that ran the command didn't exit by itself, a
  // value no exit status can have.
  int status;
  std::string out, err;
};

// Runs the built program with the arguments, standard input from `input`,
// in a fresh directory that `prepare` (a shell command) makes ready;
// `wrapper` goes in front of the program.
Outcome RunProgram(const std::string& args, const std::string& input = "", const std::string& prepare = "",
                   const std::string& wrapper = "") {
  // The relative names in the command below resolve inside this directory, so it must stay alive
  // until both output files have been read.
  harness::ScratchDirectory dir;
  {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the shell opens the file. Binary mode passes NULs and line ends through unchanged.
    std::ofstream(dir.path() / "stdin", std::ios::binary) << input;
  }
  if (!prepare.empty()) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return an Outcome. A failed preparation is reported and the program still runs.
    EXPECT_EQ(std::system(prepare.c_str()), 0) << prepare;
  }
  // The shell splits and expands `args`, so each caller does its own quoting: '' passes an empty
  // argument, and a name with odd characters needs quotes. The redirections cover the wrapper as
  // well as the program.
  std::string command = wrapper + " " + std::string(VORNA_APPLY_BINARY) + " " + args + " <stdin >stdout 2>stderr";
  int raw = std::system(command.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = harness::ReadFile(dir.path() / "stdout");
  o.err = harness::ReadFile(dir.path() / "stderr");
  return o;
}

TEST(CommandLine, HelpVersionAndUnknownOptions) {
  Outcome help = RunProgram("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--headless"), std::string::npos);
  // It fits a terminal of 80 columns, and says where the rest is told.
  std::istringstream lines(help.out);
  // The size is in bytes, so a character outside ASCII counts more than once and the limit is then
  // stricter than 80 columns.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_NE(help.out.find("(man vorna-apply)"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("docs/reference.md"), std::string::npos) << help.out;
  Outcome version = RunProgram("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Vorna Apply Generator v1.02\n");
  Outcome bad = RunProgram("--frobnicate");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  // Exactly one line end: the refusal is one line, without the help text after it.
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1);
  EXPECT_NE(bad.err.find("--frobnicate"), std::string::npos);
  Outcome missing = RunProgram("--headless --keys");
  EXPECT_EQ(missing.status, 2);
}

// Command lines as GNU programs take them: --name=value, shortened names,
// "--" ending the options; empty file names, stray arguments and options
// of another way to run are refused in one line with status 2.
TEST(CommandLine, OptionsAreTakenAsGnuProgramsTakeThem) {
  // Writes a script that leaves the menu at once with status 0. Cases that name this file and
  // expect success get empty standard input, which would end with 255, so status 0 shows that the
  // file was read.
  const std::string esc = "printf '<Esc>' >k";
  const struct {
    // Refused cases often get a good script on standard input. Had the faulty option been ignored,
    // the run would have ended with 0, so status 2 comes from the refusal itself.
    std::string args, input, prepare;
    int status;
    std::string err;
  } cases[] = {
      {"--headless --keys k", "", esc, 0, ""},
      {"--keys=k --headless", "", esc, 0, ""},
      {"--head --ke=k --frames=f", "", esc, 0, ""},
      {"--headless --", "<Esc>", "", 0, ""},
      {"--headless --keys ''", "<Esc>", "", 2, "option --keys needs a file name"},
      {"--headless --keys=", "<Esc>", "", 2, "option --keys needs a file name"},
      {"--headless --frames ''", "<Esc>", "", 2, "option --frames needs a file name"},
      {"--headless --screenshot=", "<Esc>", "", 2, "option --screenshot needs a file name"},
      {"--headless --record ''", "<Esc>", "", 2, "option --record needs a file name"},
      {"--headless --record", "<Esc>", "", 2, "option --record needs a file name"},
      {"--headless -- --keys k", "<Esc>", esc, 2, "unexpected argument '--keys'"},
      {"--headless k", "<Esc>", esc, 2, "unexpected argument 'k'"},
      {"--help=yes", "", "", 2, "option '--help' takes no value"},
      {"--headl=yes", "", "", 2, "option '--headless' takes no value"},
      {"--s", "", "", 2, "option '--s' is ambiguous: --screenshot or --square"},
      {"--headless -xh", "", "", 2, "unknown option '-x'"},
      {"--keys k", "", esc, 2, "--keys and --frames go with --headless"},
      {"--square", "", "", 2, "--square goes with --window"},
      {"--headless --window", "", "", 2, "--window and --headless are two ways to run: pick one"},
      {"--headless --plain", "", "", 2, "--plain and --headless are two ways to run: pick one"},
      {"--plain --window --headless", "", "", 2, "--window and --plain are two ways to run: pick one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = RunProgram(c.args, c.input, c.prepare);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, "");
    // The table holds only the middle of the message; the program's name and the hint are put
    // around it here. An empty entry means that nothing at all may be written, not even the hint.
    EXPECT_EQ(o.err, c.err.empty() ? "" : "vorna-apply: " + c.err + " (try 'vorna-apply --help')\n");
  }
  EXPECT_EQ(RunProgram("-h").out, RunProgram("--help").out);
}

TEST(CommandLine, ABadScriptIsRefusedBeforeTheRunStarts) {
  // The script starts with a good <Esc>, which alone would end the run with 0. The euro sign
  // behind it must still be found, so the script is parsed to its end before a key is played.
  Outcome o = RunProgram("--headless --frames frames.txt", "<Esc>\xe2\x82\xac");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("no code-page-437 code"), std::string::npos) << o.err;
  Outcome gone = RunProgram("--headless --keys no-such-file");
  EXPECT_EQ(gone.status, 2);
  EXPECT_NE(gone.err.find("no-such-file"), std::string::npos);
}

TEST(CommandLine, HeadlessRunWritesOneRecordPerFrame) {
  // RunProgram hands back only the two output streams, and this test has to open frames.txt after
  // the run, so it makes its own directory and command.
  harness::ScratchDirectory dir;
  { std::ofstream("keys.txt") << "<Down>\n<Esc>\n"; }
  std::string command = std::string(VORNA_APPLY_BINARY) + " --headless --keys keys.txt --frames frames.txt";
  int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);

  // The same run in this process, to compare with.
  auto run = harness::RunKeys("<Down><Esc>");
  std::ifstream in("frames.txt");
  std::string line;
  // Frame number, time in microseconds, cursor and palette entry are decimal; the two shape bytes
  // are hexadecimal, two digits each. The whole line must match, so anything extra in a header
  // fails.
  std::regex header(R"(frame (\d+) t=(\d+) cursor=(\d+),(\d+) shape=([0-9A-F]{2}),([0-9A-F]{2}) dac0=(\d+),(\d+),(\d+))");
  std::size_t n = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, header)) << line;
    // Stops before the index below would run past the frames of the run in this process. Too many
    // records fail here, too few at the count after the loop.
    ASSERT_LT(n, run.frames.size());
    const harness::Frame& f = run.frames[n];
    EXPECT_EQ(std::stoull(m[1]), n);
    // Times must agree to the microsecond between two separate runs, so this holds only while time
    // in a headless run follows the script and not the speed of the machine.
    EXPECT_EQ(std::stoull(m[2]), f.micros);
    EXPECT_EQ(std::stoi(m[3]), f.cursorColumn);
    EXPECT_EQ(std::stoi(m[4]), f.cursorLine);
    EXPECT_EQ(std::stoi(m[5], nullptr, 16), f.shapeStart);
    EXPECT_EQ(std::stoi(m[6], nullptr, 16), f.shapeEnd);
    EXPECT_EQ(std::stoi(m[7]), f.dac0.red);
    for (int row = 0; row < 25; ++row) {
      ASSERT_TRUE(std::getline(in, line));
      // A row is 80 cells of two bytes, character then attribute, and each byte is two digits: 80
      // * 2 * 2 = 320.
      ASSERT_EQ(line.size(), 320u);
      // Needed before the conversion, since std::stoi would also accept a blank, a sign or
      // lower-case digits.
      ASSERT_EQ(line.find_first_not_of("0123456789ABCDEF"), std::string::npos);
      // Counts bytes, not screen cells: byte 3 of row 2 is digits 6 and 7 of its line and text[2 *
      // 160 + 3], which is text[323].
      for (int cell = 0; cell < 160; ++cell)
        ASSERT_EQ(std::stoi(line.substr(static_cast<std::size_t>(cell) * 2, 2), nullptr, 16),
                  f.text[static_cast<std::size_t>(row * 160 + cell)]);
    }
    ++n;
  }
  EXPECT_EQ(n, run.frames.size());
  // The first frame: power-on screen, cursor hidden already.
  std::ifstream again("frames.txt");
  std::getline(again, line);
  EXPECT_EQ(line, "frame 0 t=0 cursor=1,1 shape=26,07 dac0=0,0,0");
  std::getline(again, line);
  std::string blanks;
  // A blank with attribute 07, eighty times over, is one whole row of 320 digits.
  for (int i = 0; i < 80; ++i) blanks += "2007";
  EXPECT_EQ(line, blanks);
}

// One line on standard error, with nothing in it that a terminal would act
// on: no control characters but its line end, and not overlong.
void ExpectOneCleanLine(const std::string& err) {
  // Has to return here on an empty string, for which size() - 1 below would wrap round. It leaves
  // only this helper; the calling test goes on.
  ASSERT_FALSE(err.empty());
  // The first line end must also be the last byte, which rules out both a second line and a
  // missing end.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_LT(err.size(), 200u) << err;
  for (std::size_t i = 0; i + 1 < err.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the comparison, though
    // they are ordinary parts of UTF-8.
    unsigned char c = static_cast<unsigned char>(err[i]);
    EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "raw control character " << int(c) << " at " << i << " of " << err;
    // U+0080 to U+009F are written in UTF-8 as C2 80 to C2 9F, so after C2 the next byte must be
    // A0 or more. U+009B, for one, is C2 9B and would fail.
    if (c == 0xC2 && i + 2 < err.size()) {
      EXPECT_GE(static_cast<unsigned char>(err[i + 1]), 0xA0) << "raw C1 control in " << err;
    }
  }
  // These characters consist of bytes from 0x80 up (U+202E is E2 80 AE), so the loop over single
  // bytes lets them pass and they are searched for whole.
  for (const char* direction : {"\u061C", "\u200E", "\u200F", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E",
                                "\u2066", "\u2067", "\u2068", "\u2069"})
    EXPECT_EQ(err.find(direction), std::string::npos) << "a raw direction control in " << err;
}

TEST(CommandLine, AnUnknownOptionIsQuotedEscaped) {
  // The shell's printf turns \033 and \007 into the real control characters, and the double quotes
  // keep the result one argument. The -- ends printf's own options, as its text starts with
  // dashes.
  Outcome o = RunProgram("\"$(printf -- '--x\\033]0;owned\\007')\"");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "vorna-apply: unknown option '--x\\x1B]0;owned\\x07' (try 'vorna-apply --help')\n");
  ExpectOneCleanLine(o.err);
}

// Characters that turn the direction of the text around them, in a file
// name or an option, would make the message read as something else
// ("cannot read the key script txt.exe" for "exe.txt"): every message shows
// them escaped, as the saved line does, whoever wrote it.
TEST(CommandLine, DirectionControlsInNamesAndOptionsAreShownEscaped) {
  const struct {
    const char* name;
    // /dev/null serves as a script that can be read and is empty, so the refusal comes from the
    // other names. In the last case, x and ./x are spelled differently and still count as one
    // file.
    std::string args, says;
  } cases[] = {
      {"U+202E in a key script's name", "--headless --keys 'exe\u202Etxt'",
       "vorna-apply: cannot read the key script exe\\u202Etxt: No such file or directory\n"},
      {"U+2067 and U+061C in a frame file's name", "--headless --keys /dev/null --frames 'none/a\u2067b\u061Cc'",
       "vorna-apply: cannot write the frame file none/a\\u2067b\\u061Cc: No such file or directory\n"},
      {"U+200F in an option", "'--he\u200Flp'",
       "vorna-apply: unknown option '--he\\u200Flp' (try 'vorna-apply --help')\n"},
      {"U+2066 and U+200E in two names that are one file",
       "--headless --keys /dev/null --screenshot 'x\u2066\u200E' --record './x\u2066\u200E'",
       "vorna-apply: the screenshot x\\u2066\\u200E and the recording ./x\\u2066\\u200E are the same file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunProgram(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, c.says);
    ExpectOneCleanLine(o.err);
  }
}

// Key scripts that cannot be run: refused before the run starts, in one
// line that names the trouble, with status 2.
TEST(CommandLine, ScriptsThatCannotBeRunAreRefusedInOneLine) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    // The NUL case needs the s suffix, as a plain literal would end at the NUL. Its column is 8
    // because <Down> fills columns 1 to 6 and the a is 7. The big file has 1048576 + 1 bytes, the
    // smallest size that is refused.
    std::string args, input, prepare, says;
  } cases[] = {
      {"a directory", "--headless --keys adir", "", "mkdir adir",
       "vorna-apply: cannot read the key script adir: it is a directory\n"},
      {"a missing file", "--headless --keys no-such-file", "", "",
       "vorna-apply: cannot read the key script no-such-file: No such file or directory\n"},
      {"a file name with a line break and an escape", "--headless --keys 'no\n\033[2Jsuch'", "", "",
       "vorna-apply: cannot read the key script no\\x0A\\x1B[2Jsuch: No such file or directory\n"},
      {"a NUL", "--headless", "<Down>a\0b"s, "",
       "vorna-apply: key script line 1, column 8: \"\\x00\" (U+0000) has no code-page-437 code\n"},
      {"an escape sequence as a key name", "--headless", "<\x1B]0;owned\x07>", "",
       "vorna-apply: key script line 1, column 1: unknown key <\\x1B]0;owned\\x07>\n"},
      {"a C1 control", "--headless", "\xC2\x9B" "31m", "",
       "vorna-apply: key script line 1, column 1: \"\\u009B\" (U+009B) has no code-page-437 code\n"},
      {"a key name running on for ever", "--headless", "<" + std::string(100000, 'a') + ">", "",
       "vorna-apply: key script line 1, column 1: unknown key <aaaaaaaaaaaaaaaaaaaaaaaa...>\n"},
      {"one byte more than 1 MiB", "--headless --keys big", "", "head -c 1048577 /dev/zero | tr '\\0' a > big",
       "vorna-apply: cannot read the key script big: it is longer than 1048576 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunProgram(c.args, c.input, c.prepare);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.says);
    ExpectOneCleanLine(o.err);
  }
}

TEST(CommandLine, AByteOrderMarkAndAScriptOfExactly1MiBRun) {
  Outcome marked = RunProgram("--headless", "\xEF\xBB\xBF<Esc>");
  EXPECT_EQ(marked.status, 0) << marked.err;
  // <Esc> and line breaks up to the limit: the menu is left at once.
  Outcome full = RunProgram("--headless --keys full", "",
                            "{ printf '<Esc>'; head -c 1048571 /dev/zero | tr '\\0' '\\n'; } > full");
  // <Esc> is 5 bytes, and 5 + 1048571 = 1048576, the largest size that is accepted.
  EXPECT_EQ(full.status, 0) << full.err;
}

// A script of any size costs bounded memory: read in pieces, refused at the
// first byte past 1 MiB, even when it never ends.
TEST(CommandLine, AHugeOrEndlessScriptIsRefusedInBoundedMemory) {
  const struct {
    const char* name;
    std::string keys, prepare;
  } cases[] = {
      {"50 MB", "huge", "head -c 50000000 /dev/zero | tr '\\0' a > huge"},
      {"endless", "/dev/zero", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness::ScratchDirectory dir;
    if (!c.prepare.empty()) {
      ASSERT_EQ(std::system(c.prepare.c_str()), 0);
    }
    // Forked here and not through RunProgram, because std::system would put a shell in between and
    // wait4 has to report the memory of the program itself.
    pid_t child = fork();
    if (child == 0) {
      // Opened for both reading and writing, so one descriptor can stand in for all three standard
      // streams.
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      // A reader that never stops is stopped here instead.
      alarm(120);
      // The alarm set above outlives execl, so a program that hangs is ended by a signal and fails
      // the WIFEXITED check below.
      execl(VORNA_APPLY_BINARY, VORNA_APPLY_BINARY, "--headless", "--keys", c.keys.c_str(), nullptr);
      // Reached only if execl failed. _exit keeps the child from going on with the tests or
      // flushing output buffers copied from the parent, and 127 can't pass for the expected 2.
      _exit(127);
    }
    // A failed fork gives -1, which wait4 would take to mean any child.
    ASSERT_GT(child, 0);
    int wstatus = 0;
    struct rusage usage {};
    ASSERT_EQ(wait4(child, &wstatus, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 2);
    // Linux gives ru_maxrss in kilobytes; the division rounds down.
    const long megabytes = usage.ru_maxrss / 1024;
    std::printf("[ figures  ] %s script: peak resident memory %ld MB\n", c.name, megabytes);
    EXPECT_LT(megabytes, 256);
  }
}

// A frame file that cannot be written whole ends the run with status 2
// after one line that names it, whatever the program's own status.
TEST(CommandLine, AFrameFileThatCannotBeWrittenEndsWithStatus2) {
  const struct {
    const char* name;
    // The size-limit wrapper ignores SIGXFSZ, and an ignored signal stays ignored across exec, so
    // the write fails with an error instead of killing the program. The last sh is $0, and the
    // program with its arguments becomes "$@". A frame takes a little over 25 * 321 = 8025 bytes,
    // so 50000 lets six whole frames through and the failure comes in mid-file.
    std::string args, prepare, wrapper, says;
  } cases[] = {
      {"a full disk", "--frames /dev/full", "", "",
       "vorna-apply: cannot write the frame file /dev/full: No space left on device\n"},
      {"a directory", "--frames adir", "mkdir adir", "", "vorna-apply: cannot write the frame file adir: Is a directory\n"},
      {"a missing directory", "--frames nowhere/frames.txt", "", "",
       "vorna-apply: cannot write the frame file nowhere/frames.txt: No such file or directory\n"},
      {"a file-size limit", "--frames frames.txt", "", "sh -c 'trap \"\" XFSZ; exec prlimit --fsize=50000 \"$@\"' sh",
       "vorna-apply: cannot write the frame file frames.txt: File too large\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* keys : {"<Esc>", "<Down>"}) {  // ends with 0, and with 255
      Outcome o = RunProgram("--headless " + c.args, keys, c.prepare, c.wrapper);
      EXPECT_EQ(o.status, 2) << keys;
      // With <Down> the script also runs out, which by itself brings a message of its own. The
      // exact match shows that only the line about the frame file is written.
      EXPECT_EQ(o.err, c.says);
      ExpectOneCleanLine(o.err);
    }
  }
}

// A script that runs out ends the run with 255 and one line naming the keys
// that would have finished it from where the program waited; those keys,
// added, do finish it.
TEST(CommandLine, AScriptThatRunsOutSaysWhatWouldFinishIt) {
  const struct {
    const char* where;
    // `finish` follows from where `keys` stops. In a form, <Esc> asks whether to quit, y agrees
    // and a last <Esc> leaves the menu. After <Esc> the question is already open, so y<Esc> is
    // enough; after n the form goes on and all three are needed again.
    std::string keys, finish;
  } cases[] = {
      {"the menu", "<Down>", "<Esc>"},
      {"an empty script", "", "<Esc>"},
      {"a form", "<Enter>Zed", "<Esc>y<Esc>"},
      {"a form asked to quit", "<Enter>Zed<Esc>", "y<Esc>"},
      {"a form that goes on", "<Enter>Zed<Esc>n", "<Esc>y<Esc>"},
      {"the menu after a form", "<Enter><Esc>y", "<Esc>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    Outcome o = RunProgram("--headless", c.keys);
    EXPECT_EQ(o.status, 255);
    ExpectOneCleanLine(o.err);
    // rfind from position 0 can match only at the start, so this tests how the message begins.
    EXPECT_EQ(o.err.rfind("vorna-apply: the key script ended ", 0), 0u) << o.err;
    // The line end is part of the text looked for, so a message that names further keys, or has
    // anything else behind them, does not pass.
    EXPECT_NE(o.err.find(": add " + c.finish + " to finish\n"), std::string::npos) << o.err;
    // Runs the script afresh with the advised keys behind it, so the advice is tried out and not
    // just compared with the table.
    Outcome finished = RunProgram("--headless", c.keys + c.finish);
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.err, "");
  }
  // Ended otherwise, the run says nothing of the script.
  Outcome broken = RunProgram("--headless", "<Break>");
  // The same 255 as for a script that ran out, so the status alone does not tell the two apart;
  // the message does.
  EXPECT_EQ(broken.status, 255);
  EXPECT_EQ(broken.err, "");
}

}  // namespace
