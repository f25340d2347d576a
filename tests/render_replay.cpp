// Runs the program headless on a key script and sends the frames a skip
// pattern shows (frame_skips.h) through the terminal renderer, for a test
// to feed into a terminal emulator of its own (pyte) and compare there.
//
// Usage: vorna_render_replay KEYS MODE ERASES COLUMNS LINES PATTERNS
//   MODE      true, 256, 16, linux (the Linux console's palette) or osc4
//   ERASES    1 when erases fill in the pen's colours (bce), else 0
//   PATTERNS  pattern names, separated by commas
//
// Standard output, for each pattern in order, a replay on a terminal of its
// own:
//   pattern NAME\n
//   start LENGTH\n                       then the run's first bytes
//   frame N cursor=C,L,V colours=T0,...,T15 rgb=RRGGBB,...,RRGGBB bytes=LENGTH\n
//   25 lines of 320 hex digits, each cell's code then attribute\n
//   the frame's bytes
//   ...
//   end\n
// N is the frame's number in the run; V is 1 when the renderer shows the
// cursor (at C, L); T0 ... T15 are the terminal colours the renderer gives
// the text colours (0xRRGGBB or a palette index, in decimal); RGB the text
// colours as the DAC has them.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "frame_skips.h"
#include "hosts/headless/headless.h"
#include "hosts/headless/key_script.h"
#include "hosts/terminal/render.h"
#include "pc/screen.h"
#include "platform/platform.h"
#include "recording_host.h"

namespace {

using RecordingHost = recording::RecordingHost<pc::Screen>;

std::string ReadAll(const char* path) {
  std::string text;
  if (FILE* f = std::fopen(path, "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

void Write(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

int Usage() {
  std::fprintf(stderr, "usage: vorna_render_replay KEYS true|256|16|linux|osc4 0|1 COLUMNS LINES PATTERN[,PATTERN...]\n");
  return 2;
}

// Sends the frames `pattern` shows through a renderer set up as `setUp`.
bool Replay(const terminal::Renderer& setUp, int columns, int lines, const std::vector<pc::Screen>& frames,
            std::string_view pattern) {
  std::vector<bool> shown = frame_skips::Shown(pattern, frames);
  if (shown.empty()) return false;
  terminal::Renderer r = setUp;
  terminal::ForgetTerminal(r);  // nothing of the user's to keep
  std::string start = terminal::StartBytes(r, columns, lines);
  std::printf("pattern %.*s\nstart %zu\n", static_cast<int>(pattern.size()), pattern.data(), start.size());
  Write(start);
  const int visible = terminal::VisibleLines(r);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!shown[i]) continue;
    const pc::Screen& screen = frames[i];
    std::string bytes = terminal::RenderFrame(r, screen);
    bool cursor = screen.cursorVisible && screen.cursorLine <= visible;
    std::printf("frame %zu cursor=%d,%d,%d colours=", i, screen.cursorColumn, screen.cursorLine, cursor ? 1 : 0);
    // The terminal colour of each text colour, as a cell of it has it.
    terminal::Screen allColours = screen;
    for (std::size_t n = 0; n < 16; ++n) allColours.text[n * 2 + 1] = static_cast<std::uint8_t>(n);
    terminal::TermCells first = terminal::CellsOf(r, allColours, true);
    for (std::size_t n = 0; n < 16; ++n) std::printf("%s%u", n ? "," : "", first[n].foreground);
    std::printf(" rgb=");
    for (std::size_t n = 0; n < 16; ++n)
      std::printf("%s%02x%02x%02x", n ? "," : "", screen.colours[n].red, screen.colours[n].green, screen.colours[n].blue);
    std::printf(" bytes=%zu\n", bytes.size());
    for (int line = 1; line <= pc::kLines; ++line) {
      for (int column = 1; column <= pc::kColumns; ++column)
        std::printf("%02X%02X", screen.Code(column, line), screen.Attribute(column, line));
      std::printf("\n");
    }
    Write(bytes);
  }
  std::printf("end\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  pc::UseFileSystem(&platform::Files());
  if (argc != 7) return Usage();
  terminal::Renderer r;
  std::string_view mode = argv[2];
  if (mode == "true") r.settings.mode = terminal::ColourMode::kTrueColour;
  else if (mode == "256") r.settings.mode = terminal::ColourMode::k256;
  else if (mode == "16") r.settings.mode = terminal::ColourMode::k16;
  else if (mode == "linux") r.settings.mode = terminal::ColourMode::kPalette;
  else if (mode == "osc4") r.settings.mode = terminal::ColourMode::kPalette, r.settings.paletteKind = terminal::PaletteKind::kOsc4;
  else return Usage();
  r.settings.backColourErase = std::string_view(argv[3]) == "1";
  const int columns = std::atoi(argv[4]), lines = std::atoi(argv[5]);
  if (columns < pc::kColumns || lines < pc::kLines - 1) return Usage();
  // As the host sets up a terminal that never answers its queries.
  r.settings.cursorStyle = false;

  headless::KeyScript script = headless::ParseKeyScript(ReadAll(argv[1]));
  if (!script.error.empty()) {
    std::fprintf(stderr, "vorna_render_replay: %s\n", script.error.c_str());
    return 2;
  }
  RecordingHost host(std::move(script.steps));
  {
    pc::Machine machine(host);
    host.Deliver(machine);
    RunProgram(machine);
  }
  std::string_view patterns = argv[6];
  for (std::size_t from = 0; from <= patterns.size();) {
    std::size_t comma = patterns.find(',', from);
    if (comma == std::string_view::npos) comma = patterns.size();
    if (!Replay(r, columns, lines, host.frames, patterns.substr(from, comma - from))) return Usage();
    from = comma + 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
