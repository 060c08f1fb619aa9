#pragma once

#include "app/app_entry.h"

namespace cr::host {

// Development and test builds: CORVANE_RIDIRA_TEST_PROBE=1 prints "location <location>" for the
// router's location now and after every change, so a test in another process can follow it.
void installTestProbe(AppRuntime& runtime);

} // namespace cr::host
