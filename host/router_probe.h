#pragma once

#include "app/app_entry.h"

namespace cr::host {

// Development and test builds, CORVANE_RIDIRA_TEST_PROBE=1: prints "probe: location <location>" for
// the router's location once the module is up and after every change, so a test in another process
// can follow the navigation.
void installRouterProbe(AppRuntime& runtime);

} // namespace cr::host
