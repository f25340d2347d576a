// Where a saved form went: the hosts' line, and the one notice a host gets
// for every save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "harness.h"
#include "hosts/messages/saved_line.h"

namespace {

// One path and the whole line expected for it; name only labels a failure.
struct SavedLineCase {
  const char* name;
  std::string fullName;
  std::string line;
};

// Replacement goes by character, not by byte: the two-byte C1 control C2 9B gives one question
// mark, while the stray bytes 9B and FF give one each. Only the control byte of an escape sequence
// is replaced, so its "[31m" stays as plain text.
TEST(SavedLine, NamesTheDirectoryWithAnythingThatCouldSteerOrMisleadShownAsQuestionMarks) {
  const std::vector<SavedLineCase> cases = {
      {"plain", "/home/me/forms/VORNA.APP", "VORNA.APP saved in /home/me/forms"},
      {"the root", "/VORNA.APP", "VORNA.APP saved in /"},
      {"no directory", "VORNA.APP", "VORNA.APP saved in ."},
      {"letters beyond ASCII stay", "/home/j\xC3\xB6rg/VORNA.APP", "VORNA.APP saved in /home/j\xC3\xB6rg"},
      {"ESC and BEL", "/tmp/a\x1B[31m\x07/VORNA.APP", "VORNA.APP saved in /tmp/a?[31m?"},
      {"DEL and a C1 control", "/tmp/\x7F\xC2\x9B/VORNA.APP", "VORNA.APP saved in /tmp/??"},
      {"a byte that is not UTF-8", "/tmp/\x9B\xFF/VORNA.APP", "VORNA.APP saved in /tmp/??"},
      {"an overlong form", "/tmp/\xC0\xAF/VORNA.APP", "VORNA.APP saved in /tmp/?"},
      // "/tmp/<RLO>ppa.exe" would read as "/tmp/exe.app".
      {"right-to-left override", "/tmp/\xE2\x80\xAEppa.exe/VORNA.APP", "VORNA.APP saved in /tmp/?ppa.exe"},
      {"marks, embeddings and isolates",
       "/t/\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA9/VORNA.APP",
       "VORNA.APP saved in /t/???????"},
      {"neighbours of the direction marks stay", "/t/\xE2\x80\x8D\xE2\x80\xAF/VORNA.APP",
       "VORNA.APP saved in /t/\xE2\x80\x8D\xE2\x80\xAF"},
  };
  for (const SavedLineCase& c : cases) EXPECT_EQ(hosts::SavedLine(c.fullName), c.line) << c.name;
}

class SaveWatchingHost : public harness::RecordingHost {
 public:
  using RecordingHost::RecordingHost;
  // Keeps repeats and their order, so a save announced twice would show up as an extra entry.
  void FileSaved(const std::string& fullName) override { saved.push_back(fullName); }
  std::vector<std::string> saved;
};

// Plays the keys through a whole run and returns the names announced. The form is saved in the
// current directory, so the caller needs a ScratchDirectory in place first.
std::vector<std::string> SavesOf(const std::string& keys) {
  headless::KeyScript script = headless::ParseKeyScript(keys);
  EXPECT_EQ(script.error, "");
  SaveWatchingHost host(script.steps);
  pc::Machine machine(host);
  RunProgram(machine);
  return host.saved;
}

TEST(FileSavedNotice, ComesOnceForEverySavedFormWithItsFullNameAndNeverForAQuitForm) {
  harness::ScratchDirectory scratch;
  std::string full = (scratch.path() / "VORNA.APP").string();
  // The bar comes back on the item that opened the form.
  const std::string coder = "<Enter>Zed<Enter>19<Enter>Here<Enter>z@x<Enter>V<Enter>n<Enter>5y<Enter>TP<Enter>";
  // Down moves the bar from item 1 to the coder form; the Enter after its eighth answer saves, and
  // Esc then leaves the menu.
  EXPECT_EQ(SavesOf("<Down>" + coder + "<Esc>"), std::vector<std::string>{full});
  // The second save replaces the same file, yet it must be announced again.
  EXPECT_EQ(SavesOf("<Down>" + coder + coder + "<Esc>"), (std::vector<std::string>{full, full}));
  // Here Esc opens the quit question, y abandons the form after one answer, and the last Esc
  // leaves the menu.
  EXPECT_EQ(SavesOf("<Down><Enter>Zed<Enter><Esc>y<Esc>"), std::vector<std::string>{});
}

}  // namespace
