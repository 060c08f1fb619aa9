/*
 * Limits the heap arenas before any other work, then runs the host.
 */
#include "core/heap_arenas.h"
#include "host_run.h"
#include "platform.h"

int main(int argc, char** argv) {
    cr::limitHeapArenas();
    const auto args = cr::host::platform::arguments(argc, argv);
    return cr::host::run(argc, argv, args);
}
