// What every system's signals share (signals.cpp, windows/signals.cpp).
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "hosts/signals/signals.h"
#include "platform/platform.h"

namespace hosts {

namespace {

// Read by a signal's handler (and on Windows by the thread of the console's
// control events): a lock-free atomic, which a handler may read.
std::atomic<Restore> RestoreHook{nullptr};
static_assert(std::atomic<Restore>::is_always_lock_free);

}  // namespace

void SetRestore(Restore restore) { RestoreHook.store(restore, std::memory_order_release); }

// The files go first: putting a slow terminal back may take a while.
void PutBackNow() {
  platform::RemoveNewFilesNow();
  if (Restore restore = RestoreHook.load(std::memory_order_acquire)) restore();
}

void ExitNow(int status) {
  PutBackNow();
  std::_Exit(status);
}

bool Ending(int sig) {
  const std::span<const int> ending = EndingSignals();
  return std::find(ending.begin(), ending.end(), sig) != ending.end();
}

}  // namespace hosts
