#pragma once

// The heap set-up of a client process: called first thing in main, before any thread starts.

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace cr {

// glibc gives a thread that finds the arenas busy one of its own, up to eight per core, and an arena
// keeps what was freed in it for later. Streamed transfers take their pieces on transfer and pool
// threads, so each restore left a few MiB more behind (with 1 MiB pieces: 87 MiB after one restore of
// 256 MiB, 113 MiB after ten; with two arenas 67 to 79 MiB). Four: with two, the threads of a
// backup of small files (the interface thread, the transfer loops, the pool) waited on the arenas'
// locks, and the backup took 1.4 times as long; five restores in a row peak at 63-65 MiB with four
// against 59 MiB with two.
// MALLOC_ARENA_MAX, when set, is left to rule.
inline void limitHeapArenas() {
#if defined(__GLIBC__)
    if (!std::getenv("MALLOC_ARENA_MAX"))
        ::mallopt(M_ARENA_MAX, 4);
#endif
}

} // namespace cr
