// vorna-apply: picks a host from the command line and runs the program on it.
// The hosts are a table (kHosts): the option that asks for each, how it
// runs, and what a build that left it out says of it; the only build
// conditions are in that table, and a host is a row.
#include <getopt.h>

#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "hosts/headless/headless.h"
#include "hosts/messages/printable.h"
#include "hosts/messages/report.h"
#include "hosts/plain/plain.h"
#include "hosts/signals/process.h"
#include "hosts/terminal/terminal.h"
#include "hosts/win32console/console.h"
#include "hosts/window/module.h"
#include "hosts/window/window.h"
#include "platform/platform.h"
#include "vorna_version.h"

namespace {

constexpr const char* kUsage =
    "Usage: vorna-apply\n"
    "       vorna-apply --window [--square]\n"
    "       vorna-apply --plain\n"
    "       vorna-apply --headless [--keys FILE] [--frames FILE]\n"
    "                   [--screenshot FILE.png] [--record FILE.gif]\n"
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
    "  --version       show the version and exit\n"
    "\n"
    "Every option, key, file and exit status in full: the manual page\n"
    "(man vorna-apply) and docs/reference.md, which the package installs in\n"
    "/usr/share/doc/vorna-apply.\n";

// The options. Each long option's code is its own, past every character, so
// that a mistake getopt reports names it; -h is the only short one. The
// options that take a file name are kKeys to kRecord.
enum Code {
  kHelp = 'h',
  kVersion = 256,
  kHeadless,
  kKeys,
  kFrames,
  kScreenshot,
  kRecord,
  kWindow,
  kSquare,
  kPlain,
};
constexpr option kOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"headless", no_argument, nullptr, kHeadless},
    {"keys", required_argument, nullptr, kKeys},
    {"frames", required_argument, nullptr, kFrames},
    {"screenshot", required_argument, nullptr, kScreenshot},
    {"record", required_argument, nullptr, kRecord},
    {"window", no_argument, nullptr, kWindow},
    {"square", no_argument, nullptr, kSquare},
    {"plain", no_argument, nullptr, kPlain},
    {nullptr, 0, nullptr, 0},
};
// getopt's own messages would show an argument raw on the terminal.
constexpr const char* kShortOptions = ":h";

// What the command line asked of the host that runs.
struct Settings {
  std::string keys, frames;
  headless::PictureFiles pictures;
  bool square = false;
};

// The hosts: the option that asks for each (none for the terminal, the one
// that runs when nothing else is asked), how it runs, and what --help and
// a refusal say when this build left it out (`run` is null then).
struct Host {
  int option;
  int (*run)(const Settings&);
  const char* leftOut;
};
constexpr Host kHosts[] = {
    // The terminal, or on Windows the console, the program was started in.
    {0,
#if defined(VORNA_HAVE_CONSOLE)
     [](const Settings&) { return win32console::RunConsole(); },
#elif defined(VORNA_HAVE_TERMINAL)
     [](const Settings&) { return terminal::RunTerminal(); },
#else
     nullptr,
#endif
     "this build has no terminal host: it was made without libtinfo"},
    {kWindow,
#if defined(VORNA_WINDOW_MODULE)
     // SDL2 and what it brings load only now, with the window's module.
     [](const Settings& s) { return window::RunWindowModule({.square = s.square}); },
#elif defined(VORNA_HAVE_WINDOW)
     [](const Settings& s) { return window::RunWindow({.square = s.square}); },
#else
     nullptr,
#endif
     "this build has no window (--window): it was made without SDL2"},
    {kPlain, [](const Settings&) { return plain::RunPlain(); }, nullptr},
    {kHeadless, [](const Settings& s) { return headless::RunHeadless(s.keys, s.frames, s.pictures); }, nullptr},
};

int Usage(const std::string& problem) {
  // The problem may quote an argument: nothing of it reaches the terminal raw.
  hosts::Report(hosts::Printable(problem) + " (try 'vorna-apply --help')");
  return 2;
}

std::string NameOf(int code) {
  for (const option& o : kOptions)
    if (o.name && o.val == code) return std::string("--") + o.name;
  return "-" + std::string(1, static_cast<char>(code));
}

// What was wrong with `arg`, a long option getopt refused. A long option may
// be shortened to any beginning that only it has, as getopt takes them.
std::string Refused(std::string_view arg) {
  std::string_view name = arg.substr(2, arg.find('=') - 2);
  std::string matches;
  int count = 0;
  const option* match = nullptr;
  for (const option& o : kOptions) {
    if (!o.name || std::string_view(o.name).substr(0, name.size()) != name) continue;
    if (name == o.name) return std::string("option '--") + o.name + "' takes no value";
    matches += (count++ ? " or --" : "--") + std::string(o.name);
    match = &o;
  }
  if (count == 1) return std::string("option '--") + match->name + "' takes no value";
  if (count > 1) return "option '" + std::string(arg) + "' is ambiguous: " + matches;
  return "unknown option '" + std::string(arg) + "'";
}

void PrintHelp() {
  std::cout << kUsage;
  for (const Host& host : kHosts)
    if (!host.run) std::cout << "\nNote: " << host.leftOut << ".\n";
}

}  // namespace

int main(int argc, char** argv) {
  platform::KeepStandardStreams();
  hosts::PrepareProcess(argc, argv);
  pc::UseFileSystem(&platform::Files());
  Settings settings;
  bool haveKeys = false, haveFrames = false;
  // The hosts asked for, by their place in kHosts.
  bool asked[std::size(kHosts)] = {};
  opterr = 0;
  for (int code; (code = getopt_long(argc, argv, kShortOptions, kOptions, nullptr)) != -1;) {
    // Every option that takes a value takes a file name, and none is empty.
    if (code >= kKeys && code <= kRecord && *optarg == '\0')
      return Usage("option " + NameOf(code) + " needs a file name");
    switch (code) {
      case kHelp:
        PrintHelp();
        return 0;
      case kVersion:
        std::cout << "Vorna Apply Generator v" VORNA_VERSION "\n";
        return 0;
      case kHeadless:
      case kWindow:
      case kPlain:
        for (std::size_t i = 0; i < std::size(kHosts); ++i) asked[i] = asked[i] || kHosts[i].option == code;
        break;
      case kKeys:
        settings.keys = optarg;
        haveKeys = true;
        break;
      case kFrames:
        settings.frames = optarg;
        haveFrames = true;
        break;
      case kScreenshot:
        settings.pictures.screenshot = optarg;
        break;
      case kRecord:
        settings.pictures.recording = optarg;
        break;
      case kSquare:
        settings.square = true;
        break;
      case ':':
        return Usage("option " + NameOf(optopt) + " needs a file name");
      default:
        // An unknown short option names itself; a long one is the argument
        // getopt has just stepped past.
        if (optopt != 0 && optopt != kHelp && optopt < kVersion)
          return Usage("unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'");
        return Usage(Refused(argv[optind - 1]));
    }
  }
  if (optind < argc) return Usage("unexpected argument '" + std::string(argv[optind]) + "'");
  auto askedFor = [&](int option) {
    for (std::size_t i = 0; i < std::size(kHosts); ++i)
      if (kHosts[i].option == option) return asked[i];
    return false;
  };
  if ((haveKeys || haveFrames) && !askedFor(kHeadless)) return Usage("--keys and --frames go with --headless");
  if (settings.pictures.Any() && !askedFor(kHeadless)) return Usage("--screenshot and --record go with --headless");
  if (settings.square && !askedFor(kWindow)) return Usage("--square goes with --window");
  // One host a run: the terminal when no other is asked for.
  const Host* chosen = &kHosts[0];
  for (std::size_t i = 0; i < std::size(kHosts); ++i) {
    if (!asked[i]) continue;
    if (chosen != &kHosts[0])
      return Usage(NameOf(chosen->option) + " and " + NameOf(kHosts[i].option) + " are two ways to run: pick one");
    chosen = &kHosts[i];
  }
  if (!chosen->run) return Usage(chosen->leftOut);
  return chosen->run(settings);
}
