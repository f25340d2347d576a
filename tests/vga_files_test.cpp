// Screenshots and recordings of whole headless runs of the built program,
// read back with libpng and giflib and checked against the frame file.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "pc/screen.h"
#include "vga/files/picture_files.h"
#include "vga/scanout.h"

namespace {

constexpr pc::Nanos kFrame = pc::kFrameNanos;

// The opening and the menu, and a form with its cursor, as key scripts.
constexpr const char* kMenu = "<@4000>";
constexpr const char* kOpening = "<@2600><Down><@3200><Up><@3400>";
// After the form is in, an arrow key (which fields ignore) at a chosen
// moment: the run ends at that time, in the form.
std::string FormUntil(int millis) { return "<@2600><Down><Enter><@" + std::to_string(millis) + "><Up>"; }

struct Picture {
  int width = 0, height = 0;
  std::vector<pc::Rgb> pixels;
  pc::Rgb At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
  bool operator==(const Picture&) const = default;
};

Picture ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << "cannot read " << path << ": " << image.message;
    return p;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
    ADD_FAILURE() << "cannot decode " << path << ": " << image.message;
    return p;
  }
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) p.pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
  return p;
}

// An animated GIF played frame by frame with giflib, as a browser shows it:
// the whole picture after each frame, and how long that stays. Disposal
// is honoured; what no frame has drawn yet is {1, 2, 3}.
class GifPlayer {
 public:
  explicit GifPlayer(const std::string& path) {
    int error = 0;
    gif_ = DGifOpenFileName(path.c_str(), &error);
    if (!gif_) {
      ADD_FAILURE() << "cannot open " << path << ": " << GifErrorString(error);
      return;
    }
    if (DGifSlurp(gif_) != GIF_OK) {
      ADD_FAILURE() << "cannot decode " << path << ": " << GifErrorString(gif_->Error);
      return;
    }
    canvas_.width = gif_->SWidth;
    canvas_.height = gif_->SHeight;
    canvas_.pixels.assign(static_cast<std::size_t>(canvas_.width * canvas_.height), kNothing);
    for (int i = 0; i < gif_->ImageCount; ++i) {
      const SavedImage& frame = gif_->SavedImages[i];
      for (int e = 0; e < frame.ExtensionBlockCount; ++e) {
        const ExtensionBlock& block = frame.ExtensionBlocks[e];
        if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
            std::string(reinterpret_cast<const char*>(block.Bytes), 11) == "NETSCAPE2.0")
          loops_ = true;
      }
    }
  }
  ~GifPlayer() {
    int error = 0;
    if (gif_) DGifCloseFile(gif_, &error);
  }
  GifPlayer(const GifPlayer&) = delete;
  GifPlayer& operator=(const GifPlayer&) = delete;

  // Draws the next frame; false after the last.
  bool Next() {
    if (!gif_ || next_ >= gif_->ImageCount) return false;
    // What the frame before asked to happen to its part once shown.
    if (next_ > 0) {
      const GifImageDesc& d = gif_->SavedImages[next_ - 1].ImageDesc;
      if (disposal_ == DISPOSE_BACKGROUND || disposal_ == DISPOSE_PREVIOUS)
        for (int y = d.Top; y < d.Top + d.Height; ++y)
          for (int x = d.Left; x < d.Left + d.Width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y * canvas_.width + x);
            canvas_.pixels[at] = disposal_ == DISPOSE_BACKGROUND ? kNothing : before_.pixels[at];
          }
    }
    const SavedImage& frame = gif_->SavedImages[next_];
    GraphicsControlBlock control{};
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif_, next_, &control);
    disposal_ = control.DisposalMode;
    if (disposal_ == DISPOSE_PREVIOUS) before_ = canvas_;
    delay_ = control.DelayTime;
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif_->SColorMap;
    EXPECT_NE(map, nullptr);
    const GifImageDesc& d = frame.ImageDesc;
    EXPECT_LE(d.Left + d.Width, canvas_.width);
    EXPECT_LE(d.Top + d.Height, canvas_.height);
    for (int y = 0; map && y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        const int index = frame.RasterBits[y * d.Width + x];
        if (index == control.TransparentColor) continue;
        EXPECT_LT(index, map->ColorCount) << "frame " << next_;
        const GifColorType c = map->Colors[index];
        canvas_.pixels[static_cast<std::size_t>((d.Top + y) * canvas_.width + d.Left + x)] = {c.Red, c.Green, c.Blue};
      }
    ++next_;
    return true;
  }
  const Picture& picture() const { return canvas_; }
  int delay() const { return delay_; }  // hundredths of a second
  bool loops() const { return loops_; }
  int frames() const { return gif_ ? gif_->ImageCount : 0; }

  static constexpr pc::Rgb kNothing{1, 2, 3};

 private:
  GifFileType* gif_ = nullptr;
  Picture canvas_, before_;
  int next_ = 0, delay_ = 0, disposal_ = DISPOSAL_UNSPECIFIED;
  bool loops_ = false;
};

// A whole (short) animation in memory.
struct Animation {
  std::vector<Picture> frames;
  std::vector<int> delays;  // hundredths of a second
  bool loops = false;
};

Animation ReadGif(const std::string& path) {
  Animation a;
  GifPlayer player(path);
  a.loops = player.loops();
  while (player.Next()) {
    a.frames.push_back(player.picture());
    a.delays.push_back(player.delay());
  }
  return a;
}

// One frame record of the frame file.
struct Record {
  pc::Nanos at = 0;
  int cursorColumn = 0, cursorLine = 0;
  unsigned start = 0, end = 0;
  pc::DacEntry dac0;
  std::vector<std::uint8_t> text;
  std::uint8_t Code(int column, int line) const { return text[static_cast<std::size_t>(pc::CellOffset(column, line))]; }
  std::uint8_t Attribute(int column, int line) const {
    return text[static_cast<std::size_t>(pc::CellOffset(column, line)) + 1];
  }
};

std::vector<Record> ReadFrames(const std::string& path) {
  std::vector<Record> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    Record r;
    unsigned long long number, micros;
    int red, green, blue;
    if (std::sscanf(line.c_str(), "frame %llu t=%llu cursor=%d,%d shape=%X,%X dac0=%d,%d,%d", &number, &micros,
                    &r.cursorColumn, &r.cursorLine, &r.start, &r.end, &red, &green, &blue) != 9) {
      ADD_FAILURE() << "not a frame header: " << line;
      break;
    }
    r.at = micros * 1000;
    r.dac0 = {static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green), static_cast<std::uint8_t>(blue)};
    for (int l = 0; l < pc::kLines && std::getline(in, line); ++l)
      for (std::size_t i = 0; i + 1 < line.size(); i += 2)
        r.text.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(r.text.size(), static_cast<std::size_t>(pc::kTextBytes));
    records.push_back(std::move(r));
  }
  return records;
}

// The sixteen colours a frame record shows: the standard ones, with colour
// 0 as the DAC had it (the only entry the program fades).
std::array<pc::Rgb, 16> ColoursOf(const Record& r) {
  std::array<pc::Rgb, 16> colours;
  const auto dac = pc::StandardDac();
  for (std::size_t i = 0; i < 16; ++i) colours[i] = pc::RgbOf(dac[pc::kAttributePalette[i]]);
  colours[0] = pc::RgbOf(r.dac0);
  return colours;
}

struct Outcome {
  int status = -1;
  std::string err;
};

Outcome RunBinary(const std::string& keys, const std::string& args) {
  { std::ofstream("keys.txt") << keys; }
  std::string command = std::string(VORNA_APPLY_BINARY) + " --headless --keys keys.txt " + args + " 2>stderr";
  int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, harness::ReadFile("stderr")};
}

// Cell (column, line) of a picture as art: '#' foreground, '.' background,
// '?' neither.
std::vector<std::string> CellArt(const Picture& p, int column, int line, pc::Rgb fg, pc::Rgb bg) {
  std::vector<std::string> art;
  for (int row = 0; row < 16; ++row) {
    std::string dots;
    for (int dot = 0; dot < 9; ++dot) {
      const pc::Rgb c = p.At((column - 1) * 9 + dot, (line - 1) * 16 + row);
      dots += c == fg ? '#' : c == bg ? '.' : '?';
    }
    art.push_back(dots);
  }
  return art;
}

// The PNG writer on its own: every dot of a picture that uses far more than
// a screen's sixteen colours comes back exactly, from an 8-bit RGB file.
TEST(Screenshot, APngHoldsEveryDotExactly) {
  vga::Image image;
  for (int y = 0; y < vga::kHeight; ++y)
    for (int x = 0; x < vga::kWidth; ++x) {
      std::uint8_t* dot = image.Pixel(x, y);
      dot[0] = static_cast<std::uint8_t>(x);
      dot[1] = static_cast<std::uint8_t>(y);
      dot[2] = static_cast<std::uint8_t>(x * 7 + y * 13);
      dot[3] = 255;
    }
  const std::vector<std::uint8_t> file = vga::PngOf(image);
  ASSERT_GT(file.size(), 33u);
  png_image read{};
  read.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&read, file.data(), file.size())) << read.message;
  EXPECT_EQ(read.width, static_cast<png_uint_32>(vga::kWidth));
  EXPECT_EQ(read.height, static_cast<png_uint_32>(vga::kHeight));
  EXPECT_EQ(read.format, static_cast<png_uint_32>(PNG_FORMAT_RGB)) << "an 8-bit RGB file, without alpha";
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(read));
  ASSERT_TRUE(png_image_finish_read(&read, nullptr, rgb.data(), 0, nullptr)) << read.message;
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < rgb.size(); ++i) wrong += rgb[i] != image.rgba[i / 3 * 4 + i % 3];
  EXPECT_EQ(wrong, 0u);
}

TEST(Screenshot, EveryCellShowsItsCharacterInItsTwoColours) {
  harness::ScratchDirectory dir;
  Outcome o = RunBinary(kMenu, "--frames frames.txt --screenshot menu.png");
  EXPECT_EQ(o.status, 255) << o.err;  // the script runs out in the menu
  const Picture shot = ReadPng("menu.png");
  ASSERT_EQ(shot.width, 720);
  ASSERT_EQ(shot.height, 400);
  const std::vector<Record> records = ReadFrames("frames.txt");
  ASSERT_FALSE(records.empty());
  const Record& last = records.back();
  const auto colours = ColoursOf(last);
  ASSERT_EQ(last.start & 0x20, 0x20u) << "the menu hides the cursor";

  // The known shapes, where the menu has them: blocks, a shade, a line, a letter.
  std::map<std::uint8_t, std::vector<std::string>> known = {
      {0xDB, std::vector<std::string>(16, "#########")},
      {0xDF, {"#########", "#########", "#########", "#########", "#########", "#########", "#########", ".........",
              ".........", ".........", ".........", ".........", ".........", ".........", ".........", "........."}},
      {0xDC, {".........", ".........", ".........", ".........", ".........", ".........", ".........", "#########",
              "#########", "#########", "#########", "#########", "#########", "#########", "#########", "#########"}},
      {0xB0, {"...#...#.", ".#...#...", "...#...#.", ".#...#...", "...#...#.", ".#...#...", "...#...#.", ".#...#...",
              "...#...#.", ".#...#...", "...#...#.", ".#...#...", "...#...#.", ".#...#...", "...#...#.", ".#...#..."}},
      {0xC4, {".........", ".........", ".........", ".........", ".........", ".........", ".........", "#########",
              ".........", ".........", ".........", ".........", ".........", ".........", ".........", "........."}},
      {'A', {".........", ".........", "...#.....", "..###....", ".##.##...", "##...##..", "##...##..", "#######..",
             "##...##..", "##...##..", "##...##..", "##...##..", ".........", ".........", ".........", "........."}},
  };
  std::map<std::uint8_t, std::vector<std::string>> seen;
  std::map<std::uint8_t, int> checked;
  for (int line = 1; line <= 25; ++line)
    for (int column = 1; column <= 80; ++column) {
      const std::uint8_t code = last.Code(column, line), attribute = last.Attribute(column, line);
      ASSERT_EQ(attribute & 0x80, 0) << "no blinking in the menu";
      const pc::Rgb fg = colours[attribute & 15], bg = colours[attribute >> 4];
      const auto art = CellArt(shot, column, line, fg, bg);
      for (const std::string& row : art) ASSERT_EQ(row.find('?'), std::string::npos) << column << "," << line;
      if (fg == bg) continue;
      // The ninth dot: the eighth again for C0h-DFh, background otherwise.
      for (const std::string& row : art)
        EXPECT_EQ(row[8], code >= 0xC0 && code <= 0xDF ? row[7] : '.') << "code " << int(code);
      auto [it, first] = seen.emplace(code, art);
      if (!first) {
        EXPECT_EQ(art, it->second) << "code " << int(code) << " at " << column << "," << line;
      }
      if (known.count(code)) {
        EXPECT_EQ(art, known[code]) << "code " << int(code);
        ++checked[code];
      }
    }
  for (const auto& [code, art] : known) EXPECT_GT(checked[code], 0) << "the menu has no code " << int(code);
}

TEST(Screenshot, TheCursorInBothPhases) {
  // The form's cursor (scan lines 5-6) at two moments: frame 804 of the
  // clock (4 into a cycle of 16: shown) and 812 (12: hidden).
  struct Case {
    int millis;
    bool shown;
  } cases[] = {{11472, true}, {11586, false}};
  for (const Case& c : cases) {
    harness::ScratchDirectory dir;
    Outcome o = RunBinary(FormUntil(c.millis), "--frames frames.txt --screenshot form.png");
    EXPECT_EQ(o.status, 255) << o.err;
    const Picture shot = ReadPng("form.png");
    ASSERT_EQ(shot.width, 720);
    const Record last = ReadFrames("frames.txt").back();
    ASSERT_EQ(last.start, 0x05u);
    ASSERT_EQ(last.end, 0x06u);
    ASSERT_EQ((last.at / kFrame) % 16 < 8, c.shown) << "the run ended at another moment: " << last.at;
    const std::uint8_t attribute = last.Attribute(last.cursorColumn, last.cursorLine);
    const auto colours = ColoursOf(last);
    const pc::Rgb fg = colours[attribute & 15], bg = colours[attribute >> 4];
    const std::uint8_t code = last.Code(last.cursorColumn, last.cursorLine);
    ASSERT_TRUE(code == 0x00 || code == 0x20) << "the cursor sits on a blank";
    const auto art = CellArt(shot, last.cursorColumn, last.cursorLine, fg, bg);
    for (int row = 0; row < 16; ++row)
      EXPECT_EQ(art[static_cast<std::size_t>(row)], c.shown && (row == 5 || row == 6) ? "#########" : ".........")
          << c.millis << " row " << row;
  }
}

TEST(Recording, EveryFrameInTurnOnTheRunsClockEndingOnTheScreenshot) {
  harness::ScratchDirectory dir;
  Outcome o = RunBinary(kOpening, "--frames frames.txt --screenshot last.png --record run.gif");
  EXPECT_EQ(o.status, 255) << o.err;
  const Animation gif = ReadGif("run.gif");
  const std::vector<Record> records = ReadFrames("frames.txt");
  ASSERT_GT(gif.frames.size(), 10u);
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(gif.loops);

  // The last frame is the screenshot, held two seconds after the run ends.
  EXPECT_TRUE(gif.frames.back() == ReadPng("last.png"));
  EXPECT_GE(gif.delays.back(), 200);
  // Equal frames are merged, and the whole plays as long as the run took.
  long total = 0;
  for (std::size_t i = 0; i < gif.frames.size(); ++i) {
    if (i > 0) {
      EXPECT_FALSE(gif.frames[i] == gif.frames[i - 1]) << "frames " << i - 1 << " and " << i << " are equal";
    }
    EXPECT_GE(gif.delays[i], 2) << "frame " << i << ": players stretch shorter delays";
    total += gif.delays[i];
  }
  const double runMillis = static_cast<double>(records.back().at - records.front().at) / 1e6;
  EXPECT_NEAR(static_cast<double>(total - 200) * 10, runMillis, 20.0);

  // Each GIF frame is a frame the run showed, in the run's order, starting
  // (to rounding and the frames too short to keep) when the run showed it.
  auto rgba = [](const Picture& p) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(p.pixels.size() * 4);
    for (const pc::Rgb& c : p.pixels) bytes.insert(bytes.end(), {c.red, c.green, c.blue, 255});
    return bytes;
  };
  std::size_t next = 0;
  long startCentis = 0;
  int fades = 0;
  for (std::size_t i = 0; i < gif.frames.size(); ++i) {
    const std::vector<std::uint8_t> shown = rgba(gif.frames[i]);
    bool found = false;
    for (; next < records.size() && !found; ++next) {
      pc::Screen screen;
      std::copy(records[next].text.begin(), records[next].text.end(), screen.text.begin());
      screen.colours = ColoursOf(records[next]);
      screen.cursorColumn = records[next].cursorColumn;
      screen.cursorLine = records[next].cursorLine;
      screen.cursorStart = static_cast<std::uint8_t>(records[next].start);
      screen.cursorEnd = static_cast<std::uint8_t>(records[next].end);
      screen.cursorVisible = (records[next].start & 0x20) == 0;
      screen.at = records[next].at;
      vga::Image image;
      vga::Rasterize(screen, image);
      if (image.rgba != shown) continue;
      found = true;
      const double shownAt = static_cast<double>(records[next].at - records.front().at) / 1e6;
      EXPECT_LE(static_cast<double>(startCentis) * 10, shownAt + 5.0) << "frame " << i;
      EXPECT_GE(static_cast<double>(startCentis) * 10, shownAt - 25.0) << "frame " << i;
      // Mid-fade: colour 0 is neither black nor white, and the picture's
      // top left background shows it exactly.
      const pc::DacEntry d = records[next].dac0;
      if (d.red > 0 && d.red < 63 && records[next].Attribute(1, 1) >> 4 == 0) {
        EXPECT_EQ(gif.frames[i].At(0, 0), pc::RgbOf(d));
        ++fades;
      }
    }
    ASSERT_TRUE(found) << "GIF frame " << i << " is no frame of the run in turn";
    startCentis += gif.delays[i];
  }
  EXPECT_GT(fades, 5) << "the opening's fade is in the recording";
}

// A recording of made-up pictures, shown at the given times (ms), read back.
struct Shown {
  int picture;  // pictures differ by one pixel's colour
  double millis;
};
Animation Record(const std::vector<Shown>& shown, double endMillis) {
  std::string bytes;
  {
    vga::GifRecording gif([&](const std::uint8_t* b, std::size_t n) { bytes.append(reinterpret_cast<const char*>(b), n); });
    for (const Shown& s : shown) {
      vga::Image image;
      for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
      image.Pixel(100, 200)[0] = static_cast<std::uint8_t>(s.picture * 40);
      gif.Show(image, static_cast<pc::Nanos>(s.millis * 1e6));
    }
    EXPECT_TRUE(gif.Finish(static_cast<pc::Nanos>(endMillis * 1e6)));
  }
  { std::ofstream("made.gif", std::ios::binary) << bytes; }
  return ReadGif("made.gif");
}

TEST(Recording, HoldsShortAndLongPicturesOnTheClock) {
  harness::ScratchDirectory dir;
  struct Case {
    const char* what;
    std::vector<Shown> shown;
    double end;
    std::vector<int> pictures;  // red of the changing pixel / 40, frame by frame
    std::vector<int> delays;
  } cases[] = {
      {"equal pictures in a row are one frame", {{0, 0}, {0, 100}, {1, 300}, {1, 350}}, 500, {0, 1}, {30, 20 + 200}},
      {"a picture under two hundredths gives its time to the next", {{0, 0}, {1, 1000}, {2, 1012}}, 1500, {0, 2},
       {100, 50 + 200}},
      {"and when the next is the one before, that one just goes on", {{0, 0}, {1, 1000}, {0, 1005}}, 2000, {0},
       {400}},
      {"a hold past 655.35 s goes on in more frames",
       {{0, 0}, {1, 700'000}},
       701'000,
       {0, 0, 1},
       {65535, 70000 - 65535, 100 + 200}},
  };
  for (const Case& c : cases) {
    const Animation a = Record(c.shown, c.end);
    std::vector<int> pictures;
    for (const Picture& p : a.frames) pictures.push_back(p.At(100, 200).red / 40);
    EXPECT_EQ(pictures, c.pictures) << c.what;
    EXPECT_EQ(a.delays, c.delays) << c.what;
  }
}

TEST(Recording, SeventyFramesASecondAddUpToTheRunsTime) {
  // A fade's pace: a new picture every 14.268 ms, each shorter than a GIF
  // can hold for its own; what is kept still ends when the run does.
  harness::ScratchDirectory dir;
  std::vector<Shown> shown;
  for (int i = 0; i < 150; ++i) shown.push_back({i % 6, i * 14.268});
  const double end = 149 * 14.268;
  const Animation a = Record(shown, end);
  long total = 0;
  for (int d : a.delays) {
    EXPECT_GE(d, 2);
    total += d;
  }
  EXPECT_NEAR(static_cast<double>(total - 200) * 10, end, 5.0);
  EXPECT_GT(a.frames.size(), 60u);
  EXPECT_EQ(a.frames.back().At(100, 200).red / 40, 149 % 6) << "the last picture is the last shown";
}

// The blocks of a GIF file as they were written: what the encoder chose.
struct GifLayout {
  int globalEntries = 0;  // 0: no global colour table
  struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    int localEntries = 0;  // 0: the frame uses the global table
    int codeSize = 0;
    bool transparent = false;
    std::size_t dataBytes = 0;
  };
  std::vector<Frame> frames;
};

GifLayout LayoutOf(const std::string& bytes) {
  GifLayout layout;
  auto byte = [&](std::size_t at) -> int { return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0; };
  auto word = [&](std::size_t at) { return byte(at) | byte(at + 1) << 8; };
  std::size_t at = 6;
  const int flags = byte(at + 4);
  at += 7;
  if (flags & 0x80) {
    layout.globalEntries = 2 << (flags & 7);
    at += 3 * static_cast<std::size_t>(layout.globalEntries);
  }
  auto subBlocks = [&]() {
    std::size_t total = 0;
    for (; at < bytes.size() && byte(at) != 0; at += static_cast<std::size_t>(byte(at)) + 1) total += static_cast<std::size_t>(byte(at));
    ++at;
    return total;
  };
  bool transparent = false;
  while (at < bytes.size()) {
    const int kind = byte(at++);
    if (kind == 0x21) {
      if (byte(at++) == 0xF9) transparent = byte(at + 1) & 1;
      subBlocks();
    } else if (kind == 0x2C) {
      GifLayout::Frame f{word(at), word(at + 2), word(at + 4), word(at + 6)};
      const int packed = byte(at + 8);
      at += 9;
      if (packed & 0x80) {
        f.localEntries = 2 << (packed & 7);
        at += 3 * static_cast<std::size_t>(f.localEntries);
      }
      f.codeSize = byte(at++);
      f.dataBytes = subBlocks();
      f.transparent = transparent;
      transparent = false;
      layout.frames.push_back(f);
    } else {
      break;  // the trailer
    }
  }
  return layout;
}

// A picture painted pixel by pixel with colours 0xRRGGBB.
template <class Paint>
vga::Image Painted(Paint paint) {
  vga::Image image;
  for (int y = 0; y < vga::kHeight; ++y)
    for (int x = 0; x < vga::kWidth; ++x) {
      const std::uint32_t c = paint(x, y);
      std::uint8_t* p = image.Pixel(x, y);
      p[0] = static_cast<std::uint8_t>(c >> 16);
      p[1] = static_cast<std::uint8_t>(c >> 8);
      p[2] = static_cast<std::uint8_t>(c);
      p[3] = 255;
    }
  return image;
}

// Whether `p` is `image`, pixel for pixel.
bool Shows(const Picture& p, const vga::Image& image) {
  if (p.width != vga::kWidth || p.height != vga::kHeight) return false;
  const pc::Rgb* shown = p.pixels.data();
  const std::uint8_t* made = image.rgba.data();
  for (std::size_t i = 0; i < p.pixels.size(); ++i, made += 4)
    if (shown[i].red != made[0] || shown[i].green != made[1] || shown[i].blue != made[2]) return false;
  return true;
}

// Records `pictures` a tenth of a second each into made.gif; its bytes, or
// "" when the recording failed.
std::string RecordPictures(const std::vector<vga::Image>& pictures) {
  std::string bytes;
  vga::GifRecording gif([&](const std::uint8_t* b, std::size_t n) { bytes.append(reinterpret_cast<const char*>(b), n); });
  pc::Nanos at = 0;
  for (const vga::Image& picture : pictures) {
    gif.Show(picture, at);
    at += 100'000'000;
  }
  if (!gif.Finish(at)) return "";
  std::ofstream("made.gif", std::ios::binary) << bytes;
  return bytes;
}

// Whether made.gif shows `pictures`, each exactly, in turn.
void ExpectShows(const std::vector<vga::Image>& pictures, const char* what) {
  GifPlayer player("made.gif");
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    ASSERT_TRUE(player.Next()) << what << ": only " << i << " frames";
    EXPECT_TRUE(Shows(player.picture(), pictures[i])) << what << ": frame " << i;
  }
  EXPECT_FALSE(player.Next()) << what << ": more frames than pictures";
}

std::uint32_t Noise(std::mt19937& random, int colours) {
  return 0x103070u * static_cast<std::uint32_t>(std::uniform_int_distribution<int>(0, colours - 1)(random)) & 0xFFFFFF;
}

TEST(RecordingEncoder, TakesTransparencyOnlyWhereItShortensTheFrame) {
  harness::ScratchDirectory dir;
  std::mt19937 random(7);
  const vga::Image noise = Painted([&](int, int) { return Noise(random, 16); });
  // Two far corners change over a busy picture: the frame is all of it,
  // and what stayed is best left transparent.
  vga::Image corners = noise;
  corners.Pixel(0, 0)[0] ^= 0x80;
  corners.Pixel(vga::kWidth - 1, vga::kHeight - 1)[1] ^= 0x80;
  // A white screen over a black one with white dots: leaving the dots
  // transparent would break up the white, so they are written white.
  const vga::Image black = Painted([](int, int) { return 0u; });
  const vga::Image dots = Painted([](int x, int y) { return (x * 7 + y * 3) % 11 == 0 ? 0xFFFFFFu : 0u; });
  const vga::Image white = Painted([](int, int) { return 0xFFFFFFu; });

  ASSERT_NE(RecordPictures({noise, corners}), "");
  ExpectShows({noise, corners}, "corners");
  const GifLayout busy = LayoutOf(harness::ReadFile("made.gif"));
  ASSERT_EQ(busy.frames.size(), 2u);
  EXPECT_EQ(busy.frames[1].width, vga::kWidth);
  EXPECT_TRUE(busy.frames[1].transparent);
  EXPECT_LT(busy.frames[1].dataBytes, 2000u) << "the first frame takes " << busy.frames[0].dataBytes;

  ASSERT_NE(RecordPictures({black, white}), "");
  const std::size_t plain = LayoutOf(harness::ReadFile("made.gif")).frames[1].dataBytes;
  ASSERT_NE(RecordPictures({dots, white}), "");
  ExpectShows({dots, white}, "dots");
  EXPECT_EQ(LayoutOf(harness::ReadFile("made.gif")).frames[1].dataBytes, plain);
}

TEST(RecordingEncoder, ColourTablesAreNoLargerThanTheFramesNeed) {
  harness::ScratchDirectory dir;
  // One frame of five colours: eight entries, codes from three bits.
  const vga::Image five = Painted([](int x, int) { return 0x111111u * static_cast<std::uint32_t>(x % 5); });
  ASSERT_NE(RecordPictures({five}), "");
  ExpectShows({five}, "five colours");
  GifLayout layout = LayoutOf(harness::ReadFile("made.gif"));
  ASSERT_EQ(layout.frames.size(), 1u);
  EXPECT_EQ(layout.frames[0].localEntries + layout.globalEntries, 8);
  EXPECT_EQ(layout.frames[0].codeSize, 3);

  // A white block moving over black and blue, forty times: the frames
  // share a global table and need none of their own.
  std::vector<vga::Image> moving;
  for (int i = 0; i < 40; ++i)
    moving.push_back(Painted([i](int x, int y) {
      return x / 16 == i && y < 100 ? 0xFFFFFFu : y < 200 ? 0u : 0x0000AAu;
    }));
  ASSERT_NE(RecordPictures(moving), "");
  ExpectShows(moving, "moving block");
  layout = LayoutOf(harness::ReadFile("made.gif"));
  EXPECT_GE(layout.globalEntries, 2);
  EXPECT_LE(layout.globalEntries, 4);
  for (std::size_t i = 1; i < layout.frames.size(); ++i) {
    EXPECT_EQ(layout.frames[i].localEntries, 0) << "frame " << i;
    EXPECT_EQ(layout.frames[i].codeSize, 2) << "frame " << i;
  }
}

TEST(RecordingEncoder, AFadeThroughMoreColoursThanATableHoldsStaysExact) {
  // Like the opening's flash: one colour stepping through 300 values, each
  // in a frame of its own, beside colours that stay.
  harness::ScratchDirectory dir;
  const vga::Image still = Painted([](int x, int) { return x < 360 ? 0xAAAAAAu : 0x5555FFu; });
  std::vector<vga::Image> fade(300, still);
  for (std::size_t i = 0; i < fade.size(); ++i)
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < vga::kWidth; ++x) {
        std::uint8_t* p = fade[i].Pixel(x, y);
        p[0] = static_cast<std::uint8_t>(i);
        p[1] = static_cast<std::uint8_t>(i >> 8 << 7);
        p[2] = 77;
      }
  ASSERT_NE(RecordPictures(fade), "");
  ExpectShows(fade, "fade");
  const GifLayout layout = LayoutOf(harness::ReadFile("made.gif"));
  int own = 0;
  for (const GifLayout::Frame& f : layout.frames) own += f.localEntries > 0;
  EXPECT_GT(own, 250) << "most steps bring a colour table of their own";
}

TEST(RecordingEncoder, NoiseOfUpTo256ColoursComesBackExactly) {
  // Noise fills the LZW string table again and again, through codes of
  // every width; the second picture changes half the pixels.
  harness::ScratchDirectory dir;
  std::mt19937 random(3);
  const vga::Image full = Painted([&](int, int) { return Noise(random, 256); });
  const vga::Image half = Painted([&](int x, int y) {
    const std::uint8_t* p = full.Pixel(x, y);
    return (x + y) % 2 ? Noise(random, 16) : static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
  });
  ASSERT_NE(RecordPictures({full, half}), "");
  ExpectShows({full, half}, "noise");
  // One colour more than a frame can name: the recording fails.
  const vga::Image tooMany = Painted([](int x, int y) { return static_cast<std::uint32_t>(y * vga::kWidth + x) % 257; });
  EXPECT_EQ(RecordPictures({full, tooMany}), "");
}

// Where two GIFs show different pictures at the same moment, "" if never:
// frames may be split or merged, but the picture at every hundredth of a
// second must be the same, and so must the length.
std::string FirstDifference(const std::string& one, const std::string& other) {
  GifPlayer a(one), b(other);
  bool moreA = a.Next(), moreB = b.Next();
  long endA = moreA ? a.delay() : 0, endB = moreB ? b.delay() : 0, at = 0;
  int frameA = 0, frameB = 0;
  while (moreA && moreB) {
    const long until = std::min(endA, endB);
    if (until > at && !(a.picture() == b.picture()))
      return "from " + std::to_string(at) + " cs: frame " + std::to_string(frameA) + " against frame " +
             std::to_string(frameB);
    at = until;
    if (endA == at && (moreA = a.Next())) {
      endA += a.delay();
      ++frameA;
    }
    if (endB == at && (moreB = b.Next())) {
      endB += b.delay();
      ++frameB;
    }
  }
  if (moreA || moreB || endA != endB)
    return "one lasts " + std::to_string(endA) + " cs, the other " + std::to_string(endB);
  return "";
}

TEST(Recording, AWholeRunIsAsSmallAsGifsicleMakesItAndTheSameAnimation) {
  // The opening, the three forms typed and Quit, recorded, and then
  // optimized as hard as gifsicle can: the same pictures for the same
  // times, and ours at most 5 % larger.
  harness::ScratchDirectory dir;
  const std::string keys = harness::ReadFile(std::string(VORNA_TEST_SOURCE_DIR) + "/../bench/whole_run.keys");
  Outcome o = RunBinary(keys, "--record run.gif");
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(std::system("gifsicle -O3 run.gif -o optimized.gif"), 0);
  EXPECT_EQ(FirstDifference("run.gif", "optimized.gif"), "");
  GifPlayer ours("run.gif"), theirs("optimized.gif");
  EXPECT_GT(ours.frames(), 300);
  const auto size = [](const char* path) { return static_cast<double>(harness::ReadFile(path).size()); };
  EXPECT_LE(size("run.gif"), 1.05 * size("optimized.gif")) << "gifsicle: " << size("optimized.gif");
}

TEST(DocsPictures, AreWhatTheProgramDrawsNow) {
  // The README's pictures go stale when the screens change: then run
  // tools/docs-pictures again.
  const std::string docs = std::string(VORNA_TEST_SOURCE_DIR) + "/../docs/";
  harness::ScratchDirectory dir;
  EXPECT_EQ(RunBinary(harness::ReadFile(docs + "menu.keys"), "--screenshot menu.png").status, 255);
  EXPECT_TRUE(ReadPng("menu.png") == ReadPng(docs + "menu.png")) << "docs/menu.png is stale";
  EXPECT_EQ(RunBinary(harness::ReadFile(docs + "opening.keys"), "--record opening.gif").status, 255);
  const Animation now = ReadGif("opening.gif"), committed = ReadGif(docs + "opening.gif");
  EXPECT_TRUE(now.frames == committed.frames && now.delays == committed.delays) << "docs/opening.gif is stale";
}

TEST(PictureFiles, FilesThatCannotBeWrittenEndWithStatusTwo) {
  struct Case {
    const char* option;
    const char* file;
  } cases[] = {
      {"--screenshot", "no-such-directory/menu.png"}, {"--record", "no-such-directory/run.gif"},
      {"--screenshot", "/dev/full"},                  {"--record", "/dev/full"},
  };
  for (const Case& c : cases) {
    harness::ScratchDirectory dir;
    Outcome o = RunBinary("<Esc>", std::string(c.option) + " " + c.file);
    EXPECT_EQ(o.status, 2) << c.option << " " << c.file;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find(c.file), std::string::npos) << o.err;
  }
  // Options without the headless host, or without a file name.
  for (const char* args : {"--screenshot s.png", "--record r.gif", "--headless --screenshot", "--headless --record"}) {
    harness::ScratchDirectory dir;
    int raw = std::system((std::string(VORNA_APPLY_BINARY) + " " + args + " </dev/null >/dev/null 2>stderr").c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2) << args;
    const std::string err = harness::ReadFile("stderr");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << args << ": " << err;
  }
  // Both kinds with the frame file, all written.
  harness::ScratchDirectory dir;
  Outcome o = RunBinary("<Esc>", "--frames f.txt --screenshot s.png --record r.gif");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(ReadPng("s.png").width, 720);
  EXPECT_FALSE(ReadGif("r.gif").frames.empty());
}

}  // namespace
