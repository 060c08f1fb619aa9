/*
 * Keeps sign-in sessions with their tokens and serves test endpoints that exercise a client's
 * handling of authentication, odd replies, stalls, downloads and redirects. A seeded session is
 * recognised by its access token until that is marked expired; a refresh then swaps both tokens
 * while the session id stays. The handlers share one AuthState, looked up for each request.
 * Requests to the hold paths park their responder in it until releaseHeld answers them. Downloads
 * and storage objects use the same byte streamer, and the redirect paths lead from the first to
 * the second.
 */
#include "area_auth.h"
#include "service_journal.h"

#include <QRandomGenerator>
#include <QTimer>

namespace devservice {

namespace {

// Gives the prefix and 48 hex digits, so "acc_" makes a token of 52 characters.
QString randomToken(const char* prefix) {
    QByteArray bytes(24, Qt::Uninitialized);
    // fillRange counts 32-bit words: 24 bytes are 6 words. The size must stay a multiple of 4, or
    // the last bytes would be left uninitialized.
    serviceRandom().fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(prefix) + QString::fromLatin1(bytes.toHex());
}

Json text(const QString& s) {
    return s.toStdString();
}

constexpr qint64 streamPiece = 256 * 1024;

// Streams size bytes in pieces, one piece per event-loop turn, so a reader sees several pieces.
void streamBytes(const std::shared_ptr<Responder>& responder, qint64 size) {
    responder->begin(200, {{"Content-Type", "application/octet-stream"}}, size);
    // The offset and the step function outlive this call, as later turns of the event loop use
    // them. The step captures its own pointer to stay alive between turns, so every exit has to
    // clear it to break that cycle.
    auto offset = std::make_shared<qint64>(0);
    auto step = std::make_shared<std::function<void()>>();
    *step = [responder, size, offset, step] {
        if (!responder->connected()) {
            *step = nullptr;
            // The captures are gone once the function is cleared, so the lambda must return
            // without touching them.
            return;
        }
        // A small first piece goes out whole before a mid-body drop fault closes the connection.
        const qint64 n = std::min(*offset == 0 ? qint64(4096) : streamPiece, size - *offset);
        // A size of 300000 goes out as 4096, 262144 and 33760 bytes. A size of 0 writes nothing
        // and ends the reply in the first turn.
        if (n > 0)
            responder->write(downloadBytes(*offset, n));
        *offset += n;
        if (*offset >= size) {
            responder->end();
            *step = nullptr;
            return;
        }
        // A zero timer returns to the event loop before the next piece, so a disconnect can be
        // noticed in between. Calling an empty std::function would throw, hence the test inside.
        QTimer::singleShot(0, [step] {
            if (*step)
                (*step)();
        });
    };
    (*step)();
}

} // namespace

// Each byte depends on its absolute offset alone, so pieces join without a seam and a reader can
// check any range by itself: downloadBytes(250, 3) gives 250, 0, 1. As 4096 % 251 is 80, a
// stream's second piece starts with 80, and a lost or repeated piece shows up in the content.
QByteArray downloadBytes(qint64 offset, qint64 length) {
    QByteArray out(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i)
        out[i] = char((offset + i) % 251);
    return out;
}

// Returns a copy taken at this moment: a later refresh or expiry changes the stored session, not
// the caller's. Look it up by its sessionId to see the current tokens.
AuthSession AuthState::seedSession(const QString& userId) {
    AuthSession s;
    s.userId = userId;
    s.sessionId = randomToken("sess_");
    s.accessToken = randomToken("acc_");
    s.refreshToken = randomToken("ref_");
    sessions.insert(s.sessionId, s);
    return s;
}

// Only sets a flag; the refresh token keeps working, so the client can renew the session. An
// unknown id is ignored.
void AuthState::expireAccess(const QString& sessionId) {
    auto it = sessions.find(sessionId);
    if (it != sessions.end())
        it->accessExpired = true;
}

// Sessions are stored by session id, so a token is found by going through them. The pointer leads
// into that container, so use it at once and do not keep it across changes to the sessions.
const AuthSession* AuthState::sessionOfAccess(const QString& accessToken) const {
    // A request without a token must not match a session whose token happens to be empty.
    if (accessToken.isEmpty())
        return nullptr;
    for (const auto& s : sessions)
        if (s.accessToken == accessToken && !s.accessExpired)
            return &s;
    return nullptr;
}

// Unlike sessionOfAccess(), this also finds a session whose access token has expired. It gives
// null for an unknown id.
const AuthSession* AuthState::session(const QString& sessionId) const {
    const auto it = sessions.constFind(sessionId);
    return it == sessions.constEnd() ? nullptr : &*it;
}

Json AuthState::signInData(const AuthSession& session) const {
    Json user = Json::object();
    user["id"] = text(session.userId);
    Json data = Json::object();
    data["user"] = user;
    return data;
}

// The tokens travel in the envelope's misc part, apart from the user in data; the refresh route
// puts its new tokens in the same place, without the session id.
Json AuthState::signInMisc(const AuthSession& session) const {
    Json misc = Json::object();
    misc["accessToken"] = text(session.accessToken);
    misc["refreshToken"] = text(session.refreshToken);
    misc["sessionId"] = text(session.sessionId);
    return misc;
}

// Replaces both tokens of the session that holds this refresh token, which makes a refresh token
// good for one use: once ref_A has been exchanged for ref_B, sending ref_A again returns false.
// renewed is written only on success and must not be null.
bool AuthState::rotate(const QString& refreshToken, AuthSession* renewed) {
    if (refreshToken.isEmpty())
        return false;
    // Works on references to the stored sessions, so the new tokens take effect for the next
    // lookup. The session id, which is the key, stays as it is.
    for (auto& s : sessions) {
        if (s.refreshToken != refreshToken)
            continue;
        s.accessToken = randomToken("acc_");
        s.refreshToken = randomToken("ref_");
        // Without this the new access token would be refused by sessionOfAccess() just like the
        // old one.
        s.accessExpired = false;
        *renewed = s;
        return true;
    }
    return false;
}

// Answers all held requests at once: 200 gives each a success envelope, any other status a failure
// with that status.
void AuthState::releaseHeld(int status) {
    // The list is taken over before anyone is answered, so a request that comes to be held
    // meanwhile joins a fresh list and is not touched by this loop. The clear() makes the
    // moved-from list empty for certain.
    const auto waiting = std::move(held);
    held.clear();
    for (const auto& responder : waiting) {
        // A client that gave up waiting gets no answer; its responder is let go with the local
        // list.
        if (!responder->connected())
            continue;
        if (status == 200)
            responder->envelope(Json::object({{"released", true}}));
        else
            responder->fail(status, QStringLiteral("Released with a failure."));
    }
}

// Connections are not checked, so a held request whose client has left still counts until the next
// release.
int AuthState::heldCount() const {
    return int(held.size());
}

AuthState& authState(DevService& service) {
    return service.state<AuthState>("auth");
}

DEVSERVICE_AREA(authArea) {
    DevService* svc = &service;
    const auto state = [svc]() -> AuthState& { return authState(*svc); };
    // The caller's session, or a 401 answered.
    const auto authorized = [state](const Request& request, const std::shared_ptr<Responder>& responder) {
        // Null means that the 401 has already been sent, so the caller has to return without
        // answering again.
        const AuthSession* s = state().sessionOfAccess(request.bearer());
        if (!s)
            responder->fail(401, QStringLiteral("Access token expired."));
        return s;
    };

    service.route("POST", QStringLiteral("/api/v1/native/auth/refresh"),
                  [state](const Request& request, auto responder) {
                      // Counted before the token is looked at, so refused refreshes count too.
                      ++state().refreshCalls;
                      const Json body = request.json();
                      // Stays empty when the body is no object or has no string under
                      // refreshToken. rotate() refuses an empty token, so a malformed request ends
                      // in the same 401 as an unknown token.
                      QString token;
                      if (body.is_object() && body.contains("refreshToken") &&
                          body["refreshToken"].is_string())
                          token = QString::fromStdString(body["refreshToken"].get<std::string>());
                      AuthSession renewed;
                      if (!state().rotate(token, &renewed)) {
                          responder->fail(401, QStringLiteral("Refresh token is not valid."));
                          return;
                      }
                      Json misc = Json::object();
                      misc["accessToken"] = text(renewed.accessToken);
                      misc["refreshToken"] = text(renewed.refreshToken);
                      responder->envelope(Json::object(), misc);
                  });

    // Authenticated test paths.
    service.route("GET", QStringLiteral("/api/v1/native/test/whoami"),
                  [authorized](const Request& request, auto responder) {
                      if (const AuthSession* s = authorized(request, responder)) {
                          Json data = Json::object();
                          data["userId"] = text(s->userId);
                          data["sessionId"] = text(s->sessionId);
                          responder->envelope(data);
                      }
                  });
    // Looks at no token, so a client that refreshes its session and tries again meets the same
    // 401.
    service.route(
        "GET", QStringLiteral("/api/v1/native/test/always-401"),
        [](const Request&, auto responder) { responder->fail(401, QStringLiteral("Never authorised.")); });
    service.route("POST", QStringLiteral("/api/v1/native/test/upload"),
                  [authorized](const Request& request, auto responder) {
                      // Reports the length of the body received, so an upload can be checked
                      // without sending its content back.
                      if (authorized(request, responder))
                          responder->envelope(Json::object({{"bytes", request.bodyLength}}));
                  });
    // The same handler answers under each method and needs no session, so it reports whatever the
    // client sent.
    for (const QByteArray method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        service.route(method, QStringLiteral("/api/v1/native/test/echo"),
                      [](const Request& request, auto responder) {
                          Json data = Json::object();
                          data["method"] = request.method.toStdString();
                          data["path"] = request.path.toStdString();
                          data["query"] = request.rawQuery.toStdString();
                          data["accept"] = request.header("accept").toStdString();
                          data["contentType"] = request.header("content-type").toStdString();
                          // Says only that a bearer token was present, not that it belongs to a
                          // session.
                          data["authorized"] = !request.bearer().isEmpty();
                          data["bodyBytes"] = request.bodyLength;
                          data["fileOffset"] = request.header("x-file-offset").toStdString();
                          const Json body = request.json();
                          // A body that is not valid JSON parses to a discarded value, which
                          // cannot be written into a reply, so the key is left out; bodyBytes
                          // still tells how much arrived.
                          if (!body.is_discarded())
                              data["body"] = body;
                          responder->envelope(data);
                      });
    }
    service.route("GET", QStringLiteral("/api/v1/native/test/status/:code"),
                  [](const Request& request, auto responder) {
                      const int code = request.params.value(QStringLiteral("code")).toInt();
                      Json body = Json::object();
                      body["status"] = false;
                      body["message"] = "A server text that the client never shows.";
                      const std::string dump = body.dump();
                      // The status comes from the path, so /status/503 answers 503. The byte array
                      // copies the text, with its length given, and does not depend on the local
                      // string.
                      responder->send(code, "application/json",
                                      QByteArray(dump.data(), qsizetype(dump.size())));
                  });
    // Replies of odd shapes.
    service.route("GET", QStringLiteral("/api/v1/native/test/reply/:kind"),
                  [](const Request& request, auto responder) {
                      const QString kind = request.params.value(QStringLiteral("kind"));
                      // Sends any body as given under status 200, whatever the type. Some kinds
                      // differ from a good reply by a single trait: "status-text" has the string
                      // "true" and "status-one" the number 1 in place of a JSON true. The kinds
                      // that need another status call send() or fail() themselves.
                      const auto jsonText = [&](const QByteArray& type, const char* body) {
                          responder->send(200, type, body);
                      };
                      if (kind == QLatin1String("html"))
                          jsonText("text/html", "<html><body>{\"status\":true}</body></html>");
                      else if (kind == QLatin1String("status-false"))
                          jsonText("application/json",
                                   R"({"status":false,"data":{"id":1},"message":"Server says no."})");
                      else if (kind == QLatin1String("status-text"))
                          jsonText("application/json", R"({"status":"true","data":{"id":1}})");
                      else if (kind == QLatin1String("status-one"))
                          jsonText("application/json", R"({"status":1,"data":{"id":1}})");
                      else if (kind == QLatin1String("top-array"))
                          jsonText("application/json", R"([{"status":true}])");
                      else if (kind == QLatin1String("empty-json"))
                          jsonText("application/json", "");
                      else if (kind == QLatin1String("broken-json"))
                          jsonText("application/json", R"({"status":true,)");
                      else if (kind == QLatin1String("suffix-json"))
                          jsonText("application/vnd.corvane+json; charset=utf-8",
                                   R"({"status":true,"data":[1,2],"misc":{"b":1,"a":2}})");
                      else if (kind == QLatin1String("text-json"))
                          jsonText("text/json", R"({"status":true,"data":"x"})");
                      else if (kind == QLatin1String("no-misc"))
                          jsonText("application/json", R"({"status":true,"data":{"z":1,"a":2}})");
                      else if (kind == QLatin1String("null-misc"))
                          jsonText("application/json", R"({"status":true,"data":null,"misc":null})");
                      else if (kind == QLatin1String("list-misc"))
                          jsonText("application/json", R"({"status":true,"data":1,"misc":[1]})");
                      else if (kind == QLatin1String("error-with-true"))
                          responder->send(500, "application/json", R"({"status":true,"data":"kept"})");
                      else if (kind == QLatin1String("redirect"))
                          responder->send(302, "text/html", "<a href=\"/api/v1/native/ping\">moved</a>",
                                          {{"Location", "/api/v1/native/ping"}});
                      else
                          responder->fail(404, QStringLiteral("Unknown reply kind."));
                  });
    // Answers only when the test releases it (or never).
    service.route("GET", QStringLiteral("/api/v1/native/test/hold"),
                  [state](const Request&, auto responder) { state().held.append(responder); });
    // Headers and a first piece at once, then silence.
    service.route("GET", QStringLiteral("/api/v1/native/test/hold-body"),
                  [state](const Request&, auto responder) {
                      // Announces 1024 bytes but sends 16, so the client keeps waiting for the
                      // other 1008.
                      responder->begin(200, {{"Content-Type", "application/octet-stream"}}, 1024);
                      responder->write(QByteArray(16, 'x'));
                      // The held list shares ownership of the responder, which keeps the
                      // unfinished reply open after this handler returns.
                      state().held.append(responder);
                  });

    // Downloads.
    const auto download = [authorized](const Request& request, auto responder) {
        // The 401 has been answered by then, so starting a stream would be a second reply.
        if (!authorized(request, responder))
            return;
        // A size that is not a number converts to 0 and gives an empty download.
        streamBytes(responder, request.params.value(QStringLiteral("size")).toLongLong());
    };
    service.route("GET", QStringLiteral("/api/v1/native/test/download/:size"), download);
    service.route("POST", QStringLiteral("/api/v1/native/test/download/:size"), download);
    // The variant decides how the target is spoiled. A name not listed below, "see-other"
    // included, keeps the plain storage address with the size from the query, while "relative" and
    // "no-host" always name an object of 16 bytes and ignore that size.
    const auto redirect = [authorized, state](const Request& request, auto responder) {
        if (!authorized(request, responder))
            return;
        const QString variant = request.params.value(QStringLiteral("variant"));
        const QString storage = state().storageOrigin;
        QString location =
            storage + QStringLiteral("/storage/objects/") + request.queryValue(QStringLiteral("size"));
        if (variant == QLatin1String("plain-http"))
            location.replace(QStringLiteral("https://"), QStringLiteral("http://"));
        else if (variant == QLatin1String("user-info"))
            location.replace(QStringLiteral("https://"), QStringLiteral("https://someone@"));
        else if (variant == QLatin1String("relative"))
            location = QStringLiteral("/storage/objects/16");
        else if (variant == QLatin1String("no-host"))
            location = QStringLiteral("https:///storage/objects/16");
        else if (variant == QLatin1String("none"))
            location.clear();
        else if (variant == QLatin1String("twice"))
            location = storage + QStringLiteral("/storage/again");
        QList<QPair<QByteArray, QByteArray>> headers;
        // The "none" variant has cleared the location, so its reply is a redirect without a
        // Location header.
        if (!location.isEmpty())
            headers.append({"Location", location.toUtf8()});
        // After a 303 the client is to go on with GET whatever method it used, which suits the
        // storage path, as that is served for GET alone.
        responder->send(variant == QLatin1String("see-other") ? 303 : 302, "text/plain", "moved", headers);
    };
    service.route("GET", QStringLiteral("/api/v1/native/test/download-redirect/:variant"), redirect);
    service.route("POST", QStringLiteral("/api/v1/native/test/download-redirect/:variant"), redirect);

    // The storage stand-in: plain byte objects that refuse a bearer token.
    service.route("GET", QStringLiteral("/storage/objects/:size"),
                  [](const Request& request, auto responder) {
                      // A client that carries its bearer token along when it follows a redirect
                      // gets this 400 instead of the bytes. Accept has to match exactly; a list or
                      // a wildcard is refused as well.
                      if (!request.header("authorization").isEmpty() ||
                          request.header("accept") != "application/octet-stream") {
                          responder->fail(400, QStringLiteral("Storage takes no credentials."));
                          return;
                      }
                      streamBytes(responder, request.params.value(QStringLiteral("size")).toLongLong());
                  });
    // The second hop of the "twice" variant. It needs no session and leads to an object of 8 bytes
    // at the service's own origin, which is read at the time of the request, not taken from
    // storageOrigin.
    service.route("GET", QStringLiteral("/storage/again"), [svc](const Request&, auto responder) {
        responder->send(302, "text/plain", "moved",
                        {{"Location", (svc->origin() + QStringLiteral("/storage/objects/8")).toUtf8()}});
    });
}

} // namespace devservice
