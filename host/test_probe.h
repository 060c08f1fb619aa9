#pragma once

#include "core/native/native_components.h"

namespace cr::host {

// Development and test builds, CORVANE_RIDIRA_TEST_PROBE=1: prints "probe: ready" once the window is
// up and "probe: link <url>" for each incoming link, and reads commands from standard input
// ("close" closes the window, "press <name>" presses a control by its accessible name, "type
// <name><tab><text>" focuses a field by its accessible name and types into it), so tests can drive
// the real program from outside.
void installTestProbe(NativeComponents& components);
void probeReady();

} // namespace cr::host
