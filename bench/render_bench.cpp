// Replays a fixed session (the opening, moves through the menu, the
// close-down) on the virtual clock and sends every frame through the
// terminal renderer, as it would go to a terminal that keeps up. Prints
// what was sent against what repainting every cell of every frame would
// have taken.
#include <cstdio>
#include <string>

#include "app/program.h"
#include "hosts/headless/headless.h"
#include "hosts/terminal/render.h"

namespace {

constexpr const char* kSession =
    "<@2600><Down><@2800><Down><@3000><Down><@3200><Down><@3400><Up><@3600><Up><@3800><Up>"
    "<@4000><Down><@4200><Down><@5000><Esc>";

class BenchHost : public headless::HeadlessHost {
 public:
  BenchHost(terminal::ColourMode mode, bool backColourErase)
      : HeadlessHost(headless::ParseKeyScript(kSession).steps, nullptr) {
    incremental.mode = mode;
    incremental.backColourErase = backColourErase;
    whole.mode = mode;
    whole.eraseRuns = false;
    whole.economical = false;
  }
  void Present(pc::Machine& machine) override {
    HeadlessHost::Present(machine);
    terminal::Screen screen = terminal::ScreenOf(machine);
    terminal::RenderFrame(incremental, screen);
    terminal::ForgetTerminal(whole);
    terminal::RenderFrame(whole, screen);
  }
  terminal::Renderer incremental;  // what the terminal host sends
  terminal::Renderer whole;        // every cell of every frame
};

}  // namespace

int main() {
  struct {
    terminal::ColourMode mode;
    bool backColourErase;
    const char* name;
  } modes[] = {{terminal::ColourMode::kTrueColour, true, "24-bit"},
               {terminal::ColourMode::k256, true, "256 colours"},
               {terminal::ColourMode::k16, true, "16 colours"},
               {terminal::ColourMode::k16, false, "16, no bce"},
               {terminal::ColourMode::kPalette, true, "palette"}};
  std::printf("%-12s %7s %10s %13s %14s %17s %8s\n", "colours", "frames", "bytes sent", "changed cells",
              "largest frame", "full repaints", "share");
  for (const auto& m : modes) {
    BenchHost host(m.mode, m.backColourErase);
    pc::Machine machine(host);
    host.Deliver(machine);
    int status = RunProgram(machine);
    if (status != 0) {
      std::fprintf(stderr, "render_bench: the session ended with status %d\n", status);
      return 1;
    }
    const terminal::Renderer& r = host.incremental;
    std::printf("%-12s %7llu %10llu %13llu %14llu %17llu %7.2f%%\n", m.name,
                static_cast<unsigned long long>(r.frames), static_cast<unsigned long long>(r.bytes),
                static_cast<unsigned long long>(r.changedCells), static_cast<unsigned long long>(r.largestFrame),
                static_cast<unsigned long long>(host.whole.bytes),
                100.0 * static_cast<double>(r.bytes) / static_cast<double>(host.whole.bytes));
  }
  std::printf("goals: under 5%% of the full repaints, no frame over 16384 bytes\n");
  return 0;
}
