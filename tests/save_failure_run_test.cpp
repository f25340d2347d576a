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

}  // namespace
