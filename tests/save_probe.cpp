// Saves one application in the current directory on a headless machine, the
// way a form run does after its last answer, then prints the status line,
// the line below it and the cursor, and exits with the program's status.
// Lets tests make the file system fail around a process of its own:
//   vorna_save_probe [--rounds N] TYPE ANSWER...
// With --rounds it saves N times over (stopping at a failure), so that
// several probes can save in one directory at the same time.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/application_file.h"
#include "console/console.h"
#include "hosts/headless/headless.h"
#include "pc/dos.h"
#include "pc/pc.h"
#include "platform/platform.h"

namespace {

void PrintLine(const pc::Machine& machine, int line) {
  std::string text;
  for (int column = 1; column <= pc::kColumns; ++column)
    text += static_cast<char>(machine.Peek((line - 1) * 160 + (column - 1) * 2));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
  pc::UseFileSystem(&platform::Files());
  int rounds = 1;
  if (argc > 2 && std::string(argv[1]) == "--rounds") {
    rounds = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: vorna_save_probe [--rounds N] TYPE ANSWER...\n");
    return 2;
  }
  int type = std::atoi(argv[1]);
  std::vector<std::string> answers(argv + 2, argv + argc);

  headless::HeadlessHost host({}, nullptr);
  pc::Machine machine(host);
  pc::AttachPc(&machine);
  ConsoleStartUp();
  ConsoleMoveTo(1, 23);
  ConsoleSetForeground(15);
  ConsoleWrite("Saving VORNA.APP...");

  int status = 0;
  for (int round = 0; round < rounds && status == 0; ++round) {
    try {
      SaveApplication(type, answers);
    } catch (const pc::ProgramEnd& end) {
      status = end.status;
    }
  }
  pc::DosCloseAll();
  PrintLine(machine, 23);
  PrintLine(machine, 24);
  std::printf("cursor=%d,%d visible=%d\n", machine.CursorColumn(), machine.CursorLine(),
              machine.CursorVisible() ? 1 : 0);
  pc::AttachPc(nullptr);
  return status;
}
