#pragma once

#include "async/types.h"

namespace tarnic {

// The library's one random generator, shared by every thread behind a mutex
// and seeded once from the clock: software ids, probe bytes, back-off jitter.
// A per-thread generator would start every thread at the same seed.
//
// A value from lo to hi inclusive; lo when hi <= lo.
u32 random_in_range(u32 lo, u32 hi);

} // namespace tarnic
