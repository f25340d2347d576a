// Figures of the VGA scan-out: a whole 720 x 400 picture, and bringing the
// kept picture up to date after one cell changed. Run it by hand on a
// release build: build/release/bench/vga_bench
#include <chrono>
#include <cstdio>
#include <random>

#include "pc/screen.h"
#include "vga/scanout.h"

namespace {

using Clock = std::chrono::steady_clock;

pc::Screen BusyScreen() {
  pc::Screen s;
  const auto dac = pc::StandardDac();
  for (std::size_t i = 0; i < 16; ++i) s.colours[i] = pc::RgbOf(dac[pc::kAttributePalette[i]]);
  std::mt19937 random(1);
  for (std::size_t i = 0; i < s.text.size(); i += 2) {
    s.text[i] = static_cast<std::uint8_t>(random());
    s.text[i + 1] = static_cast<std::uint8_t>(random() & 0x7F);
  }
  s.cursorColumn = 10;
  s.cursorLine = 10;
  return s;
}

template <class Work>
double MicrosEach(int times, Work work) {
  // The best of five rounds: what the code costs, not what the neighbours do.
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < times; ++i) work(i);
    std::chrono::duration<double, std::micro> took = Clock::now() - start;
    if (took.count() / times < best) best = took.count() / times;
  }
  return best;
}

}  // namespace

int main() {
  pc::Screen screen = BusyScreen();
  vga::Image image;
  const double whole = MicrosEach(300, [&](int) { vga::Rasterize(screen, image); });

  vga::ScanOut scanOut;
  scanOut.Draw(screen);
  pc::Screen changed = screen;
  changed.text[static_cast<std::size_t>(pc::CellOffset(40, 12))] ^= 0x55;
  int redrawn = 0;
  const double oneCell = MicrosEach(20000, [&](int i) { redrawn += scanOut.Draw(i % 2 ? screen : changed); });

  pc::Screen later = screen;
  int idle = 0;
  const double unchanged = MicrosEach(20000, [&](int) { idle += scanOut.Draw(later); });

  std::printf("whole 720 x 400 picture (Rasterize)      %8.1f us   goal < 300 us\n", whole);
  std::printf("one changed cell (ScanOut::Draw)          %8.3f us   goal < 2 us   (%d cells redrawn)\n", oneCell,
              redrawn / (5 * 20000));
  std::printf("nothing changed (ScanOut::Draw)           %8.3f us   (%d cells redrawn)\n", unchanged, idle);
  return 0;
}
