#pragma once

// The signed-in account of the local service (profile, workspaces, preferences, mailboxes, sign-out)
// and its server-sent event streams. Tests reach the state through service.state<...>(key).

#include "dev_service.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace devservice {

struct SessionArea {
    static constexpr const char* key = "session";

    Json profile;
    Json workspaces; // array
    Json preferences;
    std::map<QString, Json> mailboxes; // by workspace publicId
    int logoutCount = 0;
    // Decides whether a bearer token is signed in; by default any non-empty token is.
    std::function<bool(const QString& bearer)> acceptsToken;

    SessionArea();
    bool authorized(const Request& request) const;
};

// Open event streams by request path. A stream sends a comment at once and then every keepAliveMs.
class EventStreams {
public:
    static constexpr const char* key = "events";

    int keepAliveMs = 15000;

    // Sends one event to every open stream of path, and keeps it for replays after "last-event-id".
    void send(const QString& path, const QString& event, const std::optional<QString>& id = std::nullopt,
              const QByteArray& data = "{}");
    // Writes bytes as they stand to every open stream of path.
    void sendRaw(const QString& path, const QByteArray& bytes);
    // Ends every open stream of path normally.
    void close(const QString& path);
    // Breaks every open stream of path off.
    void drop(const QString& path);
    // The next count connections to path answer 200 with a JSON content type.
    void wrongContentTypeNext(const QString& path, int count = 1);
    int openCount(const QString& path);
    // How many connections were made to path.
    int connectionCount(const QString& path) const { return connections_.value(path); }

    void open(DevService& service, const Request& request, std::shared_ptr<Responder> responder);

private:
    struct Stream {
        std::shared_ptr<Responder> responder;
        std::unique_ptr<QTimer> keepAlive;
    };
    void prune(const QString& path);

    std::map<QString, std::vector<std::shared_ptr<Stream>>> streams_;
    QHash<QString, QList<QPair<QString, QByteArray>>> history_; // (id, event bytes) of events with ids
    QHash<QString, int> wrongType_;
    QHash<QString, int> connections_;
};

} // namespace devservice
