// The headless host: key scripts, the frame file, and the command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "harness.h"
#include "hosts/headless/key_script.h"

namespace {

using headless::ParseKeyScript;
using headless::ScriptStep;

std::vector<pc::Key> KeysOf(const headless::KeyScript& s) {
  std::vector<pc::Key> keys;
  for (const ScriptStep& step : s.steps)
    if (step.kind == ScriptStep::kKey) keys.push_back(step.key);
  return keys;
}

TEST(KeyScript, CharactersAndNamedKeys) {
  struct Case {
    const char* script;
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
  };
  for (const Case& c : cases) {
    headless::KeyScript s = ParseKeyScript(c.script);
    EXPECT_EQ(s.error, "") << c.script;
    EXPECT_EQ(KeysOf(s), c.keys) << c.script;
  }
}

TEST(KeyScript, BreakAndHolds) {
  headless::KeyScript s = ParseKeyScript("a<@1500><Break>b");
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.steps.size(), 4u);
  EXPECT_EQ(s.steps[1].kind, ScriptStep::kHold);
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
  };
  for (const Case& c : cases) {
    headless::KeyScript s = ParseKeyScript(c.script);
    EXPECT_NE(s.error.find(c.says), std::string::npos) << c.script << " -> " << s.error;
    EXPECT_TRUE(s.steps.empty());
  }
}

struct Outcome {
  int status;
  std::string out, err;
};

// Runs the built program with the arguments, standard input from `input`.
Outcome RunProgram(const std::string& args, const std::string& input = "") {
  harness::ScratchDirectory dir;
  {
    std::ofstream(dir.path() / "stdin") << input;
  }
  std::string command = std::string(VORNA_APPLY_BINARY) + " " + args + " <stdin >stdout 2>stderr";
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
  Outcome version = RunProgram("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Vorna Apply Generator v1.02\n");
  Outcome bad = RunProgram("--frobnicate");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1);
  EXPECT_NE(bad.err.find("--frobnicate"), std::string::npos);
  Outcome missing = RunProgram("--headless --keys");
  EXPECT_EQ(missing.status, 2);
}

TEST(CommandLine, ABadScriptIsRefusedBeforeTheRunStarts) {
  Outcome o = RunProgram("--headless --frames frames.txt", "<Esc>\xe2\x82\xac");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("no code-page-437 code"), std::string::npos) << o.err;
  Outcome gone = RunProgram("--headless --keys no-such-file");
  EXPECT_EQ(gone.status, 2);
  EXPECT_NE(gone.err.find("no-such-file"), std::string::npos);
}

TEST(CommandLine, HeadlessRunWritesOneRecordPerFrame) {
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
  std::regex header(R"(frame (\d+) t=(\d+) cursor=(\d+),(\d+) shape=([0-9A-F]{2}),([0-9A-F]{2}) dac0=(\d+),(\d+),(\d+))");
  std::size_t n = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, header)) << line;
    ASSERT_LT(n, run.frames.size());
    const harness::Frame& f = run.frames[n];
    EXPECT_EQ(std::stoull(m[1]), n);
    EXPECT_EQ(std::stoull(m[2]), f.micros);
    EXPECT_EQ(std::stoi(m[3]), f.cursorColumn);
    EXPECT_EQ(std::stoi(m[4]), f.cursorLine);
    EXPECT_EQ(std::stoi(m[5], nullptr, 16), f.shapeStart);
    EXPECT_EQ(std::stoi(m[6], nullptr, 16), f.shapeEnd);
    EXPECT_EQ(std::stoi(m[7]), f.dac0.red);
    for (int row = 0; row < 25; ++row) {
      ASSERT_TRUE(std::getline(in, line));
      ASSERT_EQ(line.size(), 320u);
      ASSERT_EQ(line.find_first_not_of("0123456789ABCDEF"), std::string::npos);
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
  for (int i = 0; i < 80; ++i) blanks += "2007";
  EXPECT_EQ(line, blanks);
}

TEST(CommandLine, RunningOutOfKeysEndsWith255) {
  Outcome o = RunProgram("--headless", "<Down>");
  EXPECT_EQ(o.status, 255);
}

}  // namespace
