// The account endpoints the session controller reads and the event streams pages listen to.
#include "area_session.h"

#include "area_auth.h"

namespace devservice {

// The account starts with two workspaces. Each has a numeric id and a text publicId, and
// defaultWorkspaceId refers to the first kind: 2 is the workspace whose publicId is "1002".
SessionArea::SessionArea() {
    profile = Json::parse(R"({"id":"u-1001","displayName":"Asha Verma","email":"asha.verma@halvex.example",
        "mobileE164":"+919876543210","defaultWorkspaceId":2})");
    workspaces = Json::parse(R"([{"id":1,"publicId":"1001","name":"Halvex Vazaz"},
        {"id":2,"publicId":"1002","name":"Client projects"}])");
    preferences = Json::parse(R"({"preferences":{"theme":"dark"}})");
    // Mailboxes are keyed by publicId, the value that appears in request paths, not by the numeric
    // id.
    mailboxes[QStringLiteral("1001")] = Json::parse(
        R"([{"id":"mb-hello","address":"hello@halvex.example"},{"id":"mb-support","address":"support@halvex.example"}])");
    mailboxes[QStringLiteral("1002")] =
        Json::parse(R"([{"id":"mb-projects","address":"projects@clients.example"}])");
}

bool SessionArea::authorized(const Request& request) const {
    const QString bearer = request.bearer();
    // A test's acceptsToken replaces the normal check completely. Without it, the bearer must
    // belong to a session known to the token area, and a missing service pointer counts as not
    // signed in.
    if (acceptsToken)
        return acceptsToken(bearer);
    return service && authState(*service).sessionOfAccess(bearer) != nullptr;
}

namespace {
// Builds one server-sent event. Id "7", event "changed" and data "{}" give the lines "id: 7",
// "event: changed" and "data: {}", then the blank line that tells the client the event is
// complete.
QByteArray eventBytes(const QString& event, const std::optional<QString>& id, const QByteArray& data) {
    QByteArray out;
    if (id)
        out += "id: " + id->toUtf8() + "\n";
    out += "event: " + event.toUtf8() + "\n";
    // A line break inside the data would end the field, so each line gets its own "data: " prefix
    // and the client joins them again. Empty data still gives one data line.
    for (const auto& line : data.split('\n'))
        out += "data: " + line + "\n";
    return out + "\n";
}
} // namespace

// Removes streams whose client has gone. The list holds the lasting reference to a stream, so
// removal also destroys its timer and ends its keep-alives.
void EventStreams::prune(const QString& path) {
    auto& list = streams_[path];
    std::erase_if(list, [](const auto& s) { return !s->responder->connected(); });
}

int EventStreams::openCount(const QString& path) {
    prune(path);
    return int(streams_[path].size());
}

void EventStreams::sendRaw(const QString& path, const QByteArray& bytes) {
    prune(path);
    for (const auto& s : streams_[path])
        s->responder->write(bytes);
}

void EventStreams::send(const QString& path, const QString& event, const std::optional<QString>& id,
                        const QByteArray& data) {
    const QByteArray bytes = eventBytes(event, id, data);
    // An event with an id is stored even when no stream is open, so a client that reconnects can
    // still get it. Events without an id are sent once and forgotten.
    if (id)
        history_[path].append({*id, bytes});
    sendRaw(path, bytes);
}

// Ending the responders comes first, since erasing the list releases the streams and their timers.
// The history stays, so a later connection can still ask for a replay.
void EventStreams::close(const QString& path) {
    for (const auto& s : streams_[path])
        s->responder->end();
    streams_.erase(path);
}

void EventStreams::drop(const QString& path) {
    for (const auto& s : streams_[path])
        s->responder->drop();
    streams_.erase(path);
}

void EventStreams::wrongContentTypeNext(const QString& path, int count) {
    // Calls add up: a count of 2 followed by 1 affects the next three connections to the path.
    wrongType_[path] += count;
}

void EventStreams::open(DevService& service, const Request& request, std::shared_ptr<Responder> responder) {
    const QString path = request.path;
    // Counted before the forced wrong answer below, so connectionCount includes connections that
    // never became streams.
    connections_[path] += 1;
    if (wrongType_.value(path) > 0) {
        wrongType_[path] -= 1;
        responder->envelope(Json::object());
        return;
    }
    responder->begin(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
    responder->write(": connected\n\n");

    // Events sent after the one the client saw last are sent again.
    const QString lastId = QString::fromUtf8(request.header("last-event-id"));
    if (!lastId.isEmpty()) {
        const auto& past = history_.value(path);
        // With stored ids 1, 2 and 3 and a last id of 2, only event 3 is written again. An id not
        // in the history replays nothing. This runs before the stream is listed, so replayed
        // events precede new ones.
        for (qsizetype i = 0; i < past.size(); ++i)
            if (past[i].first == lastId) {
                for (qsizetype j = i + 1; j < past.size(); ++j)
                    responder->write(past[j].second);
                break;
            }
    }

    auto stream = std::make_shared<Stream>();
    stream->responder = responder;
    stream->keepAlive = std::make_unique<QTimer>();
    stream->keepAlive->setInterval(keepAliveMs);
    // The stream owns the timer, and the timer's callback needs the stream. A shared pointer in
    // the callback would keep both alive for good, so it holds a weak one and does nothing once
    // the stream is released.
    std::weak_ptr<Stream> weak = stream;
    QObject::connect(stream->keepAlive.get(), &QTimer::timeout, &service, [weak] {
        if (auto s = weak.lock(); s && s->responder->connected())
            s->responder->write(": keep-alive\n\n");
    });
    stream->keepAlive->start();
    prune(path);
    streams_[path].push_back(std::move(stream));
}

} // namespace devservice

DEVSERVICE_AREA(sessionArea) {
    using devservice::Json;
    using devservice::Request;
    auto& session = service.state<devservice::SessionArea>(devservice::SessionArea::key);
    session.service = &service;
    auto& events = service.state<devservice::EventStreams>(devservice::EventStreams::key);

    auto guarded = [&session](auto body) {
        return [&session, body](const Request& request, std::shared_ptr<devservice::Responder> responder) {
            if (!session.authorized(request)) {
                responder->fail(401, QStringLiteral("Sign in to continue."));
                return;
            }
            body(request, responder);
        };
    };

    service.route(
        "GET", QStringLiteral("/api/v1/auth/profile"),
        guarded([&session](const Request&, auto responder) { responder->envelope(session.profile); }));
    service.route(
        "GET", QStringLiteral("/api/v1/workspaces"),
        guarded([&session](const Request&, auto responder) { responder->envelope(session.workspaces); }));
    service.route(
        "GET", QStringLiteral("/api/v1/account/preferences"),
        guarded([&session](const Request&, auto responder) { responder->envelope(session.preferences); }));
    service.route("PATCH", QStringLiteral("/api/v1/account/preferences"),
                  guarded([&session](const Request& request, auto responder) {
                      const Json body = request.json();
                      // Only theme can be changed here; other keys in the body are ignored. The
                      // stored preferences are touched only after this check, so a refused request
                      // leaves them as they were.
                      if (!body.is_object() || !body.contains("theme") || !body["theme"].is_string()) {
                          responder->fail(422, QStringLiteral("Choose a theme."));
                          return;
                      }
                      // State is open to tests, so the inner object may have been removed or
                      // replaced. It is recreated before the theme is written into it.
                      if (!session.preferences.contains("preferences") ||
                          !session.preferences["preferences"].is_object())
                          session.preferences["preferences"] = Json::object();
                      session.preferences["preferences"]["theme"] = body["theme"];
                      responder->envelope(session.preferences);
                  }));
    service.route("GET", QStringLiteral("/api/v1/native/mail/workspaces/:ws/mailboxes"),
                  guarded([&session](const Request& request, auto responder) {
                      const auto it = session.mailboxes.find(request.params.value(QStringLiteral("ws")));
                      if (it == session.mailboxes.end()) {
                          responder->fail(404, QStringLiteral("Workspace not found."));
                          return;
                      }
                      responder->envelope(it->second);
                  }));
    service.route("POST", QStringLiteral("/api/v1/native/auth/logout"),
                  guarded([&session](const Request&, auto responder) {
                      ++session.logoutCount;
                      responder->envelope(nullptr);
                  }));

    // A success envelope whose "misc" is not an object: the client refuses it as a programming error.
    service.route("GET", QStringLiteral("/api/v1/native/session-test/bad-envelope"),
                  guarded([](const Request&, auto responder) {
                      responder->json(200, Json::parse(R"({"status":true,"data":1,"misc":5})"));
                  }));

    // One handler serves the three kinds of stream, because EventStreams keeps them apart by full
    // request path. Events for one mailbox therefore do not reach another.
    auto stream = guarded([&service, &events](const Request& request, auto responder) {
        events.open(service, request, responder);
    });
    service.route("GET", QStringLiteral("/api/v1/native/workspaces/:ws/events"), stream);
    service.route("GET", QStringLiteral("/api/v1/native/mail/workspaces/:ws/mailboxes/:mb/events"), stream);
    service.route("GET", QStringLiteral("/api/v1/native/imports/:id/events"), stream);
}
