/*
 * Ignoring both signals makes the write itself fail, with EFBIG or EPIPE.
 */
#include "hosts/signals/process.h"

#include <csignal>

namespace hosts {

void PrepareProcess(int&, char**&) {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace hosts
