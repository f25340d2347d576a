// Replays a whole run (the opening, the VGA artist's, the coder's and the
// board's forms typed, Quit and the closing picture) on the virtual clock
// and sends every frame through the terminal renderer, as it would go to an
// 80 x 25 terminal that keeps up, for each kind of terminal the host tells
// apart. Beside what it sends, for the same frames: a floor reckoned by fixed
// rules (render_floor.h), cursor-aware (only the blank under a visible cursor
// needs its foreground) and with every blank's foreground, and what ncurses
// sends (ncurses_replay.h). Then where the bytes go, the renderer's and the
// cursor-aware floor's.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "hosts/headless/headless.h"
#include "hosts/headless/key_script.h"
#include "hosts/terminal/capabilities.h"
#include "hosts/terminal/render.h"
#include "platform/platform.h"
#include "ncurses_replay.h"
#include "recording_host.h"
#include "render_floor.h"

namespace {

// Where the opening ends: when the menu's bar first shows (on item 1, in
// column 30 of line 13); its frames are those up to that one.
std::size_t OpeningFrames(const std::vector<pc::Screen>& frames) {
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i].Attribute(30, 13) == 0x79) return i + 1;
  return 0;
}

// Where a renderer's bytes go, by the kind of sequence.
struct Breakdown {
  std::uint64_t glyphs = 0, blanks = 0, moves = 0, colours = 0, lines = 0, cursor = 0, palette = 0, other = 0;
};

void Classify(const std::string& bytes, Breakdown& b) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' || c == '\n' || c == '\b') {
      ++b.moves;
      ++i;
    } else if (c == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) < 0x40 || bytes[end] > 0x7E)) ++end;
      std::uint64_t length = end + 1 - i;
      char final = end < bytes.size() ? bytes[end] : 0;
      bool privateMode = bytes[i + 2] == '?';
      if (final == 'm')
        b.colours += length;
      else if (final == 'q' || (privateMode && bytes.compare(i + 2, 3, "?25") == 0))
        b.cursor += length;
      else if (privateMode)
        b.other += length;
      else if (std::string("HGdABCDe`").find(final) != std::string::npos)
        b.moves += length;
      else if (std::string("XKJ").find(final) != std::string::npos)
        b.blanks += length;
      else if (std::string("P@LMrST").find(final) != std::string::npos)
        b.lines += length;
      else
        b.other += length;
      i = end + 1;
    } else if (c == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == ']') {
      std::size_t end = i + 2;
      // The Linux console's ESC ] P takes seven characters; ESC ] R none.
      if (bytes[end] == 'P')
        end += 8;
      else if (bytes[end] == 'R')
        end += 1;
      else
        end = bytes.find("\x1b\\", i) + 2;
      // OSC 12 and 112 set and reset the cursor's colour.
      bool cursor = bytes.compare(i + 2, 3, "12;") == 0 || bytes.compare(i + 2, 3, "112") == 0;
      (cursor ? b.cursor : b.palette) += end - i;
      i = end;
    } else if (c == 0x1B) {
      // ESC M goes up a line; ESC 7 and ESC 8 keep and restore the cursor.
      (bytes[i + 1] == 'M' ? b.moves : b.other) += 2;
      i += 2;
    } else {
      ++b.glyphs;
      ++i;
    }
  }
}

struct Row {
  const char* term;  // the renderer's settings as the host takes them from this type
  const char* name;
  const char* ncursesTerm;  // the closest type for which ncurses shows the same colours
  bool osc4Palette = false;  // the VGA colours loaded through OSC 4, as xterm reports its own
};

double Ratio(std::uint64_t a, std::uint64_t b) { return b == 0 ? 0 : static_cast<double>(a) / static_cast<double>(b); }

}  // namespace

int main() {
  pc::UseFileSystem(&platform::Files());
  headless::KeyScript script = headless::ReadKeyScript(WHOLE_RUN_KEYS);
  if (!script.error.empty()) {
    std::fprintf(stderr, "render_bench: %s\n", script.error.c_str());
    return 1;
  }
  recording::RecordingHost<pc::Screen> host(script.steps);
  {
    // The forms are saved in a scratch directory, never over a VORNA.APP
    // where the bench is run.
    namespace fs = std::filesystem;
    fs::path here = fs::current_path();
    std::string scratch = (fs::temp_directory_path() / "render-bench-XXXXXX").string();
    if (!mkdtemp(scratch.data())) {
      std::perror("render_bench: a scratch directory");
      return 1;
    }
    fs::current_path(scratch);
    pc::Machine machine(host);
    host.Deliver(machine);
    int status = RunProgram(machine);
    fs::current_path(here);
    fs::remove_all(scratch);
    if (status != 0) {
      std::fprintf(stderr, "render_bench: the run ended with status %d\n", status);
      return 1;
    }
  }

  const Row rows[] = {
      {"xterm-direct", "xterm-direct", "xterm-direct"},
      {"xterm-256color", "xterm-256color", "xterm-256color"},
      {"xterm-16color", "xterm-16color", "xterm-16color"},
      {"screen", "screen (no bce)", "screen-16color"},
      {"linux", "linux (palette)", "linux"},
      {"xterm", "xterm (OSC 4)", "xterm-256color", true},
  };
  const std::size_t openingFrames = OpeningFrames(host.frames);
  std::printf("A whole run of %zu frames (%zu of them the opening), 80 x 25, in bytes:\n\n", host.frames.size(),
              openingFrames);
  std::printf("%-16s %8s %8s %8s %8s %8s %9s %9s %9s %9s\n", "TERM", "product", "floor", "every fg", "ncurses",
              "largest", "x floor", "x ncurses", "opening", "the rest");
  std::vector<std::pair<Breakdown, render_floor::Figures>> breakdowns;
  for (const Row& row : rows) {
    terminal::Renderer renderer;
    terminal::Apply(terminal::CapabilitiesOf(row.term, nullptr), renderer);
    if (row.osc4Palette) {
      renderer.settings.mode = terminal::ColourMode::kPalette;
      renderer.settings.paletteKind = terminal::PaletteKind::kOsc4;
      renderer.settings.reportedPalette.fill("rgb:0000/0000/0000");
    }
    render_floor::Floor floor(renderer, false), everyForeground(renderer, true);
    ncurses_replay::Replay ncurses(row.ncursesTerm, renderer);
    if (!ncurses.ok()) {
      std::fprintf(stderr, "render_bench: ncurses cannot start for TERM=%s (ncurses-term installed?)\n",
                   row.ncursesTerm);
      return 1;
    }
    Breakdown breakdown;
    std::string start = terminal::StartBytes(renderer, pc::kColumns, pc::kLines);
    Classify(start, breakdown);
    std::uint64_t product = start.size(), largest = 0, openingProduct = 0, openingFloor = 0;
    for (std::size_t i = 0; i < host.frames.size(); ++i) {
      std::string bytes = terminal::RenderFrame(renderer, host.frames[i]);
      Classify(bytes, breakdown);
      product += bytes.size();
      if (bytes.size() > largest) largest = bytes.size();
      floor.Frame(host.frames[i]);
      everyForeground.Frame(host.frames[i]);
      ncurses.Frame(host.frames[i]);
      if (i + 1 == openingFrames) {
        openingProduct = product;
        openingFloor = floor.figures().Total();
      }
    }
    std::uint64_t least = floor.figures().Total();
    std::printf("%-16s %8llu %8llu %8llu %8llu %8llu %9.3f %9.3f %9.3f %9.3f\n", row.name,
                static_cast<unsigned long long>(product), static_cast<unsigned long long>(least),
                static_cast<unsigned long long>(everyForeground.figures().Total()),
                static_cast<unsigned long long>(ncurses.Bytes()), static_cast<unsigned long long>(largest),
                Ratio(product, least), Ratio(product, ncurses.Bytes()), Ratio(openingProduct, openingFloor),
                Ratio(product - openingProduct, least - openingFloor));
    breakdowns.push_back({breakdown, floor.figures()});
  }
  std::printf("\n(floor: cursor-aware, only the blank under a visible cursor needs its foreground; every fg: each\n"
              "blank's foreground counted. x floor: product / floor; opening and the rest: the same, for the frames\n"
              "up to the menu's bar and for those after it. Goals: within 1.15 x the floor, no frame over 16384\n"
              "bytes.)\n\n");

  std::printf("Where the bytes go, the product's / the floor's:\n\n");
  std::printf("%-16s %13s %13s %13s %13s %13s %13s %13s %6s\n", "TERM", "glyphs", "blanks", "moves", "colours",
              "lines", "cursor", "palette", "other");
  for (std::size_t i = 0; i < breakdowns.size(); ++i) {
    const auto& [b, f] = breakdowns[i];
    auto pair = [](std::uint64_t a, std::uint64_t c) {
      return std::to_string(a) + "/" + std::to_string(c);
    };
    std::printf("%-16s %13s %13s %13s %13s %13s %13s %13s %6llu\n", rows[i].name, pair(b.glyphs, f.glyphs).c_str(),
                pair(b.blanks, f.blanks).c_str(), pair(b.moves, f.moves).c_str(), pair(b.colours, f.colours).c_str(),
                pair(b.lines, f.lines).c_str(), pair(b.cursor, f.cursor).c_str(), pair(b.palette, f.palette).c_str(),
                static_cast<unsigned long long>(b.other));
  }
  return 0;
}
