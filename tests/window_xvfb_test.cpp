// The program in a window on an X server of each test's own (Xvfb), used as
// a person would: keys typed with xdotool, the window captured with
// ImageMagick's import and compared with the headless screenshot of the same
// moment, closed the way a window manager closes it, made full screen and
// resized. The 720 x 400 picture is compared dot for dot with --square in a
// window of exactly that size; the 4:3 picture, which is scaled, against the
// screenshot scaled the same way, within a small difference.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "hosts/window/window.h"
#include "pc/pc.h"
#include "pc/screen.h"
#include "vga/scanout.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using harness::Quote;
using harness::Shell;
using harness::WaitFor;

void Pause(int millis) { std::this_thread::sleep_for(std::chrono::milliseconds(millis)); }

// A directory of the test's own, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("vorna-window-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Points a child about to start a client of the test's X server (the window
// manager's log, Mesa's shader cache) at `dir` for what it would keep in the
// user's home.
void KeepStateIn(const fs::path& dir) {
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
}

// An RGB picture as ImageMagick reads it.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
  const char* Dot(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
  Picture Crop(int x, int y, int w, int h) const {
    Picture p{w, h, {}};
    for (int row = y; row < y + h; ++row) p.rgb.append(Dot(x, row), static_cast<std::size_t>(w) * 3);
    return p;
  }
  bool Black() const { return rgb.find_first_not_of('\0') == std::string::npos; }
};

Picture ReadPicture(const fs::path& file) {
  Picture p;
  std::istringstream size(Shell("identify -format '%w %h' " + Quote(file.string()) + " 2>/dev/null"));
  size >> p.width >> p.height;
  p.rgb = Shell("convert " + Quote(file.string()) + " -depth 8 rgb:- 2>/dev/null");
  if (p.rgb.size() != static_cast<std::size_t>(p.width) * p.height * 3) p = {};
  return p;
}

// How two pictures differ, in words; empty when they are the same.
std::string Difference(const Picture& got, const Picture& want) {
  if (got.width != want.width || got.height != want.height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", not " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  int differing = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x)
      if (std::string_view(got.Dot(x, y), 3) != std::string_view(want.Dot(x, y), 3)) {
        if (differing++ == 0) firstX = x, firstY = y;
      }
  if (differing == 0) return "";
  return std::to_string(differing) + " dots differ, the first at " + std::to_string(firstX) + "," +
         std::to_string(firstY);
}

// The mean difference of two pictures of one size, 0-255 a channel.
double MeanDifference(const Picture& a, const Picture& b) {
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i)
    sum += std::abs(static_cast<int>(static_cast<unsigned char>(a.rgb[i])) - static_cast<unsigned char>(b.rgb[i]));
  return sum / static_cast<double>(a.rgb.size());
}

// The headless run's screenshot after the key script `keys`; with
// `magick`, as ImageMagick options turn it. `status`, when given, gets the
// run's exit status; with `blocked`, a directory stands where VORNA.APP goes.
Picture HeadlessScreenshot(const std::string& keys, const std::string& magick = "", int* status = nullptr,
                           bool blocked = false) {
  TempDir dir;
  std::ofstream(dir.path() / "keys") << keys;
  if (blocked) fs::create_directory(dir.path() / "VORNA.APP");
  fs::path shot = dir.path() / "shot.png";
  std::string out = Shell("cd " + Quote(dir.path().string()) + " && " + VORNA_APPLY_BINARY +
                          " --headless --keys keys --screenshot " + Quote(shot.string()) + " >/dev/null 2>&1; echo $?");
  if (status) *status = std::atoi(out.c_str());
  if (!magick.empty()) Shell("convert " + Quote(shot.string()) + " " + magick + " " + Quote(shot.string()));
  return ReadPicture(shot);
}

// The leak checker of a sanitizer build is off in the program under test:
// SDL leaves memory with D-Bus and the unloaded OpenGL driver on purpose at
// its exit, out of this program's reach. Address and undefined-behaviour
// checks stay on.
constexpr const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

// Xvfb on a free display, with a window manager (Openbox) when asked. It
// keeps its state when the last client leaves (-noreset), such as keys
// bound before the program starts.
class XServer {
 public:
  XServer(int width, int height, bool windowManager = false) {
    int fds[2];
    if (pipe(fds) != 0) return;
    server_ = fork();
    if (server_ == 0) {
      close(fds[0]);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      std::string fd = std::to_string(fds[1]), screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    auto giveUp = Clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos && Clock::now() < giveUp) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return;
    display_ = ":" + number.substr(0, number.find('\n'));
    if (windowManager) {
      manager_ = fork();
      if (manager_ == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        setenv("DISPLAY", display_.c_str(), 1);
        KeepStateIn(state_.path());
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
      }
      if (!WaitFor([&] { return Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }))
        display_.clear();
    }
  }
  ~XServer() {
    for (pid_t pid : {manager_, server_}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // The X server goes away at once, as when it dies or the session ends.
  void Kill() {
    for (pid_t* pid : {&manager_, &server_}) {
      if (*pid <= 0) continue;
      kill(*pid, SIGKILL);
      waitpid(*pid, nullptr, 0);
      *pid = -1;
    }
  }

  bool Up() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  // Where the display's clients keep their caches and settings.
  const fs::path& state() const { return state_.path(); }
  // A command run against this display; what it wrote to standard output.
  std::string Run(const std::string& command) const {
    return Shell("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
  }

 private:
  pid_t server_ = -1, manager_ = -1;
  std::string display_;
  TempDir state_;
};

// What a window run has around it besides its options.
struct Setting {
  std::vector<std::string> environment;  // NAME=VALUE
  std::string folder;                    // where in its directory it runs
  std::vector<std::string> wrapper;      // a command it runs under (strace ...)
};

// The program with --window (and `options`) on `x`, in a directory of its own.
class WindowRun {
 public:
  // With `blocked`, a directory stands where VORNA.APP goes.
  explicit WindowRun(const XServer& x, const std::vector<std::string>& options = {}, bool blocked = false,
                     const Setting& setting = {})
      : x_(x), where_(setting.folder.empty() ? dir_.path() : dir_.path() / setting.folder) {
    fs::create_directories(where_);
    if (blocked) fs::create_directory(where_ / "VORNA.APP");
    program_ = fork();
    if (program_ == 0) {
      for (const std::string& variable : setting.environment) putenv(const_cast<char*>(variable.c_str()));
      if (chdir(where_.c_str()) != 0) _exit(126);
      int null = open("/dev/null", O_RDWR);
      int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      setenv("DISPLAY", x.display().c_str(), 1);
      KeepStateIn(x.state());
      putenv(const_cast<char*>(kNoLeakCheck));
      std::vector<const char*> argv;
      for (const std::string& w : setting.wrapper) argv.push_back(w.c_str());
      argv.push_back(VORNA_APPLY_BINARY);
      argv.push_back("--window");
      for (const std::string& o : options) argv.push_back(o.c_str());
      argv.push_back(nullptr);
      execvp(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
  }
  ~WindowRun() {
    if (Wait(0) == kRunning) {
      kill(program_, SIGKILL);
      waitpid(program_, nullptr, 0);
    }
  }
  WindowRun(const WindowRun&) = delete;
  WindowRun& operator=(const WindowRun&) = delete;

  // Waits for the window to be shown and takes the keyboard focus: keys
  // sent before then would be lost.
  bool Ready() {
    std::string found = x_.Run("timeout 30 xdotool search --sync --onlyvisible --name '^Vorna Apply Generator'");
    id_ = found.substr(0, found.find('\n'));
    if (id_.empty()) return false;
    x_.Run("timeout 10 xdotool windowfocus --sync " + id_);
    Pause(200);
    return true;
  }
  void Keys(const std::string& keys) { x_.Run("xdotool key --delay 40 " + keys); }
  void Type(const std::string& text) { x_.Run("xdotool type --delay 40 " + Quote(text)); }
  void Close() { x_.Run(std::string(VORNA_X_HELPER) + " close " + id_); }
  std::string Title() {
    std::string t = x_.Run("xdotool getwindowname " + id_);
    return t.substr(0, t.find('\n'));
  }
  std::string Property(const std::string& name) { return x_.Run("xprop -id " + id_ + " " + name); }
  // The window's size in its own pixels.
  std::pair<int, int> Size() {
    std::istringstream out(x_.Run("xdotool getwindowgeometry --shell " + id_));
    int width = 0, height = 0;
    for (std::string line; std::getline(out, line);) {
      if (line.starts_with("WIDTH=")) width = std::atoi(line.c_str() + 6);
      if (line.starts_with("HEIGHT=")) height = std::atoi(line.c_str() + 7);
    }
    return {width, height};
  }
  void Resize(int width, int height) {
    x_.Run("xdotool windowmove --sync " + id_ + " 0 0");
    x_.Run("xdotool windowsize --sync " + id_ + " " + std::to_string(width) + " " + std::to_string(height));
  }
  Picture Capture() {
    fs::path file = dir_.path() / "capture.png";
    fs::remove(file);
    x_.Run("import -window " + id_ + " " + Quote("png:" + file.string()));
    return ReadPicture(file);
  }
  // Captures the window until `test` holds for the capture (the cursor
  // blinks; frames take their time); the last difference when it never does.
  std::string WaitForCapture(const std::function<std::string(const Picture&)>& test, double seconds = 20) {
    std::string difference;
    WaitFor([&] { return (difference = test(Capture())).empty(); }, seconds);
    return difference;
  }
  // Waits until the window shows `want` dot for dot in the rectangle at
  // (x, y) of its size.
  std::string WaitForPicture(const Picture& want, int x = 0, int y = 0) {
    return WaitForCapture([&](const Picture& got) {
      if (got.width < x + want.width || got.height < y + want.height) return Difference(got, want);
      return Difference(got.Crop(x, y, want.width, want.height), want);
    });
  }
  bool WaitForTitle(const std::string& title) {
    return WaitFor([&] { return Title() == title; });
  }

  static constexpr int kRunning = -2;
  // The exit status, or kRunning when the program still runs after `seconds`.
  int Wait(double seconds = 20) {
    if (status_ == kRunning) status_ = harness::WaitForChild(program_, seconds).value_or(kRunning);
    return status_;
  }
  std::string Errors() const { return harness::ReadFile(where_ / "stderr"); }
  bool Saved() const { return fs::exists(where_ / "VORNA.APP"); }
  std::string SavedFile() const { return harness::ReadFile(where_ / "VORNA.APP"); }
  // The directory it runs in.
  const fs::path& Where() const { return where_; }
  const std::string& Id() const { return id_; }
  pid_t Pid() const { return program_; }
  // Its resident memory in bytes (VmRSS), 0 once it has gone.
  long Resident() const {
    std::ifstream status("/proc/" + std::to_string(program_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6) * 1024;
    return 0;
  }
  // The libraries it has loaded, as /proc names its mappings.
  std::string Mappings() const { return harness::ReadFile("/proc/" + std::to_string(program_) + "/maps"); }
  // The program stops where it is, and goes on (keys sent meanwhile wait).
  void Stop() { kill(program_, SIGSTOP); }
  void Continue() { kill(program_, SIGCONT); }

 private:
  const XServer& x_;
  TempDir dir_;
  fs::path where_;
  pid_t program_ = -1;
  int status_ = kRunning;
  std::string id_;
};

// A screen a little larger than 720 x 400 and smaller than twice that:
// --square windows open at 720 x 400 there.
constexpr int kScreenWidth = 1280, kScreenHeight = 720;

TEST(WindowXvfb, MenuAndClosingPictureAreTheHeadlessScreenshotsAndTheWindowStaysOpenAfterTheEnd) {
  XServer x(kScreenWidth, kScreenHeight);
  ASSERT_TRUE(x.Up());
  WindowRun run(x, {"--square"});
  ASSERT_TRUE(run.Ready());
  EXPECT_EQ(run.Title(), window::kTitle);
  EXPECT_EQ(run.Size(), (std::pair{720, 400}));
  // The class that the desktop entry's StartupWMClass names.
  EXPECT_NE(run.Property("WM_CLASS").find("\"vorna-apply\""), std::string::npos) << run.Property("WM_CLASS");
  // Its icon is the one the icon maker draws for the desktop, at its own
  // size (128, unscaled).
  TempDir scratch;
  x.Run(std::string(VORNA_X_HELPER) + " icon " + run.Id() + " >" + Quote((scratch.path() / "icon.ppm").string()));
  const Picture icon = ReadPicture(scratch.path() / "icon.ppm");
  EXPECT_EQ(icon.width, 128);
  EXPECT_EQ(Difference(icon, ReadPicture(fs::path(VORNA_ICON_DIR) / "128x128/apps/vorna-apply.png")), "");
  run.Keys("Down");
  EXPECT_EQ(run.WaitForPicture(HeadlessScreenshot("<Down>")), "");
  run.Keys("Escape");
  ASSERT_TRUE(run.WaitForTitle(window::kEndedTitle)) << run.Title();
  EXPECT_EQ(run.WaitForPicture(HeadlessScreenshot("<Down><Esc>")), "");
  // Shift alone, and full screen on and off, are no key to close it with.
  run.Keys("shift F11 F11");
  EXPECT_EQ(run.Wait(1.5), WindowRun::kRunning);
  run.Keys("space");
  EXPECT_EQ(run.Wait(), 0) << run.Errors();
  EXPECT_FALSE(run.Saved());
  EXPECT_EQ(run.Errors(), "");
}

TEST(WindowXvfb, TheWindowKeepsThePaceOfTheVirtualClock) {
  // Esc typed at once: the opening and the closing still take their time.
  const double virtualSeconds = static_cast<double>(harness::RunKeys("<Esc>").Last().micros) / 1e6;
  ASSERT_GT(virtualSeconds, 2);
  XServer x(kScreenWidth, kScreenHeight);
  ASSERT_TRUE(x.Up());
  auto start = Clock::now();
  WindowRun run(x, {"--square"});
  ASSERT_TRUE(run.Ready());
  run.Keys("Escape");
  ASSERT_TRUE(run.WaitForTitle(window::kEndedTitle));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(seconds, virtualSeconds);
  // Loose: a loaded machine may be slow to show the window.
  EXPECT_LT(seconds, virtualSeconds + 10);
  run.Keys("Return");
  EXPECT_EQ(run.Wait(), 0) << run.Errors();
}

TEST(WindowXvfb, CtrlCIsCtrlBreakAndTheEndAfterItKeepsStatus255) {
  XServer x(kScreenWidth, kScreenHeight);
  ASSERT_TRUE(x.Up());
  WindowRun run(x, {"--square"});
  ASSERT_TRUE(run.Ready());
  run.Keys("Down");
  ASSERT_EQ(run.WaitForPicture(HeadlessScreenshot("<Down>")), "");
  run.Keys("ctrl+c");
  ASSERT_TRUE(run.WaitForTitle(window::kEndedTitle)) << run.Title();
  EXPECT_EQ(run.WaitForPicture(HeadlessScreenshot("<Down><@4000><Break>")), "");
  run.Keys("Return");
  EXPECT_EQ(run.Wait(), 255) << run.Errors();
  EXPECT_FALSE(run.Saved());
}

TEST(WindowXvfb, AFailedSaveShowsTheRuntimeErrorAndEndsWithItsNumber) {
  const std::string form = "<Enter>Zed<Enter>20<Enter>Town<Enter>z@x<Enter>no<Enter>old<Enter>long<Enter>gimp<Enter>";
  int expected = 0;
  const Picture failed = HeadlessScreenshot(form, "", &expected, true);
  ASSERT_NE(expected, 0);
  ASSERT_NE(expected, 255);
  XServer x(kScreenWidth, kScreenHeight);
  ASSERT_TRUE(x.Up());
  WindowRun run(x, {"--square"}, true);
  ASSERT_TRUE(run.Ready());
  run.Keys("Return");
  for (const char* answer : {"Zed", "20", "Town", "z@x", "no", "old", "long", "gimp"}) {
    run.Type(answer);
    run.Keys("Return");
  }
  ASSERT_TRUE(run.WaitForTitle(window::kEndedTitle)) << run.Title();
  EXPECT_EQ(run.WaitForPicture(failed), "");
  run.Keys("Escape");
  EXPECT_EQ(run.Wait(), expected) << run.Errors();
  // Once the window has gone, a line says in words what the report meant.
  EXPECT_EQ(run.Errors(), "vorna-apply: the answers were not saved: VORNA.APP here is read-only or not a file, or "
                          "this directory may not be written (DOS error 5, access denied)\n");
}

struct DrawingCase {
  const char* name;
  std::vector<std::string> environment;
  bool openGl;  // whether OpenGL is loaded
};
void PrintTo(const DrawingCase& c, std::ostream* os) { *os << c.name; }

class WindowDrawingWay : public testing::TestWithParam<DrawingCase> {};

TEST_P(WindowDrawingWay, TheFourThreePictureIsTheScreenshotScaledSharplyAndResizingKeepsItsShape) {
  XServer x(1280, 1024);
  ASSERT_TRUE(x.Up());
  WindowRun run(x, {}, false, {GetParam().environment, "", {}});
  ASSERT_TRUE(run.Ready());
  // Xvfb's OpenGL is Mesa's software rasteriser (llvmpipe): the window
  // draws without it unless SDL_RENDER_DRIVER asks for a renderer.
  const std::string mappings = run.Mappings();
  EXPECT_EQ(mappings.find("dri.so") != std::string::npos || mappings.find("libGLX_mesa") != std::string::npos,
            GetParam().openGl);
  EXPECT_EQ(run.Size(), (std::pair{960, 720}));
  run.Keys("Down");
  // Nearest-neighbour to twice the size, then smooth to 960 x 720, as the
  // window scales it; the renderer's smoothing may differ a little.
  const Picture menu = HeadlessScreenshot("<Down>", "-filter point -resize 1440x800! -filter triangle -resize 960x720!");
  const Picture closing =
      HeadlessScreenshot("<Down><Esc>", "-filter point -resize 1440x800! -filter triangle -resize 960x720!");
  ASSERT_GT(MeanDifference(menu, closing), 10);
  auto near = [](const Picture& want) {
    return [&want](const Picture& got) {
      double d = MeanDifference(got, want);
      return d < 2 ? std::string() : "mean difference " + std::to_string(d);
    };
  };
  EXPECT_EQ(run.WaitForCapture(near(menu)), "");
  const Picture shown = run.Capture();

  // Wider: black bars left and right, the picture itself unchanged.
  run.Resize(1200, 720);
  EXPECT_EQ(run.WaitForCapture([&](const Picture& got) {
    if (got.width != 1200 || got.height != 720) return Difference(got, Picture{1200, 720, {}});
    if (!got.Crop(0, 0, 120, 720).Black() || !got.Crop(1080, 0, 120, 720).Black()) return std::string("bars not black");
    return Difference(got.Crop(120, 0, 960, 720), shown);
  }), "");
  // Taller: bars above and below.
  run.Resize(960, 1000);
  EXPECT_EQ(run.WaitForCapture([&](const Picture& got) {
    if (got.width != 960 || got.height != 1000) return Difference(got, Picture{960, 1000, {}});
    if (!got.Crop(0, 0, 960, 140).Black() || !got.Crop(0, 860, 960, 140).Black()) return std::string("bars not black");
    return Difference(got.Crop(0, 140, 960, 720), shown);
  }), "");
  // Back to 960 x 720, and on to the closing picture, which the window
  // draws anew only where it changes.
  run.Resize(960, 720);
  run.Keys("Escape");
  EXPECT_EQ(run.WaitForCapture(near(closing)), "");
  run.Close();
  EXPECT_EQ(run.Wait(), 0) << run.Errors();
}

INSTANTIATE_TEST_SUITE_P(, WindowDrawingWay,
                         testing::Values(DrawingCase{"OnItsSurface", {}, false},
                                         DrawingCase{"ThroughOpenGl", {"SDL_RENDER_DRIVER=opengl"}, true}),
                         [](const testing::TestParamInfo<DrawingCase>& info) { return std::string(info.param.name); });

TEST(WindowXvfb, F11AndAltEnterToggleFullScreenUnderAWindowManager) {
  XServer x(kScreenWidth, kScreenHeight, true);
  ASSERT_TRUE(x.Up());
  WindowRun run(x, {"--square"});
  ASSERT_TRUE(run.Ready());
  run.Keys("Down");
  const Picture menu = HeadlessScreenshot("<Down>");
  ASSERT_EQ(run.WaitForPicture(menu), "");
  for (const char* toggle : {"F11", "alt+Return"}) {
    SCOPED_TRACE(toggle);
    run.Keys(toggle);
    // The whole screen, the picture as wide as it and centred: 1280 x 711.
    EXPECT_TRUE(WaitFor([&] { return run.Size() == std::pair{kScreenWidth, kScreenHeight}; }));
    EXPECT_EQ(run.WaitForCapture([](const Picture& got) {
      if (got.width != kScreenWidth || got.height != kScreenHeight) return std::string("not the whole screen");
      if (!got.Crop(0, 0, kScreenWidth, 4).Black() || !got.Crop(0, 715, kScreenWidth, 5).Black())
        return std::string("bars not black");
      return got.Crop(0, 4, kScreenWidth, 711).Black() ? std::string("no picture") : std::string();
    }), "");
    run.Keys(toggle);
    EXPECT_TRUE(WaitFor([&] { return run.Size() == std::pair{720, 400}; }));
    EXPECT_EQ(run.WaitForPicture(menu), "");
  }
  run.Close();
  EXPECT_EQ(run.Wait(), 255) << run.Errors();
}

TEST(WindowXvfb, ACoderFormTypedInTheWindowSavesWhatAHeadlessRunSaves) {
  const harness::CoderApplication app = harness::HeadlessCoderApplication();
  const std::string& script = app.script;
  const std::vector<std::string>& answers = app.answers;
  const std::string& expected = app.expected;

  XServer x(kScreenWidth, kScreenHeight);
  ASSERT_TRUE(x.Up());
  x.Run(std::string(VORNA_X_HELPER) + " bind aring EuroSign");
  WindowRun run(x, {"--square"});
  ASSERT_TRUE(run.Ready());
  run.Keys("Down Return");
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // A euro sign has no code page 437 code: it is dropped, as the
    // terminal drops it.
    run.Type(i == 4 ? "Vor\u20acna" : answers[i]);
    run.Keys("Return");
  }
  run.Keys("Escape");
  ASSERT_TRUE(run.WaitForTitle(window::EndedTitle("VORNA.APP saved in " + run.Where().string()))) << run.Title();
  // The picture above the line that says where the form went.
  const Picture closing = HeadlessScreenshot(script);
  EXPECT_EQ(run.WaitForPicture(closing.Crop(0, 0, 720, 384)), "");
  // Closed after the end, the window gives the program's status.
  run.Close();
  EXPECT_EQ(run.Wait(), 0) << run.Errors();
  EXPECT_EQ(run.SavedFile(), expected);
}

// Line 25 of a screen that holds `codes` there (code page 437) in light
// grey on black, as the VGA draws it: 720 x 16 dots.
Picture LineOfText(const std::string& codes) {
  pc::Screen screen;
  screen.cursorVisible = false;
  const std::array<pc::DacEntry, 256> dac = pc::StandardDac();
  for (std::size_t n = 0; n < screen.colours.size(); ++n) screen.colours[n] = pc::RgbOf(dac[pc::kAttributePalette[n]]);
  for (std::size_t i = 0; i < screen.text.size(); i += 2) screen.text[i] = ' ', screen.text[i + 1] = 0x07;
  for (std::size_t i = 0; i < codes.size(); ++i)
    screen.text[static_cast<std::size_t>(pc::CellOffset(static_cast<int>(i) + 1, pc::kLines))] =
        static_cast<std::uint8_t>(codes[i]);
  vga::Image image;
  vga::Rasterize(screen, image);
  Picture line{vga::kWidth, vga::kCellHeight, {}};
  for (int y = vga::kHeight - vga::kCellHeight; y < vga::kHeight; ++y)
    for (int x = 0; x < vga::kWidth; ++x) line.rgb.append(reinterpret_cast<const char*>(image.Pixel(x, y)), 3);
  return line;
}

TEST(WindowXvfb, AfterASaveLine25AndTheTitleSayWhereTheFormWent) {
  // A folder with a letter that code page 437 has (\u00f6, 94h) and two it lacks.
  const std::string folder = "forms \u00f6 \u65e5\u672c";
  XServer x(kScreenWidth, kScreenHeight);
  ASSERT_TRUE(x.Up());
  WindowRun run(x, {"--square"}, false, {{}, folder, {}});
  const std::string where = run.Where().string();
  const std::string shown = "VORNA.APP saved in " + where.substr(0, where.size() - folder.size()) + "forms \x94 ??";
  ASSERT_LE(shown.size(), 80u);
  ASSERT_TRUE(run.Ready());
  run.Keys("Return");
  for (const char* answer : {"Zed", "20", "Town", "z@x", "no", "old", "long", "gimp"}) {
    run.Type(answer);
    run.Keys("Return");
  }
  run.Keys("Escape");
  ASSERT_TRUE(run.WaitForTitle(window::EndedTitle("VORNA.APP saved in " + where))) << run.Title();
  // The program's own picture above it, as a headless run draws it (its
  // screenshots know nothing of the line).
  const Picture above =
      HeadlessScreenshot("<Enter>Zed<Enter>20<Enter>Town<Enter>z@x<Enter>no<Enter>old<Enter>long<Enter>gimp<Enter><Esc>")
          .Crop(0, 0, vga::kWidth, vga::kHeight - vga::kCellHeight);
  const Picture line = LineOfText(shown);
  EXPECT_EQ(run.WaitForCapture([&](const Picture& got) {
    if (got.width != vga::kWidth || got.height != vga::kHeight) return Difference(got, Picture{720, 400, {}});
    const std::string wrongLine = Difference(got.Crop(0, vga::kHeight - vga::kCellHeight, vga::kWidth, 16), line);
    if (!wrongLine.empty()) return "line 25: " + wrongLine;
    return Difference(got.Crop(0, 0, vga::kWidth, vga::kHeight - vga::kCellHeight), above);
  }), "");
  run.Keys("space");
  EXPECT_EQ(run.Wait(), 0) << run.Errors();
  EXPECT_TRUE(run.Saved());
}

struct LossCase {
  const char* name;
  const char* keys;
  bool ended;  // the keys end the program
  int status;
  const char* errors;
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class WindowDisplayLoss : public testing::TestWithParam<LossCase> {};

TEST_P(WindowDisplayLoss, TheXServerGoingAwayKeepsTheProgramsStatus) {
  const LossCase& c = GetParam();
  XServer x(kScreenWidth, kScreenHeight);
  ASSERT_TRUE(x.Up());
  WindowRun run(x, {"--square"});
  ASSERT_TRUE(run.Ready());
  run.Keys(c.keys);
  if (c.ended)
    ASSERT_TRUE(run.WaitForTitle(window::kEndedTitle)) << run.Title();
  else
    ASSERT_EQ(run.WaitForPicture(HeadlessScreenshot("<Down>")), "");
  x.Kill();
  EXPECT_EQ(run.Wait(), c.status) << run.Errors();
  EXPECT_EQ(run.Errors(), c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    , WindowDisplayLoss,
    testing::Values(LossCase{"AfterANormalEnd", "Escape", true, 0, ""},
                    LossCase{"AfterCtrlBreak", "ctrl+c", true, 255, ""},
                    // As a terminal that goes away: nothing saved.
                    LossCase{"WhileTheProgramRuns", "Down", false, 255, "vorna-apply: the display went away\n"}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

TEST(WindowXvfb, ALargeWindowGivesItsMemoryBackWhenItIsMadeSmallAgain) {
  XServer x(1280, 1024);
  ASSERT_TRUE(x.Up());
  WindowRun run(x);
  ASSERT_TRUE(run.Ready());
  run.Keys("Down");
  const Picture menu = HeadlessScreenshot("<Down>", "-filter point -resize 1440x800! -filter triangle -resize 960x720!");
  auto near = [&](const Picture& got) {
    const double d = MeanDifference(got, menu);
    return d < 2 ? std::string() : "mean difference " + std::to_string(d);
  };
  ASSERT_EQ(run.WaitForCapture(near), "");
  const long before = run.Resident();
  ASSERT_GT(before, 0);
  // 6400 x 4800 is 117 MiB of pixels for the window alone.
  constexpr long kMiB = 1 << 20;
  run.Resize(6400, 4800);
  long large = 0;
  EXPECT_TRUE(WaitFor([&] { return (large = run.Resident()) > before + 80 * kMiB; }, 60))
      << (large - before) / kMiB << " MiB more";
  run.Resize(960, 720);
  long after = 0;
  EXPECT_TRUE(WaitFor([&] { return (after = run.Resident()) < before + 16 * kMiB; }, 60))
      << "still " << (after - before) / kMiB << " MiB more than before";
  EXPECT_EQ(run.WaitForCapture(near), "");
  run.Close();
  EXPECT_EQ(run.Wait(), 255) << run.Errors();
}

TEST(WindowXvfb, KeysTypedWhileTheProgramWasBusyPaintOnceNotOnceAKey) {
  XServer x(kScreenWidth, kScreenHeight);
  ASSERT_TRUE(x.Up());
  WindowRun run(x, {"--square"});
  ASSERT_TRUE(run.Ready());
  // In the menu nothing blinks: whatever is drawn comes of the keys.
  ASSERT_EQ(run.WaitForPicture(HeadlessScreenshot("")), "");
  run.Stop();
  std::string keys;
  for (int i = 0; i < 20; ++i) keys += " Down Up";
  x.Run("xdotool key --delay 1" + keys);
  // Counts what the window draws from the moment it goes on.
  TempDir scratch;
  const fs::path count = scratch.path() / "count";
  std::FILE* counter = popen(("DISPLAY=" + x.display() + " " + VORNA_X_HELPER + " damage " + run.Id() + " 2 >" +
                              Quote(count.string()))
                                 .c_str(),
                             "w");
  ASSERT_NE(counter, nullptr);
  EXPECT_TRUE(WaitFor([&] { return harness::ReadFile(count) == "ready\n"; }));
  run.Continue();
  pclose(counter);
  // Once a key, each would move the bar: two rectangles a key.
  const std::string reports = harness::ReadFile(count);
  ASSERT_TRUE(reports.starts_with("ready\n")) << reports;
  EXPECT_LE(std::atoi(reports.c_str() + 6), 4) << reports;
  run.Close();
  EXPECT_EQ(run.Wait(), 255) << run.Errors();
}

struct CloseCase {
  const char* name;
  const char* keys;  // before the close
  const char* text;  // typed after them
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class WindowClose : public testing::TestWithParam<CloseCase> {};

TEST_P(WindowClose, ClosingTheWindowWhileTheProgramRunsEndsItWith255AndSavesNothing) {
  XServer x(kScreenWidth, kScreenHeight);
  ASSERT_TRUE(x.Up());
  WindowRun run(x, {"--square"});
  ASSERT_TRUE(run.Ready());
  run.Keys(GetParam().keys);
  std::string script = "<Down>";
  if (*GetParam().text) {
    run.Type(GetParam().text);
    script = std::string("<Down><Enter>") + GetParam().text;
  }
  // The close comes once the window shows what the keys led to.
  ASSERT_EQ(run.WaitForPicture(HeadlessScreenshot(script)), "");
  run.Close();
  EXPECT_EQ(run.Wait(), 255) << run.Errors();
  EXPECT_FALSE(run.Saved());
  EXPECT_EQ(run.Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(, WindowClose,
                         testing::Values(CloseCase{"InTheMenu", "Down", ""},
                                         CloseCase{"InAForm", "Down Return", "Zed"}),
                         [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// Runs the program with `arguments` in an environment changed by `env` (for
// env(1)); its status and what it wrote to standard error.
std::pair<int, std::string> RunWithout(const std::string& env, const std::string& arguments = "--window") {
  TempDir dir;
  std::string out = Shell("cd " + Quote(dir.path().string()) + " && env " + env + " " + kNoLeakCheck + " " +
                          VORNA_APPLY_BINARY + " " + arguments + " 2>&1 >/dev/null </dev/null; echo \"status $?\"");
  std::size_t at = out.rfind("status ");
  return {std::atoi(out.c_str() + at + 7), out.substr(0, at)};
}

// While a save waits for a file system that keeps saying "try again" (every
// sync answers EAGAIN, made with strace), the window still takes its keys and
// its close: Ctrl+C, or closing it, abandons the save at once (the old
// VORNA.APP stays, nothing is left beside it) and ends the run with 255; a
// save left to give up by itself would end with 152, drive not ready. So
// does the display going away then, which ends the process from Xlib's
// handler.
struct StalledCase {
  const char* name;
  enum { kCtrlC, kClose, kDisplayLost } way;
  const char* errors;
};
void PrintTo(const StalledCase& c, std::ostream* os) { *os << c.name; }

class WindowStalledSave : public testing::TestWithParam<StalledCase> {};

TEST_P(WindowStalledSave, CtrlCClosingAndALostDisplayAbandonTheSaveAndEndTheRun) {
  XServer x(kScreenWidth, kScreenHeight);
  ASSERT_TRUE(x.Up());
  Setting stalled;
  stalled.wrapper = {"strace", "-o", "trace", "-e", "trace=fsync", "-e", "inject=fsync:error=EAGAIN"};
  WindowRun run(x, {"--square"}, false, stalled);
  { std::ofstream(run.Where() / "VORNA.APP") << "an earlier application"; }
  ASSERT_TRUE(run.Ready());
  run.Keys("Return");
  for (const char* answer : {"Zed", "20", "Town", "z@x", "no", "old", "long", "gimp"}) {
    run.Type(answer);
    run.Keys("Return");
  }
  // The sync has said "try again" at least once.
  ASSERT_TRUE(WaitFor([&] { return harness::ReadFile(run.Where() / "trace").find("fsync(") != std::string::npos; }))
      << run.Errors();
  switch (GetParam().way) {
    case StalledCase::kClose:
      run.Close();
      break;
    case StalledCase::kCtrlC:
      run.Keys("ctrl+c");
      ASSERT_TRUE(run.WaitForTitle(window::kEndedTitle)) << run.Title();
      run.Keys("Return");
      break;
    case StalledCase::kDisplayLost:
      x.Kill();
      break;
  }
  EXPECT_EQ(run.Wait(), 255) << run.Errors();
  EXPECT_EQ(run.Errors(), GetParam().errors);
  EXPECT_EQ(run.SavedFile(), "an earlier application");
  for (const auto& entry : fs::directory_iterator(run.Where()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".VORNA.APP.")) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(, WindowStalledSave,
                         testing::Values(StalledCase{"CtrlC", StalledCase::kCtrlC, ""},
                                         StalledCase{"Close", StalledCase::kClose, ""},
                                         StalledCase{"DisplayLost", StalledCase::kDisplayLost,
                                                     "vorna-apply: the display went away\n"}),
                         [](const testing::TestParamInfo<StalledCase>& info) { return std::string(info.param.name); });

TEST(WindowNoDisplay, WithoutADisplayOneLineSaysWhyAndTheStatusIs1) {
  for (const char* env : {"-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER", "-u SDL_VIDEODRIVER DISPLAY=:9876"}) {
    SCOPED_TRACE(env);
    auto [status, errors] = RunWithout(env);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(errors.starts_with("vorna-apply: cannot open a window: ")) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
  EXPECT_NE(RunWithout("-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER").second.find("DISPLAY is not set"),
            std::string::npos);
  EXPECT_NE(RunWithout("-u SDL_VIDEODRIVER DISPLAY=:9876").second.find(":9876"), std::string::npos);
  // A display name with a control character in it is quoted, not sent raw.
  std::string quoted = RunWithout("-u SDL_VIDEODRIVER DISPLAY=$(printf ':9\\033[2J')").second;
  EXPECT_EQ(quoted.find('\033'), std::string::npos) << quoted;
  EXPECT_NE(quoted.find(":9\\x1B[2J"), std::string::npos) << quoted;
}

TEST(WindowNoDisplay, SquareGoesWithTheWindowAndTheWindowNotWithHeadless) {
  for (const char* arguments : {"--square", "--window --headless", "--headless --square"}) {
    SCOPED_TRACE(arguments);
    auto [status, errors] = RunWithout("-u DISPLAY", arguments);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
}

}  // namespace
