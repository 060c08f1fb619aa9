/*
 * Answers commands, environment, settings and log requests for single applications, and streams
 * backup downloads for three kinds of resource. Each handler runs behind a session check and then
 * works on the ApplicationsArea that the service holds, so knobs such as the log length or the
 * refusal status take effect on the next request. Environment and settings come into being from
 * defaults at the first access to an application id, and a POST replaces them whole, so later
 * reads return what was posted. Downloads send slices of one shared pattern in bursts and let the
 * responder drain in between.
 */
#include "area_applications.h"

#include "area_session.h"

#include <memory>

namespace devservice {

// The last entry leaves out scope and buildExposureAcknowledged, so readers meet both complete and
// short entries.
Json ApplicationsArea::defaultEnvironment() {
    return Json::parse(R"([
        {"key":"NODE_ENV","value":"production","isSecret":false,"scope":"runtime","buildExposureAcknowledged":false},
        {"key":"API_TOKEN","value":"tok-7f3a","isSecret":true,"scope":"both","buildExposureAcknowledged":true},
        {"key":"PUBLIC_URL","value":"https://halvex.example","isSecret":false}])");
}

Json ApplicationsArea::defaultSettings() {
    return Json::parse(R"({"publicErrorMode":"message","maintenanceMode":false,"workerCount":2,
        "trustedProxies":["10.0.0.1","10.0.0.2"],"migrationCommand":"php artisan migrate","seederCommand":null,
        "migrationRollbackCompatibility":"unknown","healthCheckPath":"/health","maintenanceExpiresAt":null,
        "headers":{"X-Frame-Options":"DENY"},"symlinks":{"storage":"public/storage"}})");
}

// An unknown id gets the defaults stored on first access, even by a GET. The reference points into
// the map, so assigning to it changes the stored list; a std::map keeps it valid while other ids
// are added.
Json& ApplicationsArea::environment(const QString& app) {
    auto it = environments.find(app);
    if (it == environments.end())
        it = environments.emplace(app, defaultEnvironment()).first;
    return it->second;
}

// Works like environment(): the caller may assign through the reference to replace the stored map.
Json& ApplicationsArea::settingsOf(const QString& app) {
    auto it = settings.find(app);
    if (it == settings.end())
        it = settings.emplace(app, defaultSettings()).first;
    return it->second;
}

ApplicationsArea& applicationsArea(DevService& service) {
    return service.state<ApplicationsArea>(ApplicationsArea::key);
}

namespace {

// Lines of a build and deploy, numbered, until the log holds chars characters.
QString longLog(qint64 chars) {
    QString out;
    // The loop adds whole lines and may pass chars by less than one line, which is under 60
    // characters for up to seven-digit numbers, so 128 spare characters avoid a reallocation at
    // the end.
    out.reserve(chars + 128);
    for (qint64 n = 1; out.size() < chars; ++n)
        out += QStringLiteral("[%1] step %2: compiled module halvex/%3 in %4 ms\n")
                   .arg(n, 7, 10, QLatin1Char('0'))
                   .arg(n % 40)
                   .arg(n % 997)
                   .arg(n % 300);
    // Cuts the overshoot so the length is exact, even in mid-line: for 100 characters two lines of
    // 51 are made and the last 2 characters dropped.
    out.truncate(chars);
    return out;
}

constexpr qint64 piece = 256 * 1024;

// The artifact's pattern over one piece and one period more, so that any piece is a slice of it:
// making each byte anew held a download at the speed of this loop.
const QByteArray& artifactPattern() {
    // Built once, at the first download, and shared by later ones.
    static const QByteArray pattern = [] {
        // A slice starts at most 22 bytes in and is at most piece bytes long, so it ends within
        // piece + 23. The loop fills every byte, which is why the array may start uninitialized.
        QByteArray p(piece + ApplicationsArea::artifactPeriod, Qt::Uninitialized);
        for (qint64 i = 0; i < p.size(); ++i)
            p[i] = ApplicationsArea::artifactByte(i);
        return p;
    }();
    return pattern;
}

// The work goes on after this function returns, so the counter and the step function live in
// shared pointers. The step holds a pointer to itself, which keeps it alive between turns; each
// way out must clear it, or it and the responder would never be freed.
void streamArtifact(const std::shared_ptr<Responder>& responder, qint64 length) {
    responder->begin(200, {{"Content-Type", "application/octet-stream"}}, length);
    auto sent = std::make_shared<qint64>(0);
    auto step = std::make_shared<std::function<void()>>();
    *step = [responder, length, sent, step] {
        if (!responder->connected()) {
            *step = nullptr;
            // Clearing the function destroys the running lambda's captures, so nothing captured
            // may be used between that and the return.
            return;
        }
        const QByteArray& pattern = artifactPattern();
        for (int burst = 0; burst < 8 && *sent < length; ++burst) {
            // The last piece is shorter when length is no multiple of piece. Slices continue the
            // pattern without a break: the second piece begins at 262144, and 262144 % 23 is 13,
            // so it starts with 'n', just as artifactByte(262144) says.
            const qint64 n = std::min(piece, length - *sent);
            // A view of the pattern, not a copy: it lives as long as the program.
            responder->write(
                QByteArray::fromRawData(pattern.constData() + *sent % ApplicationsArea::artifactPeriod, n));
            *sent += n;
        }
        // Tested before any wait, so a length of 0 ends the reply in the first turn with nothing
        // written.
        if (*sent >= length) {
            responder->end();
            *step = nullptr;
            return;
        }
        // One burst is up to 8 pieces, 2 MiB; the next is left to whenDrained with a mark of 1
        // MiB, so a large artifact is not queued in one go.
        responder->whenDrained(4 * piece, [step] {
            if (*step)
                (*step)();
        });
    };
    (*step)();
}

} // namespace

void addApplicationRoutes(DevService& service) {
    DevService* svc = &service;
    const auto guarded = [svc](auto body) {
        return [svc, body](const Request& request, std::shared_ptr<Responder> responder) {
            if (!svc->state<SessionArea>(SessionArea::key).authorized(request)) {
                responder->fail(401, QStringLiteral("Sign in to continue."));
                return;
            }
            body(applicationsArea(*svc), request, responder);
        };
    };
    const QString app = QStringLiteral("/api/v1/workspaces/:ws/applications/:id");
    const auto id = [](const Request& r) { return r.params.value(QStringLiteral("id")); };

    service.route("POST", app + QStringLiteral("/action"),
                  guarded([](ApplicationsArea& area, const Request& request, auto responder) {
                      const Json body = request.json();
                      // The order matters: operator[] on a const object needs the key to exist, so
                      // contains() comes first. Any string passes as an action.
                      if (!body.is_object() || !body.contains("action") || !body["action"].is_string()) {
                          responder->fail(422, QStringLiteral("Choose an action."));
                          return;
                      }
                      // Comes after the body check, so a malformed command gets 422 even while a
                      // refusal is set.
                      if (area.actionFailStatus != 0) {
                          responder->fail(area.actionFailStatus, QStringLiteral("not in a state for that"));
                          return;
                      }
                      responder->envelope(Json::object({{"accepted", true}, {"action", body["action"]}}));
                  }));
    service.route("GET", app + QStringLiteral("/environment"),
                  guarded([id](ApplicationsArea& area, const Request& request, auto responder) {
                      responder->envelope(Json::object({{"environmentVariables", area.environment(id(request))}}));
                  }));
    service.route("POST", app + QStringLiteral("/environment"),
                  guarded([id](ApplicationsArea& area, const Request& request, auto responder) {
                      const Json body = request.json();
                      if (!body.is_object() || !body.contains("environmentVariables") ||
                          !body["environmentVariables"].is_array()) {
                          responder->fail(422, QStringLiteral("environmentVariables must be a list"));
                          return;
                      }
                      // Replaces the whole list; a variable missing from the request is gone
                      // afterwards. The entries themselves are not checked.
                      area.environment(id(request)) = body["environmentVariables"];
                      responder->envelope(Json::object({{"environmentVariables", body["environmentVariables"]}}));
                  }));
    service.route("GET", app + QStringLiteral("/settings"),
                  guarded([id](ApplicationsArea& area, const Request& request, auto responder) {
                      responder->envelope(Json::object({{"settings", area.settingsOf(id(request))}}));
                  }));
    service.route("POST", app + QStringLiteral("/settings"),
                  guarded([id](ApplicationsArea& area, const Request& request, auto responder) {
                      const Json body = request.json();
                      if (!body.is_object()) {
                          responder->fail(422, QStringLiteral("settings must be a map"));
                          return;
                      }
                      // The request body is the bare map, while replies nest it under "settings".
                      // It is not merged, so keys left out of the request are lost.
                      area.settingsOf(id(request)) = body;
                      responder->envelope(Json::object({{"settings", body}}));
                  }));
    service.route("GET", app + QStringLiteral("/logs"),
                  guarded([](ApplicationsArea& area, const Request&, auto responder) {
                      responder->envelope(Json::object({{"logs", longLog(area.logChars).toStdString()}}));
                  }));
    // The id and the backup name are not looked at: every such path streams the same content, with
    // the size set in the area at that moment.
    for (const char* word : {"applications", "databases", "domains"})
        service.route("GET",
                      QStringLiteral("/api/v1/workspaces/:ws/") + QString::fromLatin1(word) +
                          QStringLiteral("/:id/backups/:backup/download"),
                      guarded([](ApplicationsArea& area, const Request&, auto responder) {
                          streamArtifact(responder, area.artifactBytes);
                      }));
}

} // namespace devservice
