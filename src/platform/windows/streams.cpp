// Standard input, output and error on Windows: a program started without
// one has no handle for it (GetStdHandle gives null), and handles are not
// numbers that a file opened later could take, so nothing is needed; every
// host checks the handle it writes to.
#include "platform/platform.h"

namespace platform {

void KeepStandardStreams() {}

}  // namespace platform
