// Which frames of a run a display that falls behind gets to show. A host
// whose terminal is still taking one frame, or whose machine is loaded,
// drops the frames that came meanwhile and draws the newest: the renderer
// then sends the difference between frames that are not neighbours (a
// slide several columns at once, a flash step missed, a wipe half-way).
// These patterns stand for that, fixed so that a failure repeats: every
// n-th frame, frames kept at random with a fixed seed, and runs of skips
// during what moves (the curtain, the slide-in, the flash, the wipes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pc/screen.h"

namespace frame_skips {

// Whether frame `i` of `frames` moves on from the one before: many cells
// changed, or a colour.
inline bool Moves(const std::vector<pc::Screen>& frames, std::size_t i) {
  if (i == 0) return true;
  const pc::Screen& a = frames[i - 1];
  const pc::Screen& b = frames[i];
  if (a.colours != b.colours) return true;
  int changed = 0;
  for (std::size_t c = 0; c < a.text.size(); c += 2) changed += a.text[c] != b.text[c] || a.text[c + 1] != b.text[c + 1];
  return changed >= 40;
}

// The patterns, by name:
//   all          every frame
//   everyN+K     frames K, K + N, K + 2N ...
//   randomP/S    each frame kept with P percent chance, from seed S
//   movingL      of the frames that move on, one in L + 1 kept (runs of L
//                skips), the others all kept
inline const std::vector<std::string>& Patterns() {
  static const std::vector<std::string> patterns = {
      "all",         "every2+0",    "every2+1",    "every3+0",    "every3+2",    "every5+0",   "every5+3",
      "random50/1",  "random50/2",  "random50/3",  "random25/4",  "random80/5",  "random10/6", "moving1",
      "moving2",     "moving3",     "moving5",     "moving8",     "moving20",
  };
  return patterns;
}

// Which of `frames` `pattern` shows; empty for a name it does not know.
inline std::vector<bool> Shown(std::string_view pattern, const std::vector<pc::Screen>& frames) {
  const std::size_t n = frames.size();
  std::vector<bool> shown(n, false);
  auto number = [&](std::size_t from, std::size_t to) {
    return std::stoi(std::string(pattern.substr(from, to == std::string_view::npos ? to : to - from)));
  };
  if (pattern == "all") {
    shown.assign(n, true);
  } else if (pattern.starts_with("every")) {
    std::size_t plus = pattern.find('+');
    auto every = static_cast<std::size_t>(number(5, plus)), offset = static_cast<std::size_t>(number(plus + 1, std::string_view::npos));
    for (std::size_t i = offset; i < n; i += every) shown[i] = true;
  } else if (pattern.starts_with("random")) {
    std::size_t slash = pattern.find('/');
    auto percent = static_cast<unsigned>(number(6, slash));
    // mt19937's raw output is the same with every standard library.
    std::mt19937 random(static_cast<std::mt19937::result_type>(number(slash + 1, std::string_view::npos)));
    for (std::size_t i = 0; i < n; ++i) shown[i] = random() % 100 < percent;
  } else if (pattern.starts_with("moving")) {
    auto skips = static_cast<std::size_t>(number(6, std::string_view::npos));
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!Moves(frames, i)) {
        shown[i] = true;
        run = 0;
        continue;
      }
      shown[i] = run % (skips + 1) == skips;
      ++run;
    }
  } else {
    return {};
  }
  return shown;
}

}  // namespace frame_skips
