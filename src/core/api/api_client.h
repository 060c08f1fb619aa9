#pragma once

// The one client of the service per process: the origin, the signed-in session, the session
// generation, the calls in flight and the token refresh.

#include "core/api/api_failure.h"
#include "core/api/cancellation.h"
#include "core/api/http_transport.h"
#include "core/async_mutex.h"
#include "core/providers.h"
#include "core/session/session_credentials.h"
#include "core/startup_providers.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace cr {

// A successful JSON call: the envelope's "data" and its "misc" object (empty when absent or null).
struct ApiReply {
    Json data;
    Json misc = Json::object();
};

// Caller headers, laid over the client's own; a name replaces one of the same name (any case).
using ApiHeaders = QList<QPair<QString, QString>>;

// Every member has an initializer so that designated initializers may name only some of them.
struct RawOptions {
    ApiBody body = {};
    bool authenticated = true;
    ApiHeaders headers = {};
    ReplyType type = ReplyType::Json;
    CancellationHandle cancellation = {};
    bool retry = true;
};

struct RequestOptions {
    ApiBody body = {};
    bool authenticated = true;
    ApiHeaders headers = {};
};

struct DownloadOptions {
    qint64 maxBytes = 20971520;
    std::optional<Json> postBody = {};
    // The size the caller knows of (a listing's): a body of any other size fails.
    std::optional<qint64> expectedBytes = {};
};

// The built-in service origin of this build (development builds may take it from the environment).
QString builtInServiceOrigin();
// The origin form of an accepted server address (see ApiClient::configure), or none.
std::optional<QString> serviceOriginOf(const QString& server);
// Whether an API path may be sent (begins with "/", no scheme or authority, no ".." or encoded
// separators before the query).
bool isAcceptedApiPath(const QString& path);

class ApiClient : public QObject {
    Q_OBJECT
public:
    using SessionLock = std::function<QCoro::Task<void>(std::function<QCoro::Task<void>()>)>;

    explicit ApiClient(SecureStorage* storage, ApiTimeouts timeouts = {}, QObject* parent = nullptr);
    ~ApiClient() override;

    // Origin and paths.
    void configure(const QString& server);
    QString url(const QString& path) const;

    // The transport shared by request, downloads and event streams.
    QCoro::Task<HttpReply> raw(QString method, QString path, RawOptions options = {});
    // One JSON call with the envelope rules.
    QCoro::Task<ApiReply> request(QString method, QString path, RequestOptions options = {});

    // Downloads: bounded into memory, or piece by piece. The stream starts when first read. A body
    // of another size than expectedBytes fails, and so does one that ends only where the connection
    // closed (no length, no chunks) unless expectedBytes says how long it is; a short body fails at
    // its end, so a reader must not take the pieces as a whole file before the stream ended.
    QCoro::Task<QByteArray> download(QString path, DownloadOptions options = {});
    QCoro::AsyncGenerator<QByteArray> downloadStream(QString path,
                                                     std::optional<qint64> expectedBytes = std::nullopt);

    // The session (shared with the other processes through the vault and the session lock).
    QCoro::Task<void> accept(ApiReply reply);
    QCoro::Task<bool> restore(std::optional<QString> expectedServer = std::nullopt);
    QCoro::Task<void> refresh();
    QCoro::Task<void> clear();

    // Cancels every call in flight and closes the connections; a closed client is not used again.
    void close();

    QString server() const { return server_; }
    std::shared_ptr<const SessionCredentials> credentials() const { return credentials_; }
    qint64 generation() const { return generation_; }
    const SecureCredentialVault& vault() const { return vault_; }
    int liveCallCount() const { return int(liveTokens_.size()); }

    // Run after a failed refresh has ended the session (not awaited).
    void setOnSessionLost(std::function<void()> callback) { onSessionLost_ = std::move(callback); }

Q_SIGNALS:
    // The credentials or the generation changed (sign-in, rotation, sign-out).
    void sessionChanged();

private:
    QCoro::AsyncGenerator<QByteArray> downloadPieces(QString path, std::optional<Json> postBody,
                                                     std::optional<qint64> expectedBytes);
    QCoro::Task<void> rotate();
    QCoro::Task<void> persist(std::function<QCoro::Task<void>()> action);
    void cancelLiveCalls();
    void setCredentials(std::shared_ptr<const SessionCredentials> credentials);

    SessionLock lock_;
    SecureCredentialVault vault_;
    HttpTransport* transport_;
    QString server_;
    std::shared_ptr<const SessionCredentials> credentials_;
    qint64 generation_ = 0;
    std::shared_ptr<SharedOutcome> pendingRefresh_;
    QSet<CancellationHandle> liveTokens_;
    AsyncMutex persistTail_;
    std::function<void()> onSessionLost_;
    // The session this client last stored or adopted: clear() deletes the stored entry only while it
    // still holds this session, so a newer sign-in of another process survives.
    std::shared_ptr<const SessionCredentials> stored_;
};

// The process's client over the registered secure store; closed when the scope disposes it.
std::shared_ptr<ApiClient> createApiClient(ProviderRef& ref);
inline const Provider<ApiClient> apiClientProvider{QStringLiteral("apiClient"), &createApiClient};

} // namespace cr
