// VGA pictures as files: a PNG of one picture (through libpng), and an
// animated GIF of a run (our own encoder: giflib's can neither leave each
// pixel's choice of index to the compressor nor write codes narrower than
// the colour table). Apart from the scan-out itself so that a build without
// libpng (the browser page) still has the pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pc/pc.h"
#include "vga/scanout.h"

namespace vga {

// Where the bytes of a file go as they are made (a file, memory, ...).
using ByteSink = std::function<void(const std::uint8_t* bytes, std::size_t length)>;

// `image` as a 720 x 400 RGB PNG file; empty if libpng failed.
std::vector<std::uint8_t> PngOf(const Image& image);

// An animated GIF of pictures shown on the virtual clock: each held until
// the next different one, the last held two seconds more, looping. GIF delays
// count in hundredths of a second; every frame's start and end are rounded
// from the time of the first picture, so the rounding never adds up. A
// picture that would be held under two hundredths is left out (the next one
// takes its time): players show shorter delays as a tenth of a second, which
// would slow a 70 Hz fade down six times over.
//
// Every frame is exact: it names its colours itself (a scan-out has sixteen
// at most), in a colour table of its own or in the file's global table, so
// colours stay exact through a fade, which passes through far more than one
// table of 256 could hold. The file is made as small as the encoder finds
// how: each frame is only the rectangle that changed, coded with or without
// a transparent index for what stayed (whichever is smaller), with codes as
// narrow as its colours allow; the global table holds the colours that
// spare the most frames a table of their own.
class GifRecording {
 public:
  // The file's bytes go to `sink` when the recording is finished: the global
  // colour table, which comes first, depends on every frame.
  explicit GifRecording(ByteSink sink);
  ~GifRecording();
  GifRecording(const GifRecording&) = delete;
  GifRecording& operator=(const GifRecording&) = delete;

  // The picture shown from virtual time `at` on (never earlier than the last).
  void Show(const Image& image, pc::Nanos at);
  // Ends the recording at virtual time `end` (at least the last `at`), the last
  // picture then held 2 s more, and writes the file. Returns false (and
  // writes nothing) when there was nothing to record or a picture had more
  // than 256 colours; whether the bytes arrived is the sink's.
  bool Finish(pc::Nanos end);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vga
