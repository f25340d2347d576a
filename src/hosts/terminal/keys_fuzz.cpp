// libFuzzer target: any bytes, cut into reads at any points, must decode
// without fault, keep nothing unbounded, and give only well-formed keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "hosts/terminal/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  terminal::KeyDecoder decoder;
  std::vector<terminal::KeyEvent> events;
  // The first byte picks where reads are cut and where silence expires them.
  unsigned cuts = size > 0 ? data[0] : 0;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!bytes.empty()) bytes.remove_prefix(1);
  std::size_t piece = (cuts & 15) + 1;
  while (!bytes.empty()) {
    std::size_t n = piece < bytes.size() ? piece : bytes.size();
    terminal::DecodeKeys(decoder, bytes.substr(0, n), events);
    bytes.remove_prefix(n);
    if (decoder.pending.size() > 64) std::abort();
    if ((cuts & 16) && terminal::KeysPending(decoder)) terminal::ExpireKeys(decoder, events);
  }
  terminal::ExpireKeys(decoder, events);
  if (terminal::KeysPending(decoder)) std::abort();
  for (const terminal::KeyEvent& e : events)
    if (e.kind == terminal::KeyEvent::kKey && e.key.code == 0 && e.key.scan == 0) std::abort();
  return 0;
}
