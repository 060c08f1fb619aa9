#pragma once

// The heap set-up of a client process: called first thing in main, before any thread starts.

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace cr {

// glibc gives a thread that finds the arenas busy one of its own, up to eight per core, and an arena
// keeps what was freed in it for later. Streamed transfers take their 1 MiB pieces on transfer and
// pool threads, so each restore left a few MiB more behind (after ten restores of 256 MiB the client
// held 113 MiB instead of 87 after the first); with two arenas it stays near 70 to 80 MiB. Small
// allocations go through each thread's own cache and do not meet on the arenas' locks.
// MALLOC_ARENA_MAX, when set, is left to rule.
inline void limitHeapArenas() {
#if defined(__GLIBC__)
    if (!std::getenv("MALLOC_ARENA_MAX"))
        ::mallopt(M_ARENA_MAX, 2);
#endif
}

} // namespace cr
