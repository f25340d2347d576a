// A headless host that keeps a record of every frame the program presents,
// for the tests, the render replay and the benchmarks: one host, whatever
// each keeps of a frame (Record: a pc::Screen, or the tests' harness::Frame).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "hosts/headless/headless.h"
#include "pc/pc.h"
#include "pc/screen.h"

namespace recording {

// What is kept of the frame presented as number `number` (from 0).
template <typename Record>
Record Recorded(const pc::Machine& machine, std::size_t number);

template <>
inline pc::Screen Recorded<pc::Screen>(const pc::Machine& machine, std::size_t) {
  return pc::ScreenOf(machine);
}

template <typename Record>
class RecordingHost : public headless::HeadlessHost {
 public:
  explicit RecordingHost(std::vector<headless::ScriptStep> steps) : HeadlessHost(std::move(steps), nullptr) {}
  void Present(pc::Machine& machine) override {
    HeadlessHost::Present(machine);
    frames.push_back(Recorded<Record>(machine, frames.size()));
  }
  std::vector<Record> frames;
};

}  // namespace recording
