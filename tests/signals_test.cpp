// The signals of a run, in the one shape every host takes them: which are
// taken and which left alone, the heard ones in order through the pipe, and
// a process that ends at once (a fatal signal, a display gone) putting back
// what the host changed and leaving no new file behind.
#include "hosts/signals/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "harness.h"
#include "platform/platform.h"

namespace {

void (*ActionOf(int sig))(int) {
  struct sigaction action {};
  sigaction(sig, nullptr, &action);
  return action.sa_handler;
}

void Elsewhere(int) {}

TEST(Signals, HeardOnesComeInOrderWhatWasIgnoredStaysSoAndAllGoBackAtTheEnd) {
  signal(SIGUSR2, SIG_IGN);
  signal(SIGALRM, Elsewhere);
  const int heard[] = {SIGUSR1, SIGUSR2, SIGWINCH};
  ASSERT_TRUE(hosts::TakeSignals(heard));
  EXPECT_TRUE(hosts::Hears(SIGUSR1));
  EXPECT_FALSE(hosts::Hears(SIGUSR2)) << "ignored when the run began";
  EXPECT_EQ(ActionOf(SIGUSR2), SIG_IGN);
  EXPECT_NE(ActionOf(SIGALRM), Elsewhere) << "handled by something else before: taken for the run";
  EXPECT_NE(ActionOf(SIGTERM), SIG_DFL) << "a fatal one is taken";
  EXPECT_EQ(hosts::NextSignal(), 0);

  raise(SIGWINCH);
  raise(SIGUSR1);
  raise(SIGUSR2);
  pollfd pipe{hosts::SignalPipe(), POLLIN, 0};
  EXPECT_EQ(poll(&pipe, 1, 0), 1) << "a wait on the pipe wakes";
  EXPECT_EQ(hosts::NextSignal(), SIGWINCH);
  EXPECT_EQ(hosts::NextSignal(), SIGUSR1);
  EXPECT_EQ(hosts::NextSignal(), 0);

  hosts::ReleaseSignals();
  EXPECT_EQ(ActionOf(SIGUSR1), SIG_DFL);
  EXPECT_EQ(ActionOf(SIGTERM), SIG_DFL);
  EXPECT_EQ(ActionOf(SIGUSR2), SIG_IGN);
  EXPECT_EQ(ActionOf(SIGALRM), Elsewhere);
  EXPECT_EQ(hosts::SignalPipe(), -1);
  signal(SIGUSR2, SIG_DFL);
  signal(SIGALRM, SIG_DFL);
}

// What the child's restore wrote, where the parent reads it.
int RestorePipe = -1;
void WriteRestored() {
  ssize_t ignored = write(RestorePipe, "restored", 8);
  (void)ignored;
}

struct EndCase {
  const char* name;
  void (*end)();
  bool signalled;  // else an exit
  int number;      // the signal, or the exit status
};

TEST(Signals, AProcessEndingAtOncePutsBackWhatTheHostChangedAndLeavesNoNewFile) {
  const EndCase cases[] = {
      {"a fatal signal", [] { raise(SIGTERM); }, true, SIGTERM},
      {"a real-time signal", [] { raise(SIGRTMIN + 1); }, true, SIGRTMIN + 1},
      {"a display gone", [] { hosts::ExitNow(255); }, false, 255},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    harness::ScratchDirectory dir;
    std::ofstream("old.txt") << "old";
    int restored[2];
    ASSERT_EQ(pipe(restored), 0);
    pid_t child = fork();
    if (child == 0) {
      close(restored[0]);
      RestorePipe = restored[1];
      std::unique_ptr<pc::NewFile> file;
      if (!platform::OpenOutput("old.txt", file).Ok()) _exit(100);
      std::size_t written = 0;
      const std::uint8_t half[] = {'n', 'e'};
      if (!file->Write(half, written, nullptr).Ok()) _exit(101);
      const int heard[] = {SIGINT};
      if (!hosts::TakeSignals(heard, WriteRestored)) _exit(102);
      c.end();
      _exit(103);
    }
    close(restored[1]);
    char said[16] = {};
    ssize_t n = read(restored[0], said, sizeof said - 1);
    close(restored[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.signalled) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.number);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.number);
    }
    EXPECT_EQ(std::string(said, n > 0 ? static_cast<std::size_t>(n) : 0), "restored");
    EXPECT_EQ(harness::ReadFile("old.txt"), "old");
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1) << "only the old file is left";
  }
}

}  // namespace
