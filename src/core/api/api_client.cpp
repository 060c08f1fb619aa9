/*
 * Sends API calls and downloads over one HttpTransport, under an origin that configure has
 * accepted. request wraps raw and unpacks the JSON reply; raw adds the headers, and after a 401 it
 * renews the session and repeats the call once. Downloads go through downloadPieces, which yields
 * the body piece by piece and counts its bytes. Each running call keeps its cancellation token in
 * liveTokens_, so that closing or destroying the client can cancel them all. Each also records
 * generation_ at its start and compares it after waits, so a reply from an earlier session is not
 * handed to the next one.
 */
#include "core/api/api_client.h"

#include "build_config.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_lock_io.h"

#include <QRandomGenerator>
#include <QUrl>

namespace cr {

namespace {

// Removes a call's token from the live set on every way out.
class LiveTokenGuard {
public:
    LiveTokenGuard(QSet<CancellationHandle>* set, QPointer<QObject> owner, CancellationHandle token)
        : set_(set), owner_(std::move(owner)), token_(std::move(token)) {
        set_->insert(token_);
    }
    LiveTokenGuard(const LiveTokenGuard&) = delete;
    LiveTokenGuard& operator=(const LiveTokenGuard&) = delete;
    ~LiveTokenGuard() { release(); }
    // Safe to call twice: the first call resets token_, which makes the destructor's call do
    // nothing. The set lives inside the client, so it is touched only while owner_ still points to
    // one.
    void release() {
        if (token_ && owner_)
            set_->remove(token_);
        token_.reset();
    }

private:
    QSet<CancellationHandle>* set_;
    QPointer<QObject> owner_;
    CancellationHandle token_;
};

QByteArray randomBoundary() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray out = "crboundary";
    // sizeof counts the terminating zero, so the bound is 62 and the index runs from 0 to 61. The
    // result has 10 fixed and 24 random characters.
    for (int i = 0; i < 24; ++i)
        out += alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))];
    return out;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// Reduces a server address to scheme, host and non-default port, or returns nothing. A path other
// than "/", user info, a query or a fragment makes it refuse the address instead of dropping that
// part.
std::optional<QString> serviceOriginOf(const QString& server) {
    const QString text = server.trimmed();
    const QUrl address(text, QUrl::StrictMode);
    if (text.isEmpty() || !address.isValid() || address.isRelative())
        return std::nullopt;
    const QString host = address.host();
    if (host.isEmpty() || !address.userInfo().isEmpty() || address.hasQuery() || address.hasFragment())
        return std::nullopt;
    const QString path = address.path();
    if (!path.isEmpty() && path != QLatin1String("/"))
        return std::nullopt;
    const QString scheme = address.scheme().toLower();
    int defaultPort = 443;
    // Plain http is accepted only for this machine's own loopback names; other hosts need https.
    if (scheme == QLatin1String("http")) {
        if (host != QLatin1String("localhost") && host != QLatin1String("127.0.0.1") &&
            host != QLatin1String("::1"))
            return std::nullopt;
        defaultPort = 80;
    } else if (scheme != QLatin1String("https")) {
        return std::nullopt;
    }
    // QUrl returns an IPv6 host without its brackets, so they are put back; otherwise its colons
    // would run into the port.
    QString origin = scheme + QStringLiteral("://") +
                     (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host);
    // port() is -1 when the address names none. With https, 443 is left out and 8443 is kept, so
    // two spellings of one origin compare equal.
    const int port = address.port();
    if (port >= 0 && port != defaultPort)
        origin += QLatin1Char(':') + QString::number(port);
    return origin;
}

namespace {

// A path of letters, digits, "-", ".", "_", "~" and "/" alone: nothing in it is decoded, and it
// has neither a scheme nor an authority.
bool plainPath(const QString& path) {
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
              u == '.' || u == '_' || u == '~' || u == '/'))
            return false;
    }
    return true;
}

} // namespace

// Accepts a path to append to server_: it must start with exactly one slash and have no ".."
// segment, so it can neither name another host nor climb upwards.
bool isAcceptedApiPath(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QStringLiteral("//")))
        return false;
    // The common case without the URL parser (a backup checks one path per file).
    if (plainPath(path)) {
        // Walks the segments without allocating. For "/a/.." they are [0,0), [1,2) and [3,5); the
        // last is two dots long and is refused, while "/a/..b" passes because its last segment has
        // three characters.
        for (qsizetype at = 0; at <= path.size();) {
            qsizetype end = path.indexOf(QLatin1Char('/'), at);
            if (end < 0)
                end = path.size();
            if (end - at == 2 && path[at] == QLatin1Char('.') && path[at + 1] == QLatin1Char('.'))
                return false;
            at = end + 1;
        }
        return true;
    }
    const QUrl reference(path, QUrl::TolerantMode);
    if (!reference.isValid() || !reference.scheme().isEmpty() || !reference.authority().isEmpty())
        return false;
    const QString beforeQuery = path.section(QLatin1Char('?'), 0, 0);
    // Percent signs and queries end up here. Each segment is also checked decoded, so "%2e%2e",
    // "%2F" and "%5C" are refused as their plain forms would be. Text after "?" is not split into
    // segments.
    for (const QString& piece : beforeQuery.split(QLatin1Char('/'))) {
        const QString decoded = QUrl::fromPercentEncoding(piece.toUtf8());
        if (piece == QLatin1String("..") || decoded == QLatin1String("..") ||
            decoded.contains(QLatin1Char('\\')) || decoded.contains(QLatin1Char('/')))
            return false;
    }
    return true;
}

QString builtInServiceOrigin() {
    QString origin = QStringLiteral(CR_SERVICE_ORIGIN);
#if CR_DEVELOPMENT_BUILD
    const QString fromEnv = qEnvironmentVariable("CORVANE_RIDIRA_SERVICE_ORIGIN").trimmed();
    if (!fromEnv.isEmpty())
        origin = fromEnv;
#endif
    // A value that serviceOriginOf refuses is returned unchanged, so that configure is the one to
    // throw for it.
    return serviceOriginOf(origin).value_or(origin);
}

ApiClient::ApiClient(SecureStorage* storage, ApiTimeouts timeouts, QObject* parent)
    : QObject(parent), lock_(&withSessionLock), vault_(storage),
      transport_(new HttpTransport(timeouts, this)) {}

ApiClient::~ApiClient() {
    cancelLiveCalls();
}

// Throws on a refused address and leaves the earlier server_ in place.
void ApiClient::configure(const QString& server) {
    const auto origin = serviceOriginOf(server);
    if (!origin)
        throw ApiFailure(failure::configureHttps, 0);
    server_ = *origin;
}

QString ApiClient::url(const QString& path) const {
    if (server_.isEmpty())
        throw ApiFailure(failure::configureFirst, 0);
    if (!isAcceptedApiPath(path))
        throw ApiFailure(failure::invalidPath, 0);
    return server_ + path;
}

// Sends one call and returns its reply whatever the HTTP status; only transport, session and
// renewal problems throw. A 401 on an authenticated call with retry set leads to refresh and a
// single repeat.
QCoro::Task<HttpReply> ApiClient::raw(QString method, QString path, RawOptions options) {
    // A client destroyed during a wait ends its calls as cancelled instead of being touched.
    const QPointer<ApiClient> self(this);
    const qint64 recorded = generation_;
    if (options.authenticated && !credentials_)
        throw ApiFailure(failure::signInToContinue, 401);
    // A caller's own token is used when given, so the same handle serves both the caller's cancel
    // and cancelLiveCalls.
    CancellationHandle token = options.cancellation ? options.cancellation : newCancellation();
    LiveTokenGuard live(&liveTokens_, this, token);

    HttpReply reply;
    bool refreshNeeded = false;
    {
        HttpRequestSpec outgoing;
        outgoing.method = method.toLatin1();
        outgoing.url = QUrl(url(path), QUrl::TolerantMode);
        outgoing.type = options.type;
        outgoing.body = options.body;
        QByteArray contentType = "application/json";
        if (auto* form = std::get_if<MultipartForm>(&outgoing.body)) {
            // The boundary is set on the outgoing copy, not on options.body, so a repeated call
            // draws a new one. A boundary chosen by the caller is kept.
            if (form->boundary.isEmpty())
                form->boundary = randomBoundary();
            contentType = "multipart/form-data; boundary=" + form->boundary;
        }
        outgoing.headers = {{"accept", "application/json"}, {"content-type", contentType}};
        if (options.authenticated)
            outgoing.headers.append({"authorization", "Bearer " + credentials_->accessToken.toUtf8()});
        for (const auto& [name, value] : options.headers) {
            // Names are compared in lower case, so a caller's "Accept" overwrites the default
            // accept entry instead of adding a second one.
            const QByteArray lower = name.toLower().toLatin1();
            bool replaced = false;
            for (auto& header : outgoing.headers)
                if (header.first == lower) {
                    header.second = value.toUtf8();
                    replaced = true;
                }
            if (!replaced)
                outgoing.headers.append({lower, value.toUtf8()});
        }
        try {
            reply = co_await transport_->send(std::move(outgoing), token);
        } catch (const TransportError& error) {
            throw ApiFailure(error.cancelled || !self ? failure::cancelled : failure::unreachable, 0);
        }
    }
    if (!self)
        throw ApiFailure(failure::cancelled, 0);
    // The session changed while the call was out, so the reply belongs to the earlier one. Its
    // unread stream is aborted before the call fails.
    if (options.authenticated && generation_ != recorded) {
        if (reply.stream)
            reply.stream->abort();
        throw ApiFailure(failure::sessionChanged, 401);
    }
    refreshNeeded = reply.status == 401 && options.authenticated && options.retry;
    if (!refreshNeeded) {
        // A streamed body is read under the caller's own token from here on.
        if (reply.stream)
            live.release();
        co_return reply;
    }
    if (reply.stream)
        reply.stream->abort();

    // The error is stored because co_await is not allowed inside a catch block, and ending the
    // session below has to await clear.
    std::exception_ptr refreshError;
    try {
        co_await refresh();
    } catch (...) {
        refreshError = std::current_exception();
    }
    if (!self)
        throw ApiFailure(failure::cancelled, 0);
    if (refreshError) {
        bool endsSession = false;
        try {
            std::rethrow_exception(refreshError);
        } catch (const ApiFailure& f) {
            // Only a 401 or 403 from the renewal ends the session; being unreachable, for
            // instance, leaves it as it is. The generation check keeps a late refusal from
            // clearing a session that began in the meantime.
            endsSession = (f.status() == 401 || f.status() == 403) && generation_ == recorded;
        } catch (...) {
        }
        if (endsSession) {
            co_await clear();
            if (self && onSessionLost_)
                onSessionLost_();
        }
        std::rethrow_exception(refreshError);
    }
    // A streamed body has been consumed by the first attempt and cannot be sent again. The session
    // is renewed by now, so the caller can start the upload afresh.
    if (std::holds_alternative<ByteStreamBody>(options.body))
        throw ApiFailure(failure::uploadRenewed, 0);
    RawOptions again = std::move(options);
    // Turning retry off limits the repeat to one: a second 401 is returned as an ordinary reply.
    again.retry = false;
    again.cancellation = token;
    // The repeated call registers the same token itself, and the set holds one entry per token, so
    // this guard lets go first.
    live.release();
    co_return co_await raw(std::move(method), std::move(path), std::move(again));
}

// Succeeds only for a JSON object whose status member is the boolean true. Anything else throws
// with the HTTP status, so a 200 reply with status false fails too and carries 200. A missing data
// member becomes JSON null.
QCoro::Task<ApiReply> ApiClient::request(QString method, QString path, RequestOptions options) {
    RawOptions raw;
    raw.body = std::move(options.body);
    raw.authenticated = options.authenticated;
    raw.headers = std::move(options.headers);
    HttpReply reply = co_await this->raw(std::move(method), std::move(path), std::move(raw));
    if (reply.isJson && reply.json.is_object()) {
        const auto status = reply.json.find("status");
        if (status != reply.json.end() && status->is_boolean() && status->get<bool>()) {
            ApiReply out;
            const auto misc = reply.json.find("misc");
            if (misc != reply.json.end() && !misc->is_null()) {
                if (!misc->is_object())
                    throw std::runtime_error("The reply's misc member is not an object.");
                out.misc = std::move(*misc);
            }
            // Moved, not copied: a long list is the most of the reply.
            const auto data = reply.json.find("data");
            out.data = data == reply.json.end() ? Json(nullptr) : std::move(*data);
            co_return out;
        }
    }
    throw ApiFailure(failureTextForStatus(reply.status), reply.status);
}

void ApiClient::cancelLiveCalls() {
    // Works on a copy, because a cancelled call's guard may remove its token from liveTokens_
    // while the loop runs.
    const auto tokens = liveTokens_;
    for (const auto& token : tokens)
        token->cancel();
}

void ApiClient::close() {
    cancelLiveCalls();
    transport_->close();
}

void ApiClient::setCredentials(std::shared_ptr<const SessionCredentials> credentials) {
    credentials_ = std::move(credentials);
    Q_EMIT sessionChanged();
}

QCoro::Task<QByteArray> ApiClient::download(QString path, DownloadOptions options) {
    auto pieces = downloadPieces(std::move(path), std::move(options.postBody), options.expectedBytes);
    QByteArray buffer;
    auto it = co_await pieces.begin();
    while (it != pieces.end()) {
        const QByteArray& piece = *it;
        // Checked before appending, so the buffer never exceeds the limit: with maxBytes 10 and 8
        // bytes held, a piece of 2 fits and a piece of 3 throws.
        if (qint64(buffer.size()) + qint64(piece.size()) > options.maxBytes)
            throw ApiFailure(failure::downloadTooLarge, 0);
        buffer += piece;
        co_await ++it;
    }
    co_return buffer;
}

QCoro::AsyncGenerator<QByteArray> ApiClient::downloadStream(QString path,
                                                            std::optional<qint64> expectedBytes) {
    return downloadPieces(std::move(path), std::nullopt, expectedBytes);
}

QCoro::AsyncGenerator<QByteArray> ApiClient::downloadPieces(QString path, std::optional<Json> postBody,
                                                            std::optional<qint64> expectedBytes) {
    const QPointer<ApiClient> self(this);
    const qint64 recorded = generation_;
    CancellationHandle token = newCancellation();
    LiveTokenGuard live(&liveTokens_, this, token);
    std::shared_ptr<ReplyBodyStream> body;
    // Aborts the transfer on every early exit, including a consumer that drops the generator
    // between pieces. It is declared after body, so it is destroyed first and its pointer is still
    // valid then.
    struct StopReading {
        std::shared_ptr<ReplyBodyStream>* body;
        ~StopReading() {
            if (*body)
                (*body)->abort();
        }
    } stopReading{&body};

    RawOptions options;
    if (postBody)
        options.body = *postBody;
    options.type = ReplyType::ByteStream;
    options.cancellation = token;
    HttpReply reply =
        co_await raw(QString::fromLatin1(postBody ? "POST" : "GET"), std::move(path), std::move(options));
    if (!self)
        throw ApiFailure(failure::downloadInterrupted, 0);
    // raw hands the body over; this transfer keeps its own token live until the end.
    liveTokens_.insert(token);
    body = reply.stream;

    if (isRedirect(reply.status)) {
        if (body)
            body->abort();
        body.reset();
        // A redirect is followed only for a GET and only to an absolute https address with a host
        // and no user info. A relative location has no scheme and is refused.
        const QUrl target(QString::fromUtf8(reply.header("location")), QUrl::StrictMode);
        if (postBody || !target.isValid() || target.scheme() != QLatin1String("https") ||
            target.host().isEmpty() || !target.userInfo().isEmpty())
            throw ApiFailure(failure::invalidDownloadUrl, 0);
        HttpRequestSpec outgoing;
        outgoing.method = "GET";
        outgoing.url = target;
        // Sent straight through the transport with this single header, so the bearer token does
        // not go to the redirect target. A further redirect is not followed; it fails the status
        // 200 check below.
        outgoing.headers = {{"accept", "application/octet-stream"}};
        outgoing.type = ReplyType::ByteStream;
        bool failed = false;
        try {
            reply = co_await transport_->send(std::move(outgoing), token);
        } catch (const TransportError&) {
            failed = true;
        }
        if (!self)
            throw ApiFailure(failure::downloadInterrupted, 0);
        if (failed) {
            if (generation_ != recorded)
                throw ApiFailure(failure::sessionChanged, 401);
            throw ApiFailure(failure::downloadInterrupted, 0);
        }
        body = reply.stream;
    }
    if (reply.status != 200 || !body)
        throw ApiFailure(failure::downloadFailed, reply.status);
    // A body that ends where the connection closed is whole only when its size is known.
    const bool endsAtClose = reply.endsAtClose;
    qint64 received = 0;

    for (;;) {
        std::optional<QByteArray> piece;
        bool failed = false;
        try {
            piece = co_await body->next();
        } catch (const TransportError&) {
            failed = true;
        }
        // The order decides which error the caller sees: a destroyed client first, then a changed
        // session, and a plain transport failure last, since ending a session may itself cut the
        // transfer.
        if (!self)
            throw ApiFailure(failure::downloadInterrupted, 0);
        if (generation_ != recorded)
            throw ApiFailure(failure::sessionChanged, 401);
        if (failed)
            throw ApiFailure(failure::downloadInterrupted, 0);
        if (!piece) {
            // With 100 bytes expected, an end after 60 is an interruption. Without an expected
            // size, only an end marked by the closing connection is refused, as it looks the same
            // as a cut one.
            if (expectedBytes ? received != *expectedBytes : endsAtClose)
                throw ApiFailure(failure::downloadInterrupted, 0);
            // Read to its end: the transfer is let go, not aborted, so its connection can serve
            // the next one.
            body.reset();
            break;
        }
        received += piece->size();
        // Stops as soon as the total passes the expected size, before the surplus piece reaches
        // the consumer.
        if (expectedBytes && received > *expectedBytes)
            throw ApiFailure(failure::downloadInterrupted, 0);
        co_yield *piece;
    }
}

std::shared_ptr<ApiClient> createApiClient(ProviderRef& ref) {
    const bool live = ref.read(liveModeProvider);
    SecureStorage* storage = ref.read(secureStorageProvider).storage.data();
    std::shared_ptr<ApiClient> client;
    if (!storage && !live) {
        // Preview mode without a registered store (views shown outside the program): nothing lasts
        // beyond the process, and the live program never takes this branch.
        auto* memory = new MemorySecureStorage();
        client = makeShared<ApiClient>(memory);
        // The client takes ownership of the store. Child objects are deleted after the client's
        // own members, so the store outlives the vault_ that was built on it.
        memory->setParent(client.get());
    } else {
        client = makeShared<ApiClient>(storage);
    }
    QPointer<ApiClient> guard = client.get();
    // Others may still share the client when the provider is disposed, so it is closed explicitly;
    // the guard covers the case where it is already gone.
    ref.onDispose([guard] {
        if (guard)
            guard->close();
    });
    return client;
}

} // namespace cr
