#include "harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "app/program.h"
#include "console/console.h"
#include "platform/platform.h"

namespace harness {

namespace {
// Every test's DOS calls go to this machine's own file system, as the
// program's do.
[[maybe_unused]] const bool kFilesInUse = (pc::UseFileSystem(&platform::Files()), true);
}  // namespace

std::string Frame::Text(int column, int line, int length) const {
  std::string out;
  for (int i = 0; i < length; ++i) out += static_cast<char>(Char(column + i, line));
  return out;
}

std::string Frame::Line(int line) const {
  std::string out = Text(1, line, 80);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
  return out;
}

void RecordingHost::Present(pc::Machine& machine) {
  HeadlessHost::Present(machine);
  Frame f;
  f.number = frames.size();
  f.micros = machine.Now() / 1000;
  f.cursorColumn = machine.CursorColumn();
  f.cursorLine = machine.CursorLine();
  f.shapeStart = machine.CursorStart();
  f.shapeEnd = machine.CursorEnd();
  f.dac0 = machine.Dac(0);
  f.text = machine.text();
  frames.push_back(f);
}

namespace {
std::vector<headless::ScriptStep> Steps(std::string_view keys) {
  headless::KeyScript script = headless::ParseKeyScript(keys);
  EXPECT_EQ(script.error, "");
  return std::move(script.steps);
}
}  // namespace

Rig::Rig(std::string_view keys) : host(Steps(keys)), machine(host) {
  pc::AttachPc(&machine);
  host.Deliver(machine);
  ConsoleStartUp();
}

Rig::~Rig() { pc::AttachPc(nullptr); }

Run RunKeys(std::string_view keys, NarrationListener* listener) {
  headless::KeyScript script = headless::ParseKeyScript(keys);
  EXPECT_EQ(script.error, "");
  RecordingHost host(std::move(script.steps));
  pc::Machine machine(host);
  host.Deliver(machine);
  Run run;
  run.status = RunProgram(machine, listener);
  run.frames = std::move(host.frames);
  return run;
}

ScratchDirectory::ScratchDirectory() : previous_(std::filesystem::current_path()) {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("vorna-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
  std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

CoderApplication HeadlessCoderApplication() {
  CoderApplication app;
  app.script = "<Down><Enter>";
  for (const std::string& a : app.answers) app.script += a + "<Enter>";
  app.script += "<Esc>";
  ScratchDirectory scratch;
  EXPECT_EQ(RunKeys(app.script).status, 0);
  app.expected = ReadFile("VORNA.APP");
  EXPECT_NE(app.expected.find(" \xFA Hometown        : Ume\x86\r\n"), std::string::npos);
  return app;
}

}  // namespace harness
