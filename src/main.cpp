// vorna-apply: picks a host from the command line and runs the program on it.
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "hosts/headless/headless.h"
#include "hosts/messages/printable.h"
#include "hosts/plain/plain.h"
#include "vorna_version.h"
#ifdef VORNA_HAVE_TERMINAL
#include "hosts/terminal/terminal.h"
#endif
#ifdef VORNA_HAVE_WINDOW
#include "hosts/window/window.h"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: vorna-apply\n"
    "       vorna-apply --window [--square]\n"
    "       vorna-apply --plain\n"
    "       vorna-apply --headless [--keys FILE] [--frames FILE] [--screenshot FILE.png]\n"
    "                   [--record FILE.gif]\n"
    "       vorna-apply -h | --help | --version\n"
    "\n"
    "Vorna Apply Generator: pick what to apply to the group as, answer the\n"
    "form, and get your answers saved as VORNA.APP in the current directory.\n"
    "\n"
    "  (no option)     run in this terminal (80 x 24 or larger)\n"
    "  --headless      run on the virtual clock alone, keys from a script\n"
    "  --keys FILE     the key script (default: standard input)\n"
    "  --frames FILE   write every presented frame to FILE\n"
    "  --screenshot FILE.png\n"
    "                  save the last frame as the VGA shows it, 720 x 400\n"
    "  --record FILE.gif\n"
    "                  save every frame as an animated GIF, on the run's clock\n"
    "  --window        run in a window of its own, as a VGA monitor shows it\n"
    "  --square        (with --window) square pixels instead of a 4:3 picture\n"
    "  --plain         ask the questions as lines of text, for screen readers,\n"
    "                  braille displays and pipes\n"
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n";

int Usage(const std::string& problem) {
  // The problem may quote an argument: nothing of it reaches the terminal raw.
  std::cerr << "vorna-apply: " << hosts::Printable(problem) << " (try 'vorna-apply --help')\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Over a file-size limit a write should fail and be reported as a full
  // disk, not kill the program with the user's terminal in raw mode.
  std::signal(SIGXFSZ, SIG_IGN);
  // A reader that goes away (`--frames /dev/stdout | head`) is a failed
  // write to report, not a silent death that loses the form.
  std::signal(SIGPIPE, SIG_IGN);
  bool headlessRun = false;
  bool windowRun = false, squarePixels = false;
  bool plainRun = false;
  std::string keys, frames;
  bool haveKeys = false, haveFrames = false;
  headless::PictureFiles pictures;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "Vorna Apply Generator v" VORNA_VERSION "\n";
      return 0;
    }
    if (arg == "--headless") {
      headlessRun = true;
    } else if (arg == "--plain") {
      plainRun = true;
    } else if (arg == "--window" || arg == "--square") {
      (arg == "--window" ? windowRun : squarePixels) = true;
    } else if (arg == "--keys" || arg == "--frames") {
      if (i + 1 >= argc) return Usage("option " + arg + " needs a file name");
      (arg == "--keys" ? keys : frames) = argv[++i];
      (arg == "--keys" ? haveKeys : haveFrames) = true;
    } else if (arg == "--screenshot" || arg == "--record") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Usage("option " + arg + " needs a file name");
      (arg == "--screenshot" ? pictures.screenshot : pictures.recording) = argv[++i];
    } else {
      return Usage("unknown option '" + arg + "'");
    }
  }
  if ((haveKeys || haveFrames) && !headlessRun) return Usage("--keys and --frames go with --headless");
  if (pictures.Any() && !headlessRun) return Usage("--screenshot and --record go with --headless");
  if (squarePixels && !windowRun) return Usage("--square goes with --window");
  if (windowRun && headlessRun) return Usage("--window and --headless are two ways to run: pick one");
  if (plainRun && (windowRun || headlessRun)) return Usage("--plain is a way to run of its own: pick one");
  if (plainRun) return plain::RunPlain();
  if (headlessRun) return headless::RunHeadless(keys, frames, pictures);
  if (windowRun) {
#ifdef VORNA_HAVE_WINDOW
    return window::RunWindow({.square = squarePixels});
#else
    std::cerr << "vorna-apply: this build has no window\n";
    return 1;
#endif
  }
#ifdef VORNA_HAVE_TERMINAL
  return terminal::RunTerminal();
#else
  std::cerr << "vorna-apply: only --headless runs are available in this build\n";
  return 1;
#endif
}
