#pragma once
// One application's commands, environment list, settings map, deployment log, and the backup
// artifacts of every resource (streamed, as large as a test asks for).
#include "dev_service.h"

#include <map>

namespace devservice {

struct ApplicationsArea {
    static constexpr const char* key = "applications";
    // By application id.
    std::map<QString, Json> environments;
    std::map<QString, Json> settings;
    // Characters of the generated deployment log (a map {"logs": text}); replies.find(path) over it.
    qint64 logChars = 5 * 1024 * 1024;
    // Bytes of every backup artifact; the content is a repeating pattern (artifactByte).
    qint64 artifactBytes = 1024LL * 1024 * 1024;
    // A status other than 0 refuses the next commands with it (a server that will not start now).
    int actionFailStatus = 0;

    static Json defaultEnvironment();
    static Json defaultSettings();
    static constexpr qint64 artifactPeriod = 23;
    static char artifactByte(qint64 offset) { return char('a' + offset % artifactPeriod); }
    Json& environment(const QString& app);
    Json& settingsOf(const QString& app);
};

ApplicationsArea& applicationsArea(DevService& service);
// Added before the resources' catch-all routes.
void addApplicationRoutes(DevService& service);

} // namespace devservice
