// What every system's signals share (signals.cpp, windows/signals.cpp).
#include <algorithm>
#include <cstdlib>

#include "hosts/signals/signals.h"

namespace hosts {

void ExitNow(int status) {
  PutBackNow();
  std::_Exit(status);
}

bool Ending(int sig) {
  const std::span<const int> ending = EndingSignals();
  return std::find(ending.begin(), ending.end(), sig) != ending.end();
}

}  // namespace hosts
