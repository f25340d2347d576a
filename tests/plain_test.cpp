// The line mode (--plain) as its users meet it: the program on a pipe and on
// a pseudo-terminal in its normal (cooked) mode, each form answered and its
// file the headless run's byte for byte, answers refused with their reason
// and asked again, quitting a form, a failed save, Ctrl-C and input that
// ends; every line it writes valid UTF-8 with no escape sequence in it. Also
// the answer rules themselves, case by case.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "hosts/plain/answers.h"
#include "pc/cp437.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Via { kPipe, kPty };

// vorna-apply --plain in `directory`, its standard input a pipe, or a
// pseudo-terminal in its normal mode that is its controlling terminal (so
// that Ctrl-C and Ctrl-D do what they do for a person). The terminal's echo
// is off, so that what comes back is only what the program wrote, unless
// `echo` (as a person's terminal has it).
class PlainRun {
 public:
  PlainRun(Via via, const fs::path& directory, bool echo = false) : via_(via) {
    int childIn = -1, childOut = -1, childErr = -1;
    if (via == Via::kPty) {
      winsize size{25, 80, 0, 0};
      EXPECT_EQ(openpty(&input_, &childIn, nullptr, nullptr, &size), 0);
      termios modes{};
      tcgetattr(childIn, &modes);
      EXPECT_TRUE(modes.c_lflag & ICANON);
      if (!echo) modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(childIn, TCSANOW, &modes);
      childOut = childErr = childIn;
      outputs_ = {input_};
    } else {
      int in[2], out[2], err[2];
      EXPECT_EQ(pipe(in), 0);
      EXPECT_EQ(pipe(out), 0);
      EXPECT_EQ(pipe(err), 0);
      input_ = in[1];
      childIn = in[0];
      childOut = out[1];
      childErr = err[1];
      outputs_ = {out[0], err[0]};
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (via == Via::kPty) {
        setsid();
        ioctl(childIn, TIOCSCTTY, 0);
      }
      dup2(childIn, 0);
      dup2(childOut, 1);
      dup2(childErr, 2);
      for (int fd = 3; fd < 256; ++fd) close(fd);
      if (chdir(directory.c_str()) != 0) _exit(126);
      signal(SIGPIPE, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      execl(VORNA_APPLY_BINARY, VORNA_APPLY_BINARY, "--plain", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(childIn);
    if (via == Via::kPipe) {
      close(childOut);
      close(childErr);
    }
    reader_ = std::thread([this] { Read(); });
  }
  ~PlainRun() {
    if (status_ == kRunning) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (reader_.joinable()) reader_.join();
    if (input_ != -1 && via_ == Via::kPipe) close(input_);
    for (int fd : outputs_) close(fd);
  }
  PlainRun(const PlainRun&) = delete;
  PlainRun& operator=(const PlainRun&) = delete;

  // Typed, or written into the pipe; a program that has ended takes none.
  void Type(const std::string& bytes) {
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    for (std::size_t sent = 0; sent < bytes.size();) {
      ssize_t n = write(input_, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    timespec none{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  // The end of the input: the pipe closed, or Ctrl-D at the start of a line.
  void EndInput() {
    if (via_ == Via::kPty) {
      Type("\x04");
    } else {
      close(input_);
      input_ = -1;
    }
  }
  // Ctrl-C: typed on the terminal, which sends SIGINT, or sent as a person
  // would with kill; other signals with kill.
  void Interrupt(int signal) {
    if (via_ == Via::kPty && signal == SIGINT)
      Type("\x03");
    else
      kill(pid_, signal);
  }
  bool WaitFor(const std::string& text, double seconds = 20) {
    return harness::WaitFor([&] { return Output().find(text) != std::string::npos; }, seconds, 10);
  }
  // The exit status once the program has ended (killed after `seconds`),
  // with everything it wrote read.
  int Wait(double seconds = 30) {
    if (status_ == kRunning) {
      std::optional<int> status = harness::WaitForChild(pid_, seconds);
      if (!status) {
        ADD_FAILURE() << "the program did not end";
        kill(pid_, SIGKILL);
        status = harness::WaitForChild(pid_, 5);
      }
      status_ = status.value_or(128 + SIGKILL);
    }
    if (reader_.joinable()) reader_.join();
    return status_;
  }
  // Standard output (on the terminal: everything).
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_[0];
  }
  // Standard error (on the terminal: everything).
  std::string Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return via_ == Via::kPty ? written_[0] : written_[1];
  }

 private:
  // Until every output is at its end (a terminal's, once the program has
  // gone, reads as an error).
  void Read() {
    std::vector<bool> open(outputs_.size(), true);
    for (;;) {
      std::vector<pollfd> fds;
      std::vector<std::size_t> which;
      for (std::size_t i = 0; i < outputs_.size(); ++i) {
        if (!open[i]) continue;
        fds.push_back({outputs_[i], POLLIN, 0});
        which.push_back(i);
      }
      if (fds.empty()) return;
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (std::size_t k = 0; k < fds.size(); ++k) {
        if (!fds[k].revents) continue;
        char buffer[8192];
        ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
        if (n <= 0) {
          open[which[k]] = false;
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        written_[which[k]].append(buffer, static_cast<std::size_t>(n));
      }
    }
  }

  static constexpr int kRunning = -2;
  Via via_;
  int input_ = -1;
  std::vector<int> outputs_;
  pid_t pid_ = -1;
  int status_ = kRunning;
  std::thread reader_;
  std::mutex mutex_;
  std::string written_[2];
};

// What the program wrote, as lines (a terminal's CR before LF dropped).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Whole lines, each valid UTF-8 with no control character in it (so no
// escape sequence, C0 or C1), ending in a line break (a terminal's CR LF).
void ExpectCleanLines(const std::string& text, Via via) {
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "a line without its end";
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t at = text.size() - rest.size();
    std::optional<char32_t> c = cp437::NextUtf8(rest);
    ASSERT_TRUE(c.has_value()) << "not UTF-8 at byte " << at;
    if (*c == '\n') continue;
    if (*c == '\r' && via == Via::kPty && !rest.empty() && rest.front() == '\n') continue;
    ASSERT_FALSE(*c < 0x20 || (*c >= 0x7F && *c < 0xA0))
        << "control character " << static_cast<unsigned>(*c) << " at byte " << at << ": "
        << text.substr(at > 40 ? at - 40 : 0, 80);
  }
}

// The words of what was written, as one text: line breaks (which wrap a
// text between its words) and runs of blanks as one blank.
std::string Words(const std::string& text) {
  std::string words;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\r';
    if (!blank)
      words += c;
    else if (!words.empty() && words.back() != ' ')
      words += ' ';
  }
  return words;
}

// `expected` among what was written, in this order (other words may come
// between), each text whole however its lines are broken.
void ExpectSaidInOrder(const std::string& output, const std::vector<std::string>& expected) {
  std::string words = Words(output);
  std::size_t from = 0;
  for (const std::string& text : expected) {
    std::string want = Words(text);
    if (want.empty()) continue;
    std::size_t at = words.find(want, from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "missing, after the ones before it: \"" << text << "\" in\n" << output;
      return;
    }
    from = at + want.size();
  }
}

// Every line fits a braille display of 40 cells, but where one word is
// longer (a path).
void ExpectLinesFit(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::size_t cells = 0, longestWord = 0, word = 0;
    for (char c : line) {
      if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
      ++cells;
      word = c == ' ' ? 0 : word + 1;
      longestWord = std::max(longestWord, word);
    }
    EXPECT_TRUE(cells <= 40 || longestWord > 40) << cells << " cells: \"" << line << "\"";
  }
}

const std::vector<std::string> kArtistAnswers = {"Tavi", "23", "G\u00f6teborg", "tavi@example.org",
                                                 "Vorna, Fatal", "none", "since 1991", "Deluxe Paint IIe"};
const std::vector<std::string> kCoderAnswers = harness::CoderApplication().answers;
const std::vector<std::string> kDistAnswers = {"Zedrik", "31", "Stockholm", "+46 8 555 0173", "Quelbrook",
                                               "WWIV 4.24", "+46-8-555 0173", "Vorna", "120", "40",
                                               "since March 1993"};

// The answers, one line each.
std::string AnswerLines(const std::vector<std::string>& answers, const std::string& end = "\n") {
  std::string typed;
  for (const std::string& answer : answers) typed += answer + end;
  return typed;
}

// The menu's number, then the answers.
std::string Typed(int type, const std::vector<std::string>& answers, const std::string& end = "\n") {
  return std::to_string(type) + end + AnswerLines(answers, end);
}

// What a headless run of the same answers saves.
std::string HeadlessFile(int type, const std::vector<std::string>& answers) {
  std::string keys;
  for (int i = 1; i < type; ++i) keys += "<Down>";
  keys += "<Enter>";
  for (const std::string& answer : answers) keys += answer + "<Enter>";
  harness::ScratchDirectory scratch;
  EXPECT_EQ(harness::RunKeys(keys + "<Esc>").status, 0);
  return harness::ReadFile("VORNA.APP");
}

const std::vector<std::string> kMenu = {"1 Apply as a Vga Artist", "2 Apply as a Coder", "3 Apply as a Dist or HQ",
                                        "4 Quit", "Type a number (1 to 4) and press Enter:"};
const std::string kHint =
    "Answer each question and press Enter. Type q alone on a line to quit this form; type \\q to answer q.";
// The closing instructions: the picture's lines, run on and wrapped anew.
const std::vector<std::string> kClosing = {
    "Now rename the 'vorna.app' file to 'yahandle.app' and zip it togheter with "
    "3 - 5 of the best things you'we done, if you applied as a dist or hq site "
    "zip it togheter with the logo of your board and your main menu",
    "Upload it to Quelbrook at +46-8-555 0173 and leave a message to Zedrik "
    "Or catch us on IRC #VORNA and upload it to one of the op:s"};

std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> From(const std::vector<std::string>& v, std::size_t first) {
  return {v.begin() + static_cast<std::ptrdiff_t>(first), v.end()};
}

enum class Before { kNothing, kOldFile, kDirectory };

struct PlainCase {
  const char* name;
  Before before;
  std::string typed;
  // Ctrl-C (or `signal`) once this line has been written; otherwise the
  // input ends after `typed`.
  std::string interruptAt;
  int status;
  // The form saved and its answers; 0 when nothing may be saved.
  int savedType;
  std::vector<std::string> saved;
  std::vector<std::string> said;     // lines of standard output, in order
  std::vector<std::string> notSaid;  // lines that must not come
  std::string why;                   // on standard error
  bool pipeOnly = false;             // a terminal's line discipline would change the input
  int signal = SIGINT;
};

const std::string kTooLongHandle = [] {
  std::string s;
  for (int i = 0; i < 26; ++i) s += "\u00f6";
  return s;
}();

const PlainCase kCases[] = {
    {"ArtistForm", Before::kNothing, Typed(1, kArtistAnswers) + "4\n", "", 0, 1, kArtistAnswers,
     Then(Then({"Vorna Apply Generator v1.02", ""}, kMenu),
          Then({"", "Apply as a Vga Artist: 8 questions.", kHint, "Your handle (at most 25 characters):",
                "Ya age (at most 2 characters):", "Ya hometown (at most 25 characters):",
                "How can we reach you (E-mail, voice etc..) (at most 25 characters):",
                "Current affils (at most 50 characters):", "Past affils (at most 50 characters):",
                "How long have you been drawing vga's (at most 50 characters):",
                "Which program do you use (at most 50 characters):", "Saving VORNA.APP...", "Done!", ""},
               Then(kMenu, Then({""}, kClosing)))),
     {}, ""},
    {"CoderForm", Before::kOldFile, Typed(2, kCoderAnswers) + "4\n", "", 0, 2, kCoderAnswers,
     {"Apply as a Coder: 8 questions.", "How long have you coded stuff (at most 50 characters):",
      "In what programm do you code (at most 50 characters):", "Saving VORNA.APP...", "Done!", "4 Quit"},
     {}, ""},
    {"DistForm", Before::kNothing, Typed(3, kDistAnswers) + "4\n", "", 0, 3, kDistAnswers,
     {"Apply as a Dist or HQ: 11 questions.", "Board name (at most 21 characters):",
      "BBS system (at most 20 characters):", "Phone number(s) (at most 55 characters):",
      "How many users to you have (at most 5 characters):", "Number of calls / day (at most 5 characters):",
      "How long have the board been up (at most 40 characters):", "Done!"},
     {}, ""},
    {"RefusedAnswersAreAskedAgain", Before::kNothing,
     "2\n\n" + kTooLongHandle + "\nZ\ted\nZed\x1b[31m\nZed\xe2\x82\xac\n\xe2\x99\xaa\nZe\xff" "d\nZed\n190\n" +
         AnswerLines(From(kCoderAnswers, 1)) + "4\n",
     "", 0, 2, Then({"Zed"}, From(kCoderAnswers, 1)),
     {"Your handle (at most 25 characters):", "An answer cannot be empty: type at least one character.",
      "Your handle (at most 25 characters):", "That answer has 26 characters; this question takes at most 25.",
      "Your handle (at most 25 characters):",
      "That answer holds a control character (U+0009), which a form cannot take.",
      "Your handle (at most 25 characters):",
      "That answer holds a control character (U+001B), which a form cannot take.",
      "Your handle (at most 25 characters):",
      "The character \u20ac (U+20AC) is not in code page 437, the character set of VORNA.APP.",
      "Your handle (at most 25 characters):", "The character \u266a (U+266A) cannot be typed into a form.",
      "Your handle (at most 25 characters):", "That answer is not UTF-8 text.",
      "Your handle (at most 25 characters):", "Ya age (at most 2 characters):",
      "That answer has 3 characters; this question takes at most 2.", "Ya age (at most 2 characters):",
      "Ya hometown (at most 25 characters):", "Done!"},
     {}, ""},
    {"QuitDeclinedAndAnswersOfQ", Before::kNothing,
     "1\n\\q\nq\nmaybe\nn\n23\n\\\\q\n" + AnswerLines(From(kArtistAnswers, 3)) + "4\n", "", 0, 1,
     Then({"q", "23", "\\q"}, From(kArtistAnswers, 3)),
     {"Ya age (at most 2 characters):", "Quit (y/n)?", "Type y to quit this form, or n to go on with it.",
      "Quit (y/n)?", "No", "Ya age (at most 2 characters):", "Ya hometown (at most 25 characters):", "Done!"},
     {"Yes"}, ""},
    {"AbandonKeepsTheOldFile", Before::kOldFile, "3\nZedrik\n31\nq\ny\n4\n", "", 0, 0, {},
     {"Ya hometown (at most 25 characters):", "Quit (y/n)?", "Yes",
      "Form abandoned: nothing was saved, and VORNA.APP is as it was.", "", "1 Apply as a Vga Artist", "4 Quit",
      "", kClosing[0]},
     {"Saving VORNA.APP...", "No"}, ""},
    {"AFailedSaveEndsWithItsError", Before::kDirectory, Typed(2, kCoderAnswers), "", 5, 0, {},
     {"In what programm do you code (at most 50 characters):", "Saving VORNA.APP...",
      "Runtime error 005 at 0000:0A4E."},
     {"Done!", kClosing[0]},
     "vorna-apply: the answers were not saved: VORNA.APP here is read-only or not a file, or this directory may not "
     "be written (DOS error 5, access denied)"},
    {"CtrlCInAForm", Before::kOldFile, "2\nZed\n", "Ya age (at most 2 characters):", 255, 0, {},
     {"Your handle (at most 25 characters):", "Ya age (at most 2 characters):"}, {kClosing[0]},
     "vorna-apply: ended by Ctrl-C; the form was not saved"},
    {"SigtermEndsWith143", Before::kNothing, "1\n", "Your handle (at most 25 characters):", 143, 0, {},
     {"Apply as a Vga Artist: 8 questions."}, {kClosing[0]}, "", false, SIGTERM},
    {"InputEndingInAFormSavesNothing", Before::kNothing, "2\nZed\n19\n", "", 255, 0, {},
     {"Ya hometown (at most 25 characters):"}, {kClosing[0]},
     "vorna-apply: the input ended before the form was finished; it was not saved"},
    {"InputEndingInTheMenu", Before::kNothing, "9\nx\n", "", 255, 0, {},
     Then(kMenu, {"That is not one of the choices.", "Type a number (1 to 4) and press Enter:",
                  "That is not one of the choices.", "Type a number (1 to 4) and press Enter:"}),
     {kClosing[0]}, "vorna-apply: the input ended"},
    {"CrLfLineEnds", Before::kNothing, Typed(3, kDistAnswers, "\r\n") + "4\r\n", "", 0, 3, kDistAnswers,
     {"Done!"}, {"An answer cannot be empty: type at least one character."}, "", true},
    {"AnOverlongLineIsRefusedWhole", Before::kNothing,
     "1\n" + std::string(100'000, 'x') + "\n" + AnswerLines(kArtistAnswers) + "4\n", "", 0, 1,
     kArtistAnswers,
     {"Your handle (at most 25 characters):",
      "That answer is far too long; this question takes at most 25 characters.",
      "Your handle (at most 25 characters):", "Done!"},
     {}, "", true},
};

// One case through one way in: every case through a pipe, and those a
// terminal's line discipline leaves as they are on a terminal too.
struct Way {
  std::size_t index;
  Via via;
  std::string Name() const { return std::string(kCases[index].name) + (via == Via::kPty ? "OnATerminal" : "ThroughAPipe"); }
};
void PrintTo(const Way& way, std::ostream* out) { *out << way.Name(); }

std::vector<Way> Ways() {
  std::vector<Way> ways;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    ways.push_back({i, Via::kPipe});
    if (!kCases[i].pipeOnly) ways.push_back({i, Via::kPty});
  }
  return ways;
}

class PlainLines : public testing::TestWithParam<Way> {};

TEST_P(PlainLines, Case) {
  const PlainCase& c = kCases[GetParam().index];
  Via via = GetParam().via;
  std::string expectedFile = c.savedType ? HeadlessFile(c.savedType, c.saved) : "";

  harness::ScratchDirectory dir;
  if (c.before == Before::kOldFile) {
    FILE* old = std::fopen("VORNA.APP", "wb");
    std::fputs("old\r\n", old);
    std::fclose(old);
  }
  if (c.before == Before::kDirectory) fs::create_directory("VORNA.APP");

  PlainRun run(via, dir.path());
  run.Type(c.typed);
  if (c.interruptAt.empty()) {
    run.EndInput();
  } else {
    // On a terminal a question waits on its own line, for the answer.
    ASSERT_TRUE(run.WaitFor(c.interruptAt + (via == Via::kPty ? " " : "\n"))) << run.Output();
    run.Interrupt(c.signal);
  }
  EXPECT_EQ(run.Wait(), c.status) << run.Output() << run.Errors();

  std::string output = run.Output(), errors = run.Errors();
  ExpectCleanLines(output, via);
  if (via == Via::kPipe) ExpectCleanLines(errors, via);
  std::vector<std::string> lines = Lines(output);
  ExpectSaidInOrder(output, c.said);
  // (On a terminal without its echo the answers' line breaks are missing.)
  if (via == Via::kPipe) ExpectLinesFit(lines);
  // A text of one word as a line of its own ("No" is in "Now"), others
  // among the words.
  for (const std::string& text : c.notSaid) {
    if (text.find(' ') == std::string::npos)
      EXPECT_EQ(std::count(lines.begin(), lines.end(), text), 0) << "said \"" << text << "\"";
    else
      EXPECT_EQ(Words(output).find(Words(text)), std::string::npos) << "said \"" << text << "\"";
  }
  if (c.why.empty())
    EXPECT_EQ(via == Via::kPipe ? errors : "", "");
  else
    EXPECT_NE(errors.find(c.why + (via == Via::kPty ? "\r\n" : "\n")), std::string::npos) << errors;

  // The file: the headless run's, or as it was before; never a stray new one.
  std::string savedLine = "VORNA.APP saved in " + fs::canonical(dir.path()).string();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
  std::string words = Words(output);
  if (c.savedType) {
    EXPECT_EQ(harness::ReadFile("VORNA.APP"), expectedFile);
    EXPECT_EQ(words.find(savedLine), words.rfind(savedLine)) << output;
    EXPECT_TRUE(words.ends_with(savedLine + " ")) << output;
  } else {
    EXPECT_EQ(words.find(savedLine), std::string::npos) << output;
    if (c.before == Before::kOldFile) {
      EXPECT_EQ(harness::ReadFile("VORNA.APP"), "old\r\n");
    }
    if (c.before == Before::kDirectory) {
      EXPECT_TRUE(fs::is_directory("VORNA.APP"));
    }
  }
  EXPECT_EQ(left.size(), c.savedType || c.before != Before::kNothing ? 1u : 0u) << testing::PrintToString(left);
}

// On a terminal, as a person types: each answer on its question's line,
// which a braille display then shows whole; a refusal on the next.
TEST(PlainPrompt, TheAnswerIsTypedOnItsQuestionsLine) {
  harness::ScratchDirectory dir;
  PlainRun run(Via::kPty, dir.path(), /*echo=*/true);
  // Each line typed once its question is asked, as a person would.
  for (auto [asked, typed] : {std::pair{"Enter: ", "1\n"}, {"Your handle (at most 25 characters): ", "Zed\n"},
                              {"Ya age (at most 2 characters): ", "190\n"}}) {
    ASSERT_TRUE(run.WaitFor(asked)) << run.Output();
    run.Type(typed);
  }
  ASSERT_TRUE(run.WaitFor("\r\nYa age (at most 2 characters): ")) << run.Output();
  run.EndInput();
  EXPECT_EQ(run.Wait(), 255);
  std::vector<std::string> lines = Lines(run.Output());
  ExpectSaidInOrder(run.Output(), {"Type a number (1 to 4) and press Enter: 1", "Your handle (at most 25 characters): Zed",
                                   "Ya age (at most 2 characters): 190", "That answer has 3 characters;",
                                   "Ya age (at most 2 characters):"});
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Your handle (at most 25 characters): Zed"), 1) << run.Output();
  // Ctrl-D at the question ends its line before the message.
  EXPECT_NE(run.Output().find("characters): \r\nvorna-apply: the input ended"), std::string::npos) << run.Output();
}

INSTANTIATE_TEST_SUITE_P(, PlainLines, testing::ValuesIn(Ways()),
                         [](const testing::TestParamInfo<Way>& info) { return info.param.Name(); });

TEST(PlainCommandLine, PlainIsAWayToRunOfItsOwn) {
  for (const char* args : {"--plain --headless", "--window --plain", "--plain --keys x", "--plain --square"}) {
    std::string out = harness::Shell(std::string(VORNA_APPLY_BINARY) + " " + args + " </dev/null 2>&1; echo status=$?");
    EXPECT_NE(out.find("status=2"), std::string::npos) << args << ": " << out;
  }
}

// While a save waits for a file system that keeps saying "try again" (every
// sync answers EAGAIN, made with strace), Ctrl-C and the signals that end a
// run still reach the line mode: the save is given up at once, the old
// VORNA.APP stays, and the run ends as these always end it (a save that gave
// up by itself would end with 152, the drive not ready).
TEST(PlainStalledSave, CtrlCAndTheEndingSignalsGiveTheSaveUp) {
  for (auto [sig, status] : {std::pair{SIGINT, 255}, {SIGTERM, 143}, {SIGHUP, 129}}) {
    harness::ScratchDirectory scratch;
    // Job control, so that the program in the background keeps SIGINT.
    std::string script =
        "set -m; printf 'an earlier application' >VORNA.APP; "
        "(printf '2\\nZed\\n19\\nTown\\nz@x\\nno\\nold\\nlong\\ngimp\\n'; sleep 30) | "
        "ASAN_OPTIONS=detect_leaks=0 strace -f -o trace -e trace=fsync -e inject=fsync:error=EAGAIN " +
        std::string(VORNA_APPLY_BINARY) +
        " --plain >out 2>&1 & tracer=$!; "
        "for i in $(seq 300); do grep -q EAGAIN trace 2>/dev/null && break; sleep 0.05; done; "
        "kill -" + std::to_string(sig) + " $(cat /proc/$tracer/task/$tracer/children); "
        // The program's end, as the tracer saw it (the tracer itself stays
        // while the input's writer sleeps on).
        "for i in $(seq 300); do grep -q '+++ exited' trace && break; sleep 0.05; done; "
        "kill %1 2>/dev/null; sed -n 's/.*+++ exited with \\([0-9]*\\) +++/\\1/p' trace";
    std::ofstream("stall.sh") << script;
    std::string out = harness::Shell("bash stall.sh");
    EXPECT_EQ(std::atoi(out.c_str()), status) << "signal " << sig << ": " << harness::ReadFile("out");
    EXPECT_EQ(harness::ReadFile("VORNA.APP"), "an earlier application") << "signal " << sig;
    for (const auto& entry : fs::directory_iterator(scratch.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".VORNA.APP.")) << entry.path();
  }
}

// The same on the tests' FUSE file system, as a person meets it: a write
// or the sync that stalls until it is interrupted, or one that only time
// ends. Ctrl-C on the terminal, SIGTERM and SIGHUP abandon the save as soon
// as the file system lets them: the old VORNA.APP stays, nothing beside it.
TEST(PlainStalledSave, ASignalWhileTheFileSystemHoldsTheSaveUpAbandonsIt) {
  const struct {
    std::vector<std::string> faults;
    const char* held;  // the file system's line once it holds the call
    Via via;
    int signal, status;
    int mostMillis;  // from the signal to the end
  } cases[] = {
      {{"--fsync", "stall", "--stall-ms", "20000"}, "fsync stall", Via::kPty, SIGINT, 255, 2000},
      {{"--write", "stall", "--stall-ms", "20000"}, "write stall", Via::kPipe, SIGTERM, 143, 2000},
      {{"--write", "hang", "--stall-ms", "1500"}, "write hang", Via::kPty, SIGHUP, 129, 3500},
  };
  harness::ScratchDirectory scratch;
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    harness::FaultyMount mount(scratch.path() / ("mnt" + std::to_string(row++)), c.faults);
    REQUIRE_MOUNTED(mount);
    std::ofstream(mount.path() / "VORNA.APP", std::ios::binary) << "an earlier application";
    PlainRun run(c.via, mount.path());
    run.Type("2\nZed\n19\nTown\nz@x\nno\nold\nlong\ngimp\n");
    ASSERT_TRUE(mount.WaitForLog(c.held)) << run.Output();
    auto signalled = Clock::now();
    run.Interrupt(c.signal);
    EXPECT_EQ(run.Wait(), c.status) << run.Output();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
    EXPECT_LT(millis, c.mostMillis) << "the signal waited for the file system to come back";
    EXPECT_EQ(harness::ReadFile(mount.path() / "VORNA.APP"), "an earlier application");
    EXPECT_EQ(harness::NamesIn(mount.path()), std::vector<std::string>{"VORNA.APP"});
  }
}

TEST(PlainAnswers, EachCharacterIsOneCodeAndWhatAFormCannotTakeIsRefusedWithTheReason) {
  struct {
    const char* line;
    int maxLength;
    std::vector<std::uint8_t> codes;  // when taken
    const char* refusal;              // when refused: all of it, or its start
  } cases[] = {
      {"Zed", 25, {'Z', 'e', 'd'}, ""},
      {" a  b ", 25, {' ', 'a', ' ', ' ', 'b', ' '}, ""},
      {"\u00c5ke \u00a0\u263c", 6, {0x8F, 'k', 'e', ' ', 0xFF, 0x0F}, ""},
      {"19", 2, {'1', '9'}, ""},
      {"190", 2, {}, "That answer has 3 characters; this question takes at most 2."},
      {"\u00f6\u00f6\u00f6", 2, {}, "That answer has 3 characters; this question takes at most 2."},
      {"", 25, {}, "An answer cannot be empty: type at least one character."},
      {"a\tb", 25, {}, "That answer holds a control character (U+0009), which a form cannot take."},
      {"\x7f", 25, {}, "That answer holds a control character (U+007F)"},
      {"\xc2\x9b" "2J", 25, {}, "That answer holds a control character (U+009B)"},
      {"5 \u20ac", 25, {}, "The character \u20ac (U+20AC) is not in code page 437, the character set of VORNA.APP."},
      {"\U0001F600", 25, {}, "The character \U0001F600 (U+1F600) is not"},
      // Characters that steer the text are named by their code point only.
      {"ab\u202e", 25, {}, "The character U+202E is not"},
      {"\u200b", 25, {}, "The character U+200B is not"},
      // Code-page-437 glyphs whose codes are keys to the field reader.
      {"\u266a", 25, {}, "The character \u266a (U+266A) cannot be typed into a form."},
      {"\u2190", 25, {}, "The character \u2190 (U+2190) cannot be typed"},
      {"\u263a", 25, {}, "The character \u263a (U+263A) cannot be typed"},
      {"Ze\xff", 25, {}, "That answer is not UTF-8 text."},
      {"\xed\xa0\x80", 25, {}, "That answer is not UTF-8 text."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    plain::Answer answer = plain::CheckAnswer(c.line, c.maxLength);
    if (*c.refusal == '\0') {
      EXPECT_EQ(answer.refusal, "");
      std::vector<std::uint8_t> codes;
      for (const pc::Key& key : answer.keys) codes.push_back(key.code);
      EXPECT_EQ(codes, c.codes);
    } else {
      EXPECT_TRUE(answer.refusal.starts_with(c.refusal)) << answer.refusal;
      EXPECT_TRUE(answer.keys.empty());
    }
  }
}

TEST(PlainAnswers, ABackslashBeforeQIsTakenAwayOnce) {
  struct {
    std::string_view line, answer;
  } cases[] = {
      {"\\q", "q"}, {"\\\\q", "\\q"}, {"\\\\\\q", "\\\\q"}, {"q", "q"},     {"\\", "\\"},
      {"\\x", "\\x"}, {"a\\q", "a\\q"}, {"\\qq", "\\qq"},  {"\\Q", "\\Q"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plain::Unescaped(c.line), c.answer) << c.line;
}

}  // namespace
