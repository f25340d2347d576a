// A failed save seen from outside: the built program, a whole headless
// run, and a real limit on the file system.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>

#include "harness.h"

namespace {

// The last frame's line `line` from a frame file, as text.
std::string LastFrameLine(const std::string& frames, int line) {
  std::size_t at = frames.rfind("frame ");
  std::istringstream in(frames.substr(at));
  std::string row;
  for (int i = 0; i <= line; ++i) std::getline(in, row);
  std::string text;
  for (std::size_t i = 0; i + 4 <= row.size(); i += 4) text += static_cast<char>(std::stoi(row.substr(i, 2), nullptr, 16));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

TEST(SaveFailureRun, AFileSizeLimitEndsTheRunWithDiskFullInsteadOfKillingIt) {
  if (std::system("command -v prlimit >/dev/null 2>&1") != 0) GTEST_SKIP() << "prlimit is not installed";
  harness::ScratchDirectory dir;
  {
    std::ofstream("keys.txt") << "<Down><Enter>Zed<Enter>19<Enter>Umea<Enter>zed@example.org<Enter>"
                                 "Vorna<Enter>None<Enter>5 years<Enter>Turbo Pascal<Enter>";
    std::ofstream("VORNA.APP") << "an earlier application\r\n";
  }
  // 200 bytes: the first 128-byte block goes out whole, the second only in
  // part, and the shell must not be killed by SIGXFSZ for it.
  // The frames go through a pipe, which the limit does not cover.
  std::string command = "bash -c 'prlimit --fsize=200 " + std::string(VORNA_APPLY_BINARY) +
                        " --headless --keys keys.txt --frames /dev/stdout | cat >frames.txt; exit ${PIPESTATUS[0]}'";
  int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw)) << "the program was killed by a signal";
  EXPECT_EQ(WEXITSTATUS(raw), 101);
  std::string frames = harness::ReadFile("frames.txt");
  std::string status = LastFrameLine(frames, 23);
  EXPECT_TRUE(std::regex_match(status, std::regex(R"(Saving VORNA\.APP\.\.\.Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\.)")))
      << status;
  // The new file went when the limit stopped it; the old one stays whole.
  EXPECT_EQ(harness::ReadFile("VORNA.APP"), "an earlier application\r\n");
  std::size_t names = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++names;
  EXPECT_EQ(names, 3u) << "keys.txt, frames.txt and VORNA.APP only";
}

// After a save that failed, the run's one line on standard error says in
// words that the answers were not saved and why, with the DOS error the
// screen showed.
TEST(SaveFailureRun, AFailedSaveIsExplainedInWordsOnStandardError) {
  const struct {
    const char* name;
    std::string prepare, wrapper;
    int status;
    std::string says;
  } cases[] = {
      {"VORNA.APP is a directory", "mkdir VORNA.APP", "", 5,
       "VORNA.APP here is read-only or not a file, or this directory may not be written (DOS error 5, access denied)"},
      {"a file-size limit", "", "prlimit --fsize=200", 101,
       "the disk is full, or a quota or a limit on file sizes was reached (DOS error 101, disk full)"},
      {"the directory is gone", "mkdir gone && cd gone && rmdir ../gone", "", 3,
       "the directory to save it in is not there (was it removed?) (DOS error 3, path not found)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness::ScratchDirectory dir;
    std::ofstream("keys.txt") << "<Down><Enter>Zed<Enter>19<Enter>Umea<Enter>zed@example.org<Enter>"
                                 "Vorna<Enter>None<Enter>5 years<Enter>Turbo Pascal<Enter>";
    const std::string keys = (dir.path() / "keys.txt").string(), err = (dir.path() / "err").string();
    std::string command = "sh -c '" + (c.prepare.empty() ? "true" : c.prepare) + " && exec " + c.wrapper + " " +
                          VORNA_APPLY_BINARY + " --headless --keys " + keys + " 2>" + err + "'";
    int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    EXPECT_EQ(harness::ReadFile(err), "vorna-apply: the answers were not saved: " + c.says + "\n");
  }
}

}  // namespace
