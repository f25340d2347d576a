/*
 * Null until a run sets a listener, so callers test it first.
 */
#include "app/narration.h"

NarrationListener* Narration = nullptr;
