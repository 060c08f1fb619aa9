/*
 * Connects a printing lambda to the router's change signal, then calls it once for the starting
 * location; outside development builds it does nothing.
 */
#include "router_probe.h"

#include "build_config.h"
#include "navigation/router.h"

#include <cstdio>

namespace cr::host {

void installRouterProbe(AppRuntime& runtime) {
#if CR_DEVELOPMENT_BUILD
    if (qEnvironmentVariable("CORVANE_RIDIRA_TEST_PROBE") != QLatin1String("1") || !runtime.scope)
        return;
    Router* router = &runtime.scope->read(routerProvider);
    const auto print = [router] {
        std::printf("probe: location %s\n", router->location().toUtf8().constData());
        // Piped output is block-buffered, so without the flush a reader would wait.
        std::fflush(stdout);
    };
    QObject::connect(router, &Router::locationChanged, router, print);
    print();
#else
    Q_UNUSED(runtime);
#endif
}

} // namespace cr::host
