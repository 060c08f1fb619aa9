// Endpoints every client build needs to see the service alive.
#include "dev_service.h"

DEVSERVICE_AREA(basicsArea) {
    service.route("GET", QStringLiteral("/api/v1/native/ping"), [](const devservice::Request&, auto responder) {
        devservice::Json data = devservice::Json::object();
        data["service"] = "corvane-ridira-local";
        responder->envelope(data);
    });
}
