// Runs that follow one another in one process, as a page that offers
// "run again" does: whatever the earlier run left half done, the next one
// is the same, frame for frame, as a run in a fresh process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "app/field_reader.h"
#include "app/program.h"
#include "harness.h"
#include "pc/dos.h"

namespace {

using harness::RunKeys;

bool SameFrames(const harness::Run& a, const harness::Run& b) {
  if (a.frames.size() != b.frames.size()) return false;
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    const harness::Frame& x = a.frames[i];
    const harness::Frame& y = b.frames[i];
    if (x.micros != y.micros || x.text != y.text || x.cursorColumn != y.cursorColumn ||
        x.cursorLine != y.cursorLine || x.shapeStart != y.shapeStart || x.dac0 != y.dac0)
      return false;
  }
  return true;
}

// Scripts that end a run with program state in the middle of something:
// the bar away from item 1, a form half typed, the quit question open, an
// extended key as the answer to it, the palette flashed.
constexpr const char* kInterrupted[] = {
    "<Down><Down>",                         // ends in the menu on item 3 (hang-up)
    "<Down><Enter>Zed<Enter>1",              // a coder form half typed
    "<Enter>Zed<Esc>",                       // the quit question waiting for its answer
    "<Down><Enter>Zed<Break>",               // Ctrl-Break in a form
    "<@200><Break>",                         // Ctrl-Break during the fade
    "<Down><Enter>Zed<Esc><F1>",              // an extended key as the answer, then a hang-up
};

TEST(Rerun, AnyEarlierRunLeavesTheNextAsAFreshOne) {
  harness::ScratchDirectory dir;
  const char* next = "<Down><Down><Enter>Bo<Enter>42<Enter><Esc>n<Esc>y<Up><Up><Esc>";
  harness::Run fresh = RunKeys(next);
  ASSERT_EQ(fresh.status, 0);
  for (const char* first : kInterrupted) {
    SCOPED_TRACE(first);
    RunKeys(first);
    harness::Run again = RunKeys(next);
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(SameFrames(fresh, again));
    EXPECT_EQ(QuitRequested, 1);  // the next run's own quit, not a leftover
  }
}

// A host whose display breaks down for good at some frame, with a file of
// the program's open as during a save: not the program's end, a fault.
class FailingHost : public harness::RecordingHost {
 public:
  FailingHost(std::vector<headless::ScriptStep> steps, std::size_t failAt)
      : RecordingHost(std::move(steps)), failAt_(failAt) {}
  void Present(pc::Machine& machine) override {
    if (frames.size() == failAt_) {
      std::uint16_t handle = 0;
      EXPECT_EQ(pc::DosCreate("LEFTOPEN.TMP", handle), pc::kDosOk);
      throw std::runtime_error("display lost");
    }
    RecordingHost::Present(machine);
  }

 private:
  std::size_t failAt_;
};

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(Rerun, AHostFaultPassesThroughWithFilesClosedAndTheNextRunIsFresh) {
  harness::ScratchDirectory dir;
  const char* script = "<Down><Enter>Zed<Enter>19<Enter>";
  harness::Run fresh = RunKeys(script);

  int before = OpenDescriptors();
  {
    FailingHost host(headless::ParseKeyScript(script).steps, 150);
    pc::Machine machine(host);
    EXPECT_THROW(RunProgram(machine), std::runtime_error);
  }
  // The file left open was dropped as an unfinished save is: neither it
  // nor the new file that stood for it until its close is left.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(OpenDescriptors(), before);

  harness::Run again = RunKeys(script);
  EXPECT_TRUE(SameFrames(fresh, again));
}

}  // namespace
