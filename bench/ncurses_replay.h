// The peer: ncurses given the same frames as the terminal renderer, cell by
// cell in the same colours, and left to send them its own way to a
// terminal of type `term` (80 x 25). Its output goes to a scratch file,
// which is only measured.
#pragma once

#include <cstdint>
#include <cstdio>

#include "hosts/terminal/render.h"

namespace ncurses_replay {

class Replay {
 public:
  // `settings` gives the colours (and, in palette modes, which palette).
  Replay(const char* term, const terminal::Renderer& settings);
  ~Replay();
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  void Frame(const terminal::Screen& screen);
  // What ncurses has written since it started, its start included.
  std::uint64_t Bytes() const;
  bool ok() const { return screen_ != nullptr; }

 private:
  terminal::Renderer settings_;
  std::FILE* out_ = nullptr;
  std::FILE* in_ = nullptr;
  void* screen_ = nullptr;  // ncurses' SCREEN, kept out of this header
  int cursor_ = -1;
};

}  // namespace ncurses_replay
