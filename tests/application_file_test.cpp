// VORNA.APP byte for byte, and the failures that end the program with a
// run-time error report: made on a real file system, in this process where
// the fault can be made here, and around a small probe process where it needs
// a mount namespace, another user, strace or a resource limit.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/application_file.h"
#include "console/console.h"
#include "harness.h"
#include "pc/dos.h"
#include "pc/file_system.h"
#include "pc/truename.h"
#include "platform/platform.h"
#include "pictures/pictures.h"

namespace fs = std::filesystem;

namespace {

// The report addresses: one per failing operation.
const std::string kAtCreate = "0000:0A4E";
const std::string kAtWrite = "0000:0B27";
const std::string kAtClose = "0000:0C93";
const std::string kSaving = "Saving VORNA.APP...";

std::string Report(int error, const std::string& at) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", error);
  return kSaving + "Runtime error " + number + " at " + at + ".";
}

std::string Separator() { return "--   - " + std::string(45, '\xC4') + "-- -     -"; }

std::string Contact() {
  std::string line = "     Please call Quelbrook at " + std::string(HOME_BOARD_PHONE);
  line.resize(62, ' ');
  return line;
}

// Every code-page-437 glyph a field accepts beyond printable ASCII.
std::string Glyphs() {
  std::string glyphs;
  for (int c = 0x0F; c <= 0x1A; ++c) glyphs += static_cast<char>(c);
  for (int c = 0x1C; c <= 0x1F; ++c) glyphs += static_cast<char>(c);
  for (int c = 0x7F; c <= 0xFF; ++c) glyphs += static_cast<char>(c);
  return glyphs;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

std::vector<std::string> Head(const std::string& header) {
  return {"", Separator(), "Vorna Apply Generator v1.02", Separator(), "", header, ""};
}

std::vector<std::string> Tail() { return {"", Separator(), Contact(), Separator()}; }

std::vector<std::string> Cat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<std::string> kVgaAnswers = {"Pixel Wytch", "19", "Tampere", "pw@vorna.fi",
                                              "none", "Mirage, Oxygene", "six years", "Deluxe Paint IIe"};
const std::string kVgaFile = Join(Cat({Head(" You are applying as a VGA artist!"),
                                       {" \xFA Name/Handle     : Pixel Wytch",
                                        " \xFA Age             : 19",
                                        " \xFA Hometown        : Tampere",
                                        " \xFA Email/Fido      : pw@vorna.fi",
                                        " \xFA Current Affils  : none",
                                        " \xFA Past Affils     : Mirage, Oxygene",
                                        " \xFA How long...     : six years",
                                        " \xFA Programs        : Deluxe Paint IIe"},
                                       Tail()}));

struct Golden {
  const char* name;
  int type;
  std::vector<std::string> answers;
  std::string file;
  int lines;
};

std::vector<Golden> GoldenFiles() {
  // Answers are written as typed: blanks at either end stay, glyphs stay.
  std::vector<std::string> coder = {"  x ", "7", Glyphs(), "\xE1\xE2\xE3", "a", "b", "\x7F", "asm, C "};
  std::vector<std::string> dist = {"Sysop", "33", "Oulu", "+358-81-0000", "The Dark Ward", "RemoteAccess",
                                   "+358-81-1111, +358-81-2222", "Vorna", "120", "45", "two years"};
  return {
      {"VgaArtist", 1, kVgaAnswers, kVgaFile, 19},
      {"Coder", 2, coder,
       Join(Cat({Head(" You are applying as a coder!"),
                 {" \xFA Name/Handle     :   x ", " \xFA Age             : 7",
                  " \xFA Hometown        : " + Glyphs(), " \xFA Email/Fido      : \xE1\xE2\xE3",
                  " \xFA Current Affils  : a", " \xFA Past Affils     : b", " \xFA How long...     : \x7F",
                  " \xFA You code in...  : asm, C "},
                 Tail()})),
       19},
      {"DistOrHq", 3, dist,
       Join(Cat({Head(" You are applying as a HQ or Dist!"),
                 {" \xFA Name/Handle     : Sysop", " \xFA Age             : 33", " \xFA Hometown        : Oulu",
                  " \xFA Email/Fido      : +358-81-0000", " \xFA Boardname       : The Dark Ward",
                  " \xFA BBS Software    : RemoteAccess", " \xFA Phone numbers   : +358-81-1111, +358-81-2222",
                  " \xFA Coolest affils  : Vorna", " \xFA Number of users : 120", " \xFA Calls / Day     : 45",
                  " \xFA Been up for     : two years",
                  "", " Now please write a few lines why we should pic your board : ", " ", " ", " "},
                 Tail()})),
       27},
  };
}

// The names in `dir`, sorted: what a save leaves behind, temporary files
// included.
std::vector<std::string> Listing(const fs::path& dir = ".") {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

// A machine with the console started, in a fresh working directory, with
// the status line as a form run leaves it just before saving.
class SaveTest : public ::testing::Test {
 protected:
  void TearDown() override { pc::DosCloseAll(); }

  // The run's exit status if the save ended it, -1 if it returned.
  int Save(int type, const std::vector<std::string>& answers) {
    ConsoleMoveTo(1, 23);
    ConsoleSetForeground(15);
    ConsoleWrite(kSaving);
    try {
      SaveApplication(type, answers);
    } catch (const pc::ProgramEnd& end) {
      return end.status;
    }
    return -1;
  }

  std::string ScreenLine(int line) const {
    harness::Frame frame;
    frame.text = rig.machine.text();
    return frame.Line(line);
  }

  harness::ScratchDirectory dir;
  harness::Rig rig;
};

TEST_F(SaveTest, EachTypeWritesItsFileByteForByte) {
  for (const Golden& golden : GoldenFiles()) {
    SCOPED_TRACE(golden.name);
    ASSERT_EQ(Save(golden.type, golden.answers), -1);
    std::string file = harness::ReadFile("VORNA.APP");
    EXPECT_EQ(file, golden.file);
    std::size_t crlf = 0;
    for (std::size_t i = 0; i + 1 < file.size(); ++i) crlf += file[i] == '\r' && file[i + 1] == '\n';
    EXPECT_EQ(crlf, static_cast<std::size_t>(golden.lines));
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), golden.lines) << "a bare LF";
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n") << "nothing after the last line";
    EXPECT_EQ(ScreenLine(23), kSaving);
    EXPECT_EQ(ScreenLine(24), "");
  }
}

TEST_F(SaveTest, TheContactLineNamesTheHomeBoardInSixtyTwoCharacters) {
  ASSERT_EQ(CONTACT_LINE.size(), 62u);
  EXPECT_EQ(CONTACT_LINE, Contact());
  EXPECT_EQ(SEPARATOR_LINE, Separator());
}

TEST_F(SaveTest, ASecondSaveLeavesOnlyTheSecondFile) {
  std::vector<Golden> golden = GoldenFiles();
  ASSERT_EQ(Save(3, golden[2].answers), -1);
  ASSERT_EQ(Save(1, golden[0].answers), -1);
  EXPECT_EQ(harness::ReadFile("VORNA.APP"), golden[0].file);
}

TEST_F(SaveTest, AnExistingFileIsReplacedNotWrittenInPlace) {
  std::ofstream("VORNA.APP", std::ios::binary) << std::string(5000, 'x');
  // A second name for the old file shows whether it was written over.
  fs::create_hard_link("VORNA.APP", "earlier");
  ASSERT_EQ(Save(1, kVgaAnswers), -1);
  EXPECT_EQ(harness::ReadFile("VORNA.APP"), kVgaFile);
  EXPECT_EQ(harness::ReadFile("earlier"), std::string(5000, 'x'));
  EXPECT_EQ(Listing(), (Names{"VORNA.APP", "earlier"})) << "nothing else left behind";
}

// Restores the umask on the way out of a test.
struct Umask {
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

TEST_F(SaveTest, ANewFileHasTheUmasksModeAndAReplacedOneKeepsItsOwn) {
  Umask mask(027);
  ASSERT_EQ(Save(1, kVgaAnswers), -1);
  EXPECT_EQ(fs::status("VORNA.APP").permissions(), fs::perms(0640));
  fs::permissions("VORNA.APP", fs::perms(0600));
  ASSERT_EQ(Save(2, GoldenFiles()[1].answers), -1);
  EXPECT_EQ(harness::ReadFile("VORNA.APP"), GoldenFiles()[1].file);
  EXPECT_EQ(fs::status("VORNA.APP").permissions(), fs::perms(0600));
}

// No write bit for anyone is DOS's read-only attribute: refused with 5 for
// every user, root included, who could otherwise write anything.
TEST_F(SaveTest, AFileNobodyMayWriteIsReadOnlyForEveryUser) {
  const std::string old = "an earlier application\r\n";
  std::ofstream("VORNA.APP", std::ios::binary) << old;
  fs::permissions("VORNA.APP", fs::perms(0444));
  EXPECT_EQ(Save(1, kVgaAnswers), 5);
  EXPECT_EQ(ScreenLine(23), Report(5, kAtCreate));
  EXPECT_EQ(harness::ReadFile("VORNA.APP"), old);
  EXPECT_EQ(fs::status("VORNA.APP").permissions(), fs::perms(0444));
  EXPECT_EQ(Listing(), Names{"VORNA.APP"});
}

TEST_F(SaveTest, AWorkingDirectoryThatWasRemovedIsAPathNotFound) {
  harness::ScratchDirectory inner;
  ASSERT_TRUE(fs::remove(fs::current_path()));
  EXPECT_EQ(Save(1, kVgaAnswers), 3);
  EXPECT_EQ(ScreenLine(23), Report(3, kAtCreate));
  EXPECT_EQ(ScreenLine(24), "");
  EXPECT_EQ(rig.machine.CursorColumn(), 1);
  EXPECT_EQ(rig.machine.CursorLine(), 24);
  EXPECT_FALSE(fs::exists(inner.path()));
}

TEST(DosErrors, HostErrorsBecomeTheNumbersADosProgramReported) {
  const struct {
    int error;
    int dos;
  } table[] = {{EACCES, 5}, {EPERM, 5},       {EISDIR, 5},      {ETXTBSY, 5},    {EEXIST, 5},
               {EBUSY, 5},  {ENOENT, 3},      {ENOTDIR, 3},     {ENAMETOOLONG, 3}, {EMFILE, 4},
               {ENFILE, 4}, {ENOSPC, 101},    {EDQUOT, 101},    {EFBIG, 101},    {EROFS, 150},
               {ENXIO, 152}, {ENODEV, 152},   {ENOMEDIUM, 152}, {EAGAIN, 152},   {EIO, 162},       {EINVAL, 162},
               {ELOOP, 162}};
  for (const auto& row : table) EXPECT_EQ(platform::DosErrorOf(row.error), row.dos) << strerror(row.error);
}

TEST(DosErrors, HandlesThatWereNeverOpenedAreRefused) {
  harness::ScratchDirectory dir;
  std::uint16_t written = 99;
  const std::uint8_t byte = 'x';
  EXPECT_EQ(pc::DosWrite(5, std::span(&byte, 1), written), pc::kDosInvalidHandle);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(pc::DosClose(7), pc::kDosInvalidHandle);
  std::uint16_t handle = 0;
  ASSERT_EQ(pc::DosCreate("F", handle), pc::kDosOk);
  EXPECT_GE(handle, 5);
  ASSERT_EQ(pc::DosClose(handle), pc::kDosOk);
  EXPECT_EQ(pc::DosClose(handle), pc::kDosInvalidHandle) << "closed twice";
}

TEST(DosErrors, AProgramHasFifteenFileHandles) {
  harness::ScratchDirectory dir;
  std::vector<std::uint16_t> handles(15);
  for (std::size_t i = 0; i < handles.size(); ++i)
    ASSERT_EQ(pc::DosCreate("F" + std::to_string(i), handles[i]), pc::kDosOk) << i;
  std::uint16_t more = 0;
  EXPECT_EQ(pc::DosCreate("G", more), pc::kDosTooManyOpenFiles);
  EXPECT_EQ(Listing().size(), 15u) << "nothing is created";
  ASSERT_EQ(pc::DosClose(handles[3]), pc::kDosOk);
  EXPECT_EQ(pc::DosCreate("G", more), pc::kDosOk);
  EXPECT_EQ(more, handles[3]) << "the freed handle is used again";
  pc::DosCloseAll();
}

// A file system that answers as it is told, for what the DOS side makes of
// each answer: its calls and its files are counted.
class ScriptedFiles : public pc::FileSystem {
 public:
  struct Answers {
    pc::FileError create, write, commit;
    std::size_t room = SIZE_MAX;  // bytes a write takes before it stops short
  } answers;
  std::vector<std::size_t> writes;  // the size of each write asked for
  int commits = 0, dropped = 0;

  ScriptedFiles() { pc::UseFileSystem(this); }
  ~ScriptedFiles() override {
    pc::DosCloseAll();
    pc::UseFileSystem(&platform::Files());
  }

  pc::FileError Create(const std::string&, std::unique_ptr<pc::NewFile>& file) override {
    if (answers.create.Ok()) file = std::make_unique<File>(*this);
    return answers.create;
  }
  pc::FileError FullName(const std::string& name, std::string& full) override {
    full = "/scripted/" + name;
    return {};
  }

 private:
  struct File : pc::NewFile {
    explicit File(ScriptedFiles& files) : files(files) {}
    ~File() override { ++files.dropped; }
    pc::FileError Write(std::span<const std::uint8_t> bytes, std::size_t& written, pc::KeepWaiting) override {
      files.writes.push_back(bytes.size());
      written = std::min(bytes.size(), files.answers.room);
      return files.answers.write;
    }
    pc::FileError Commit(pc::KeepWaiting) override {
      ++files.commits;
      return files.answers.commit;
    }
    ScriptedFiles& files;
  };
};

// What the DOS calls tell the program of each answer of the file system:
// a full disk is a short count, a wait given up is kDosBreak, any other
// failure its number; the 65,535-byte count of CX; a close releases the
// handle whatever it says.
TEST(DosCalls, EachAnswerOfTheFileSystemBecomesWhatDosSays) {
  const struct {
    const char* what;
    ScriptedFiles::Answers answers;
    std::size_t size;
    int create, write, close;
    std::size_t asked, written;
  } cases[] = {
      {"all goes well", {}, 100, 0, 0, 0, 100, 100},
      {"one call writes 65,535 bytes at most", {}, 70'000, 0, 0, 0, 65'535, 65'535},
      {"a full disk is a short count", {{}, {pc::kDosDiskFull, 28}, {}, 10}, 100, 0, 0, 0, 100, 10},
      {"a wait given up", {{}, {pc::kDosBreak, 4}, {}, 0}, 100, 0, pc::kDosBreak, 0, 100, 0},
      {"a drive that stays busy", {{}, {pc::kDosDriveNotReady, 11}, {}, 3}, 100, 0, 152, 0, 100, 3},
      {"a failed close", {{}, {}, {pc::kDosWriteProtected, 30}}, 1, 0, 0, 150, 1, 1},
      {"a refused create", {{pc::kDosAccessDenied, 13}, {}, {}}, 1, 5, 6, 6, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedFiles files;
    files.answers = c.answers;
    std::vector<std::uint8_t> bytes(c.size, 'x');
    std::uint16_t handle = 0, written = 99;
    EXPECT_EQ(pc::DosCreate("F", handle), c.create);
    if (c.create != pc::kDosOk) handle = 5;
    EXPECT_EQ(pc::DosWrite(handle, bytes, written), c.write);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(files.writes, c.create == 0 ? std::vector<std::size_t>{c.asked} : std::vector<std::size_t>{});
    EXPECT_EQ(pc::DosClose(handle), c.close);
    EXPECT_EQ(pc::DosClose(handle), pc::kDosInvalidHandle) << "the handle is released";
    EXPECT_EQ(files.dropped, c.create == 0 ? 1 : 0);
  }
}

TEST(DosCalls, WithoutAFileSystemEveryCallFails) {
  pc::UseFileSystem(nullptr);
  std::uint16_t handle = 0;
  std::string full;
  EXPECT_EQ(pc::DosCreate("F", handle), pc::kDosGeneralFailure);
  EXPECT_EQ(pc::DosTrueName("F", full), pc::kDosGeneralFailure);
  pc::UseFileSystem(&platform::Files());
}

std::uint16_t CreateAndWrite(const std::string& name, std::string_view text) {
  std::uint16_t handle = 0, written = 0;
  EXPECT_EQ(pc::DosCreate(name, handle), pc::kDosOk);
  EXPECT_EQ(pc::DosWrite(handle, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), written),
            pc::kDosOk);
  EXPECT_EQ(written, text.size());
  return handle;
}

TEST(DosFiles, AFileTakesItsNameWhenItIsClosed) {
  harness::ScratchDirectory dir;
  std::ofstream("F") << "old";
  std::uint16_t handle = CreateAndWrite("F", "new");
  EXPECT_EQ(harness::ReadFile("F"), "old") << "not before the close";
  Names names = Listing();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\.F\.[A-Za-z0-9]{6})"))) << names[0];
  EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
  EXPECT_EQ(harness::ReadFile("F"), "new");
  EXPECT_EQ(Listing(), Names{"F"});
}

// The longest name a directory takes is written beside itself under a
// name that fits too: its first 247 characters between the dot and the
// unique part.
TEST(DosFiles, TheLongestNameIsWrittenBesideItselfUnderANameThatFits) {
  harness::ScratchDirectory dir;
  const std::string name(255, 'n');
  std::uint16_t handle = CreateAndWrite(name, "new");
  Names names = Listing();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\.n{247}\.[A-Za-z0-9]{6})"))) << names[0];
  EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
  EXPECT_EQ(harness::ReadFile(name), "new");
  EXPECT_EQ(Listing(), Names{name});
}

// A save that ends by any other way than its close (a failed write, an
// exception, the end of the run) never replaces the old file, and leaves
// the handle table as a new run finds it.
TEST(DosFiles, AFileThatIsNotClosedIsDroppedAndItsHandleFreed) {
  const struct {
    const char* name;
    void (*drop)(std::uint16_t);
  } ways[] = {
      {"DosDiscard", [](std::uint16_t handle) { pc::DosDiscard(handle); }},
      {"DosCloseAll", [](std::uint16_t) { pc::DosCloseAll(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    harness::ScratchDirectory dir;
    std::ofstream("F") << "old";
    std::uint16_t first = CreateAndWrite("F", "new");
    CreateAndWrite("G", "never");
    way.drop(first);
    EXPECT_EQ(harness::ReadFile("F"), "old");
    std::uint16_t written = 0;
    EXPECT_EQ(pc::DosWrite(first, std::span<const std::uint8_t>(), written), pc::kDosInvalidHandle);
    std::uint16_t again = 0;
    ASSERT_EQ(pc::DosCreate("H", again), pc::kDosOk);
    EXPECT_EQ(again, first) << "the handle is free again";
    pc::DosCloseAll();
    EXPECT_EQ(Listing(), Names{"F"});
  }
}

// ---- Faults made around a probe process.

struct ProbeRun {
  int status = -1;
  std::vector<std::string> lines;  // line 23, line 24, cursor
};

std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

std::vector<std::string> ProbeArgs(const std::vector<std::string>& wrapper, int type,
                                   const std::vector<std::string>& answers, int rounds = 1) {
  std::vector<std::string> args = wrapper;
  args.push_back(VORNA_SAVE_PROBE);
  if (rounds != 1) args.insert(args.end(), {"--rounds", std::to_string(rounds)});
  args.push_back(std::to_string(type));
  args.insert(args.end(), answers.begin(), answers.end());
  return args;
}

using harness::StatusOf;

// Runs `wrapper` + the probe + type + answers in `cwd`.
ProbeRun RunProbe(const std::vector<std::string>& wrapper, const fs::path& cwd, int type,
                  const std::vector<std::string>& answers, int rounds = 1) {
  std::vector<std::string> args = ProbeArgs(wrapper, type, answers, rounds);
  std::vector<char*> argv = Argv(args);
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  ProbeRun run;
  run.status = StatusOf(wstatus);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    run.lines.push_back(text.substr(start, end - start));
  return run;
}

void ExpectReport(const ProbeRun& run, int error, const std::string& at) {
  EXPECT_EQ(run.status, error);
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], Report(error, at));
  EXPECT_EQ(run.lines[1], "");
  EXPECT_EQ(run.lines[2], "cursor=1,24 visible=1");
}

bool Have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Nothing that the save could block on gets more than this; a run that
// takes longer ends with timeout's 124.
const std::vector<std::string> kBounded = {"timeout", "20"};

// A scratch directory that another user may enter.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::permissions(dir.path(), fs::perms(0755)); }
  harness::ScratchDirectory dir;
};

TEST_F(ProbeTest, ASuccessfulSaveEndsNothing) {
  ProbeRun run = RunProbe({}, dir.path(), 1, kVgaAnswers);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], kSaving);
  EXPECT_EQ(harness::ReadFile("VORNA.APP"), kVgaFile);
}

// A link named VORNA.APP is replaced by the new file; what it points at,
// outside the directory, a device or a FIFO that nobody reads, is neither
// written, opened nor made.
TEST_F(ProbeTest, ALinkNamedVornaAppIsReplacedNeverWrittenThrough) {
  const struct {
    const char* name;
    std::string target;  // from the directory of the save
    std::function<bool()> make;
    std::function<void()> check;
  } links[] = {
      {"to a file outside", "../outside.txt", [] { return !!(std::ofstream("../outside.txt") << "keep me"); },
       [] { EXPECT_EQ(harness::ReadFile("../outside.txt"), "keep me"); }},
      {"dangling", "../made-elsewhere", [] { return true; },
       [] { EXPECT_FALSE(fs::exists(fs::symlink_status("../made-elsewhere"))); }},
      {"to a device", "/dev/full", [] { return fs::exists("/dev/full"); }, [] {}},
      {"to a FIFO outside", "../fifo", [] { return mkfifo("../fifo", 0644) == 0; },
       [] { EXPECT_TRUE(fs::is_fifo("../fifo")); }},
  };
  int row = 0;
  for (const auto& link : links) {
    SCOPED_TRACE(link.name);
    fs::path save = dir.path() / std::to_string(row++) / "save";
    fs::create_directories(save);
    fs::current_path(save);
    ASSERT_TRUE(link.make());
    fs::create_symlink(link.target, "VORNA.APP");
    ProbeRun run = RunProbe(kBounded, save, 1, kVgaAnswers);
    EXPECT_EQ(run.status, 0);
    // Reading through a link that is still there could block or never end.
    if (!fs::is_regular_file(fs::symlink_status("VORNA.APP"))) {
      ADD_FAILURE() << "VORNA.APP is still a link";
      continue;
    }
    EXPECT_EQ(harness::ReadFile("VORNA.APP"), kVgaFile);
    EXPECT_EQ(Listing(), Names{"VORNA.APP"});
    link.check();
  }
}

// DOS refuses to create over a directory, and cannot write a device it has
// no driver for: error 5, at once. Nothing is opened (a FIFO that nobody
// reads would block the open for ever), nothing created.
TEST_F(ProbeTest, ADirectoryFifoSocketOrDeviceNamedVornaAppIsRefused) {
  const struct {
    const char* name;
    std::function<bool()> make;
    fs::file_type type;
  } names[] = {
      {"a directory", [] { return fs::create_directory("VORNA.APP"); }, fs::file_type::directory},
      {"a FIFO", [] { return mkfifo("VORNA.APP", 0666) == 0; }, fs::file_type::fifo},
      {"a socket",
       [] {
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strcpy(address.sun_path, "VORNA.APP");
         bool made = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         close(s);
         return made;
       },
       fs::file_type::socket},
      // Needs the right to make device nodes (root, as in CI).
      {"a device", [] { return mknod("VORNA.APP", S_IFCHR | 0666, makedev(1, 7)) == 0; },
       fs::file_type::character},
  };
  int row = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name.name);
    fs::path save = dir.path() / std::to_string(row++);
    fs::create_directories(save);
    fs::current_path(save);
    if (!name.make()) {
      if (geteuid() != 0 && name.type == fs::file_type::character) continue;  // no right to make one
      ADD_FAILURE() << "could not make " << name.name << ": " << strerror(errno);
      continue;
    }
    ProbeRun run = RunProbe(kBounded, save, 1, kVgaAnswers);
    ExpectReport(run, 5, kAtCreate);
    EXPECT_EQ(fs::symlink_status("VORNA.APP").type(), name.type);
    EXPECT_EQ(Listing(), Names{"VORNA.APP"});
  }
}

// What an unprivileged user may not write is refused with 5 and stays as it
// was, although the rename would manage it in some of these cases; what the
// user may write is replaced and keeps its permissions. As root, the saves
// run as user 65534.
TEST_F(ProbeTest, WhatTheUserMayNotWriteIsRefusedAndKept) {
  std::vector<std::string> wrapper;
  const bool root = geteuid() == 0;
  if (root) {
    if (!Have("setpriv")) GTEST_SKIP() << "setpriv (util-linux) is needed to save as an unprivileged user";
    wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // Without answers the probe only prints its usage and exits with 2.
    if (RunProbe(wrapper, dir.path(), 1, {}).status != 2)
      GTEST_SKIP() << "user 65534 cannot run the probe from here (check the build directory's permissions)";
  }
  const struct {
    const char* name;
    fs::perms directory, file;
    int error;
  } cases[] = {
      // The file's own permission refuses it: DOS's read-only attribute.
      {"a read-only file", fs::perms(0755), fs::perms(0444), 5},
      // The new file cannot be made beside the old one.
      {"a directory the user may not write", fs::perms(0555), fs::perms(0644), 5},
      {"a file and a directory the user may write", fs::perms(0755), fs::perms(0600), 0},
  };
  const std::string old = "an earlier application\r\n";
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path save = dir.path() / std::to_string(row++);
    fs::create_directory(save);
    std::ofstream(save / "VORNA.APP", std::ios::binary) << old;
    if (root) {
      ASSERT_EQ(chown(save.c_str(), 65534, 65534), 0);
      ASSERT_EQ(chown((save / "VORNA.APP").c_str(), 65534, 65534), 0);
    }
    fs::permissions(save / "VORNA.APP", c.file);
    fs::permissions(save, c.directory);
    ProbeRun run = RunProbe(wrapper, save, 1, kVgaAnswers);
    if (c.error) {
      ExpectReport(run, c.error, kAtCreate);
      EXPECT_EQ(harness::ReadFile(save / "VORNA.APP"), old);
    } else {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(harness::ReadFile(save / "VORNA.APP"), kVgaFile);
    }
    EXPECT_EQ(fs::status(save / "VORNA.APP").permissions(), c.file);
    EXPECT_EQ(Listing(save), Names{"VORNA.APP"});
    fs::permissions(save, fs::perms(0755));
  }
}

// Runs the probe in a tmpfs mounted on dir/mnt in a mount namespace of its
// own; `prepare` runs in mnt first, `seal` after it. The file left in the
// mount is copied out as dir/left.app, the names in it as dir/listing.
// Skips when namespaces are refused.
ProbeRun RunInTmpfs(const fs::path& dir, const std::string& size, const std::string& prepare,
                    const std::string& seal, int type, const std::vector<std::string>& answers) {
  fs::create_directory(dir / "mnt");
  // unshare makes every mount private to the namespace first, which fails
  // where / is no mount point (a chroot): then the mount the directory is
  // on is made private, so that nothing mounted here reaches the machine.
  std::string script = "{ mount --make-rprivate / 2>/dev/null || mount --make-rprivate \"$(findmnt -no TARGET -T .)\"; } "
                       "|| exit 97; mount -t tmpfs -o size=" + size + " vorna mnt || exit 97; cd mnt || exit 97; " + prepare +
                       " || exit 97; " + seal + " || exit 97; \"$@\"; s=$?; " +
                       "if [ -e VORNA.APP ]; then cp VORNA.APP ../left.app; fi; LC_ALL=C ls -A >../listing; exit $s";
  return RunProbe({"unshare", "-m", "--propagation", "unchanged", "sh", "-c", script, "sh"}, dir, type, answers);
}

#define SKIP_IF_NO_NAMESPACE(run)                                                                  \
  if ((run).status == 97 || ((run).lines.empty() && (run).status != 0))                            \
  GTEST_SKIP() << "cannot mount a tmpfs in a new mount namespace here (unshare -m needs root or " \
                  "user namespaces)"

TEST_F(ProbeTest, AReadOnlyMountRefusesTheCreateAndKeepsAnExistingFile) {
  ProbeRun run = RunInTmpfs(dir.path(), "64k", "printf 'old\\r\\n' > VORNA.APP", "mount -o remount,ro .", 1,
                            kVgaAnswers);
  SKIP_IF_NO_NAMESPACE(run);
  ExpectReport(run, 150, kAtCreate);
  EXPECT_EQ(harness::ReadFile(dir.path() / "left.app"), "old\r\n");
}

TEST_F(ProbeTest, AReadOnlyMountCreatesNothing) {
  ProbeRun run = RunInTmpfs(dir.path(), "64k", "true", "mount -o remount,ro .", 3, GoldenFiles()[2].answers);
  SKIP_IF_NO_NAMESPACE(run);
  ExpectReport(run, 150, kAtCreate);
  EXPECT_EQ(harness::ReadFile(dir.path() / "listing"), "");
}

TEST_F(ProbeTest, AFullTmpfsIsAFullDiskAndKeepsTheOldFile) {
  // Two pages: one holds the old file, another file takes the other, and
  // the new file's first block write stores nothing.
  ProbeRun run = RunInTmpfs(dir.path(), "8k", "printf 'old\\r\\n' > VORNA.APP && head -c 4096 /dev/zero > filler",
                            "true", 1, kVgaAnswers);
  SKIP_IF_NO_NAMESPACE(run);
  ExpectReport(run, 101, kAtWrite);
  EXPECT_EQ(harness::ReadFile(dir.path() / "left.app"), "old\r\n");
  EXPECT_EQ(harness::ReadFile(dir.path() / "listing"), "VORNA.APP\nfiller\n");
}

// A file-size limit stops the new file at an exact byte: the write that
// crosses it stores part of its block (a short write), the next stores
// nothing. A limit inside the last, partial block fails only the write
// made at close. Either way the old file stays whole.
TEST_F(ProbeTest, AFileSizeLimitEndsTheRunAtTheBlockThatCrossesIt) {
  if (!Have("prlimit")) GTEST_SKIP() << "prlimit (util-linux) is needed to limit the file size";
  const std::size_t size = kVgaFile.size();
  ASSERT_GT(size % 128, 1u) << "the answers must leave a partial last block";
  const struct {
    std::size_t limit;
    const std::string& at;
  } cases[] = {{0, kAtWrite}, {200, kAtWrite}, {256, kAtWrite}, {size - size % 128 - 1, kAtWrite},
               {size - 1, kAtClose}};
  const std::string old = "an earlier application\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    std::ofstream("VORNA.APP", std::ios::binary) << old;
    std::string limit = std::to_string(c.limit);
    ProbeRun run = RunProbe({"sh", "-c", "trap '' XFSZ; exec prlimit --fsize=$0:$0 \"$@\"", limit}, dir.path(), 1,
                            kVgaAnswers);
    ExpectReport(run, 101, c.at);
    EXPECT_EQ(harness::ReadFile("VORNA.APP"), old);
    EXPECT_EQ(Listing(), Names{"VORNA.APP"});
  }
}

// What the operating system is asked to do: the new file created beside
// VORNA.APP, 128-byte blocks as they fill and one shorter block at close,
// the file flushed to the disk and closed, and only then renamed.
TEST_F(ProbeTest, TheFileGoesOutInBlocksOf128BytesAndIsRenamedWhenOnTheDisk) {
  if (!Have("strace")) GTEST_SKIP() << "strace is needed to watch the writes";
  const fs::path log = dir.path() / "trace.log";
  // The leak checker refuses to run under ptrace; it has nothing to say here.
  ProbeRun run = RunProbe({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-o", log.string(), "-e",
                           "trace=%file,write,fsync,close,fchmod", "-e", "signal=none"},
                          dir.path(), 3, GoldenFiles()[2].answers);
  std::string trace = harness::ReadFile(log);
  if (run.status != 0 && trace.empty()) GTEST_SKIP() << "strace cannot trace here (ptrace refused)";
  ASSERT_EQ(run.status, 0);

  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      trace, m, std::regex(R"re(openat\((\d+), "(\.VORNA\.APP\.[A-Za-z0-9]{6})", [^\n]*O_EXCL[^\n]*\) = (\d+))re")))
      << trace;
  const std::string directory = m[1], temporary = m[2], fd = m[3];
  // From the open to the close: the descriptor's number may be used again.
  const std::string life = trace.substr(static_cast<std::size_t>(m.position(0)));
  const std::string lived = life.substr(0, life.find("close(" + fd + ")"));
  std::vector<std::size_t> writes;
  std::regex write("write\\(" + fd + ", [^\\n]*, (\\d+)\\) += (\\d+)");
  for (auto it = std::sregex_iterator(lived.begin(), lived.end(), write); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ((*it)[1], (*it)[2]);
    writes.push_back(std::stoul((*it)[1]));
  }
  const std::size_t size = GoldenFiles()[2].file.size();
  std::vector<std::size_t> expected(size / 128, 128);
  if (size % 128) expected.push_back(size % 128);
  EXPECT_EQ(writes, expected);

  auto at = [&](const std::string& pattern) {
    std::smatch found;
    return std::regex_search(life, found, std::regex(pattern)) ? static_cast<long>(found.position(0)) : -1L;
  };
  // Made for nobody else's eyes, and given its mode (here a new file's:
  // 0666 less the umask) on the way to its name.
  EXPECT_NE(m[0].str().find(", 0600)"), std::string::npos) << m[0];
  const mode_t mask = ::umask(022);
  ::umask(mask);
  char mode[8];
  std::snprintf(mode, sizeof mode, "0%o", 0666 & ~mask);
  long chmodded = at("fchmod\\(" + fd + ", " + mode + "\\) += 0");
  long synced = at("fsync\\(" + fd + "\\) += 0");
  long closed = at("close\\(" + fd + "\\) += 0");
  long renamed = at("rename(at2?)?\\(" + directory + ", \"\\" + temporary + "\", " + directory +
                    ", \"VORNA\\.APP\"[^\\n]*\\) += 0");
  EXPECT_GE(chmodded, 0);
  EXPECT_GT(synced, chmodded);
  EXPECT_GT(closed, synced);
  EXPECT_GT(renamed, closed);
  EXPECT_EQ(harness::ReadFile("VORNA.APP"), GoldenFiles()[2].file);
}

// Two programs save different forms in one directory at the same time,
// many times over; a reader looking at VORNA.APP all the while only ever
// finds one whole form or the other, and so does the end.
TEST_F(ProbeTest, ParallelSavesLeaveOneWholeFormAtEveryMoment) {
  const std::vector<Golden> golden = GoldenFiles();
  const std::string rounds = "300";
  std::vector<pid_t> savers;
  for (const Golden* form : {&golden[0], &golden[2]}) {
    std::vector<std::string> args = ProbeArgs({}, form->type, form->answers);
    args.insert(args.begin() + 1, {"--rounds", rounds});
    std::vector<char*> argv = Argv(args);
    pid_t child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    ASSERT_GT(child, 0);
    savers.push_back(child);
  }
  std::size_t reads = 0, mixed = 0;
  std::vector<int> statuses;
  auto look = [&] {
    int fd = open("VORNA.APP", O_RDONLY);
    if (fd < 0) return;  // not saved yet
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    ++reads;
    if (text != golden[0].file && text != golden[2].file) ++mixed;
  };
  while (statuses.size() < savers.size()) {
    look();
    for (pid_t& saver : savers) {
      int wstatus = 0;
      if (saver > 0 && waitpid(saver, &wstatus, WNOHANG) == saver) {
        statuses.push_back(StatusOf(wstatus));
        saver = -1;
      }
    }
  }
  look();
  EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
  EXPECT_EQ(mixed, 0u) << "of " << reads << " looks";
  EXPECT_GT(reads, 1u);
  EXPECT_EQ(Listing(), Names{"VORNA.APP"});
}

// A script that collects the applications (or the applicant, as the
// closing screen says) renames VORNA.APP away while the next form is being
// saved, here over and over, and back. A name that goes between the save's
// looks at it is a free name: every save lands whole, none ends in
// "Runtime error 003".
TEST_F(ProbeTest, AFileRenamedAwayDuringTheSaveIsAFreeName) {
  std::atomic<bool> saving{true};
  int collected = 0;
  std::thread collector([&] {
    while (saving)
      if (std::rename("VORNA.APP", "collected") == 0 && std::rename("collected", "VORNA.APP") == 0) ++collected;
  });
  ProbeRun run = RunProbe({}, dir.path(), 1, kVgaAnswers, 2000);
  saving = false;
  collector.join();
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines[0], kSaving);
  EXPECT_GT(collected, 0);
  for (const std::string& name : Listing()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(name == "VORNA.APP" || name == "collected") << "left behind";
    EXPECT_EQ(harness::ReadFile(name), kVgaFile);
  }
}

// The processor time the children that ended since `before` took.
double ChildSeconds(const rusage& before) {
  rusage now{};
  getrusage(RUSAGE_CHILDREN, &now);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(now.ru_utime) + seconds(now.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
}

// A file system whose writes or syncs say "try again" (EAGAIN) or are
// interrupted (EINTR), made with strace: a few times is retried and saves
// the form whole; for ever is waited for (a timed wait, no spinning) for a
// few seconds and then fails with its DOS number, the old file kept. The
// persistent cases also fail the probe's own report, so only the status and
// the files tell.
TEST_F(ProbeTest, AFileSystemThatSaysTryAgainIsWaitedForAWhileNeverForEver) {
  if (!Have("strace")) GTEST_SKIP() << "strace is needed to make the file system say try again";
  const struct {
    const char* inject;
    int status;
  } cases[] = {
#ifndef __SANITIZE_ADDRESS__
      // The sanitizer runtime makes writes of its own before the program
      // starts, which these would fail; that build fails the syncs only.
      {"write:error=EAGAIN:when=1..3", 0},
      {"write:error=EINTR:when=1..3", 0},
      {"write:error=EAGAIN", 152},
#endif
      {"fsync:error=EINTR:when=1..3", 0},
      {"fsync:error=EAGAIN:when=1..3", 0},
      {"fsync:error=EINTR", 162},
      {"fsync:error=EAGAIN", 152},
  };
  const std::string old = "an earlier application\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inject);
    std::ofstream("VORNA.APP", std::ios::binary) << old;
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    auto start = std::chrono::steady_clock::now();
    ProbeRun run = RunProbe({"timeout", "30", "env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-o", "/dev/null", "-e",
                             "trace=write,fsync", "-e", std::string("inject=") + c.inject},
                            dir.path(), 1, kVgaAnswers);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = ChildSeconds(before);
    std::printf("[ figures  ] %s: %.2f s, %.2f s of processor time (strace's included)\n", c.inject, seconds, cpu);
    ASSERT_NE(run.status, 124) << "still trying after 30 s";
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(harness::ReadFile("VORNA.APP"), c.status == 0 ? kVgaFile : old);
    EXPECT_EQ(Listing(), Names{"VORNA.APP"});
    if (c.status != 0) {
      EXPECT_GE(seconds, pc::kStalledMillis / 1000.0 - 0.5) << "gave up too soon";
      EXPECT_LT(cpu, 1.5) << "spins while it waits";
    }
  }
}

// The directory is synced after the rename, to make the rename last; when
// that fails the new form is already in place, so the save stands. A sync
// of the file itself that fails comes before the rename and keeps the old.
TEST_F(ProbeTest, OnlyAFailureBeforeTheRenameFailsTheSave) {
  if (!Have("strace")) GTEST_SKIP() << "strace is needed to make a sync fail";
  const std::string old = "an earlier application\r\n";
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing == 1 ? "the file's sync" : "the directory's sync");
    std::ofstream("VORNA.APP", std::ios::binary) << old;
    ProbeRun run = RunProbe({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-o", "/dev/null", "-e", "trace=fsync",
                             "-e", "inject=fsync:error=EIO:when=" + std::to_string(failing)},
                            dir.path(), 1, kVgaAnswers);
    if (failing == 1) {
      ExpectReport(run, 162, kAtClose);
      EXPECT_EQ(harness::ReadFile("VORNA.APP"), old);
    } else {
      EXPECT_EQ(run.status, 0);
      ASSERT_FALSE(run.lines.empty());
      EXPECT_EQ(run.lines[0], kSaving);
      EXPECT_EQ(harness::ReadFile("VORNA.APP"), kVgaFile);
    }
    EXPECT_EQ(Listing(), Names{"VORNA.APP"});
  }
}

// Another user's VORNA.APP that this user may replace (it is group- or
// world-writable): the new file keeps its permissions and its group where
// the user may give it that group, and where not, the group gets nothing;
// it never becomes readable to anyone who could not read the old one. Root
// replacing a user's file gives it back to that user. The saves run as
// user 65534 (group 65534) and as root.
TEST_F(ProbeTest, AReplacedFileKeepsItsModeAndGroupAndIsNeverMadeWider) {
  if (geteuid() != 0) GTEST_SKIP() << "making files of other users needs root";
  if (!Have("setpriv")) GTEST_SKIP() << "setpriv (util-linux) is needed to save as an unprivileged user";
  const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  if (RunProbe(nobody, dir.path(), 1, {}).status != 2)
    GTEST_SKIP() << "user 65534 cannot run the probe from here (check the build directory's permissions)";
  const struct {
    const char* name;
    bool asNobody;
    uid_t owner;
    gid_t group;
    mode_t mode;
    uid_t newOwner;
    gid_t newGroup;
    mode_t newMode;
  } cases[] = {
      {"root's, writable by the saver's group", true, 0, 65534, 0660, 65534, 65534, 0660},
      {"root's, writable by the group only", true, 0, 65534, 0620, 65534, 65534, 0620},
      {"root's, of a group the saver is not in", true, 0, 0, 0666, 65534, 65534, 0606},
      {"a user's, saved by root", false, 65534, 65534, 0640, 65534, 65534, 0640},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path save = dir.path() / std::to_string(row++);
    fs::create_directory(save);
    ASSERT_EQ(chown(save.c_str(), 65534, 65534), 0);
    std::ofstream(save / "VORNA.APP", std::ios::binary) << "an earlier application\r\n";
    ASSERT_EQ(chown((save / "VORNA.APP").c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod((save / "VORNA.APP").c_str(), c.mode), 0);
    ProbeRun run = RunProbe(c.asNobody ? nobody : std::vector<std::string>{}, save, 1, kVgaAnswers);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(harness::ReadFile(save / "VORNA.APP"), kVgaFile);
    struct stat st {};
    ASSERT_EQ(stat((save / "VORNA.APP").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.newOwner);
    EXPECT_EQ(st.st_gid, c.newGroup);
    EXPECT_EQ(st.st_mode & 07777, c.newMode) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(Listing(save), Names{"VORNA.APP"});
  }
}

// Who may read a replaced file, beyond its mode: the POSIX ACL it has is
// the new file's too, an ACL the directory would give a new file is not,
// and a group the saver cannot give (they are not in it) is refused where
// leaving it out would let more people read the form. Users 1001 and 1002,
// and a member of the file's group, try to read the result. The saves run
// as user 65534 on this machine's file system, which takes ACLs.
TEST_F(ProbeTest, AReplacedFilesAclAndGroupAreKeptOrTheSaveIsRefused) {
  const bool ci = std::getenv("CI") != nullptr;
  if (geteuid() != 0) {
    if (ci) FAIL() << "CI runs as root";
    GTEST_SKIP() << "making files of other users needs root";
  }
  ASSERT_TRUE(Have("setpriv") && Have("setfacl") && Have("getfacl")) << "util-linux and acl are needed";
  const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  ASSERT_EQ(RunProbe(nobody, dir.path(), 1, {}).status, 2) << "user 65534 cannot run the probe from here";
  const struct {
    const char* name;
    const char* prepare;  // in the directory, which 65534 owns; the old VORNA.APP is 65534's, mode 0644
    int status;
    const char* readers;  // who of 1001, 1002 and the group 4242 reads VORNA.APP afterwards: "1", "2", "g"
  } cases[] = {
      {"an ACL that keeps a user out", "setfacl -m u:1001:--- VORNA.APP", 0, "2g"},
      {"an ACL that lets a user into a private file", "chmod 600 VORNA.APP && setfacl -m u:1001:r VORNA.APP", 0, "1"},
      {"an ACL that keeps a group out", "setfacl -m g:4242:- VORNA.APP", 0, "12"},
      {"the directory's default ACL, which the old file did not have",
       "setfacl -d -m u:1001:r . && chmod 640 VORNA.APP", 0, ""},
      {"a 0604 file of a group the saver is not in", "chgrp 4242 VORNA.APP && chmod 604 VORNA.APP", 5, "12"},
      {"a group the saver is not in, and an ACL",
       "chgrp 4242 VORNA.APP && chmod 660 VORNA.APP && setfacl -m u:1001:r VORNA.APP", 5, "1g"},
  };
  const std::string old = "an earlier application\r\n";
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path save = dir.path() / std::to_string(row++);
    fs::create_directory(save);
    ASSERT_EQ(chown(save.c_str(), 65534, 65534), 0);
    fs::current_path(save);
    std::ofstream("VORNA.APP", std::ios::binary) << old;
    ASSERT_EQ(chown("VORNA.APP", 65534, 65534), 0);
    ASSERT_EQ(chmod("VORNA.APP", 0644), 0);
    ASSERT_EQ(std::system(c.prepare), 0);
    // What getfacl says of the old file, the default ACL it never had left out.
    const std::string before = harness::Shell("getfacl -cpn VORNA.APP 2>&1");
    struct stat was {};
    ASSERT_EQ(stat("VORNA.APP", &was), 0);
    ProbeRun run = RunProbe(nobody, save, 1, kVgaAnswers);
    if (c.status == 0) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(harness::ReadFile("VORNA.APP"), kVgaFile);
      std::string after = harness::Shell("getfacl -cpn VORNA.APP 2>&1");
      if (std::string(c.prepare).find("-d -m") != std::string::npos) {
        EXPECT_EQ(after, "user::rw-\ngroup::r--\nother::---\n\n") << "no entry of the directory's";
      } else {
        EXPECT_EQ(after, before);
      }
    } else {
      ExpectReport(run, c.status, kAtCreate);
      EXPECT_EQ(harness::ReadFile("VORNA.APP"), old);
      struct stat now {};
      ASSERT_EQ(stat("VORNA.APP", &now), 0);
      EXPECT_EQ(now.st_ino, was.st_ino) << "the old file itself";
    }
    std::string readers;
    for (const auto& [who, as] : {std::pair{"1", "--reuid=1001 --regid=1001"}, std::pair{"2", "--reuid=1002 --regid=1002"},
                                  std::pair{"g", "--reuid=1003 --regid=4242"}})
      if (std::system(("setpriv " + std::string(as) + " --clear-groups cat VORNA.APP >/dev/null 2>&1").c_str()) == 0)
        readers += who;
    EXPECT_EQ(readers, c.readers);
    EXPECT_EQ(Listing(), Names{"VORNA.APP"});
    fs::current_path(dir.path());
  }
}

}  // namespace
