// The DOS "true name" call on the real file system: a name in the current
// directory, one through a link and "..", and a directory that is missing.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
#include "pc/dos.h"
#include "pc/truename.h"

namespace {

namespace fs = std::filesystem;

TEST(TrueName, ResolvesAgainstTheCurrentDirectory) {
  harness::ScratchDirectory scratch;
  fs::path here = fs::canonical(scratch.path());
  fs::create_directory("real");
  fs::create_directory_symlink(here / "real", "link");
  struct {
    const char* name;
    fs::path full;
  } cases[] = {
      {"VORNA.APP", here / "VORNA.APP"},
      {"link/../real/VORNA.APP", here / "real" / "VORNA.APP"},
      {"link/VORNA.APP", here / "real" / "VORNA.APP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string full;
    EXPECT_EQ(pc::DosTrueName(c.name, full), pc::kDosOk);
    EXPECT_EQ(full, c.full.string());
  }
  std::string full = "unchanged";
  EXPECT_EQ(pc::DosTrueName("missing/VORNA.APP", full), pc::kDosPathNotFound);
  EXPECT_EQ(full, "unchanged");
  EXPECT_EQ(pc::DosTrueName("", full), pc::kDosPathNotFound);
}

// A working directory deeper than PATH_MAX (which getcwd cannot give) still
// has its full name, as the line that says where the form went needs it.
TEST(TrueName, ResolvesInADirectoryDeeperThanPathMax) {
  harness::ScratchDirectory scratch;
  fs::path expected = fs::canonical(scratch.path());
  const std::string part(200, 'd');
  for (int depth = 0; expected.string().size() <= 5000; ++depth) {
    fs::create_directory(part);
    fs::current_path(part);
    expected /= part;
  }
  std::string full;
  EXPECT_EQ(pc::DosTrueName("VORNA.APP", full), pc::kDosOk);
  EXPECT_EQ(full, (expected / "VORNA.APP").string());
  fs::current_path(scratch.path());
}

}  // namespace
