#pragma once

// The HTTP client under the API client: one exchange at a time per call, watchdog timers of our own
// for connecting, sending, the reply headers and each body piece, and a cancellation token.

#include "core/api/cancellation.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace cr {

using Json = nlohmann::ordered_json;
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct ApiTimeouts {
    std::chrono::milliseconds connect{20000};
    // All reply headers after the request was sent (counted from then, however they trickle in),
    // and then each body piece after the previous one.
    std::chrono::milliseconds receive{45000};
    std::chrono::milliseconds send{300000};
};

// A body that the transfer's own thread reads straight into the connection, without a hop to the
// caller's thread for every piece.
class DirectBody {
public:
    virtual ~DirectBody() = default;
    virtual qint64 size() const = 0;
    // Called on the transfer's thread, one call at a time, at increasing offsets: copies up to room
    // bytes at offset into buffer and returns their count, or -1 when the body failed (the transfer
    // then stops; the body keeps the reason for its owner).
    virtual qint64 readAt(char* buffer, qint64 offset, qint64 room) = 0;
};

// A request body that is sent as it comes and cannot be sent twice: read from device on the
// caller's thread, or, when direct is set, by the transfer itself.
struct ByteStreamBody {
    std::shared_ptr<QIODevice> device;
    std::shared_ptr<DirectBody> direct;
};

struct MultipartPart {
    QByteArray name;
    QString fileName; // empty: a plain field
    QByteArray contentType;
    QByteArray data;
};
struct MultipartForm {
    QList<MultipartPart> parts;
    QByteArray boundary; // chosen by the client when empty
};

// None, a JSON value (sent as JSON), bytes sent unchanged, a byte stream, or a multipart form.
using ApiBody = std::variant<std::monostate, Json, QByteArray, ByteStreamBody, MultipartForm>;

enum class ReplyType { Json, ByteStream };

// A failure below HTTP: the call was cancelled, or the service could not be reached (connect, send
// or receive time-out, broken connection, certificate error, status of 600 or more).
struct TransportError {
    bool cancelled = false;
};

class HttpExchange;
class SocketUpload;

// The rest of a streamed reply, read piece by piece.
class ReplyBodyStream {
public:
    explicit ReplyBodyStream(std::shared_ptr<HttpExchange> exchange) : exchange_(std::move(exchange)) {}
    // The next piece, or none at the end; throws TransportError.
    QCoro::Task<std::optional<QByteArray>> next();
    // Stops reading and closes the transfer.
    void abort();

private:
    std::shared_ptr<HttpExchange> exchange_;
};

struct HttpReply {
    int status = 0;
    HeaderList headers; // names in lower case, in the reply's order
    // JSON mode: a JSON body decoded (null when empty), anything else kept as text.
    bool isJson = false;
    Json json;
    QString text;
    // Byte-stream mode: the body still to be read.
    std::shared_ptr<ReplyBodyStream> stream;
    // The body ends only where the connection closes (HTTP/1 without a length or chunks): a cut
    // body cannot be told from a whole one.
    bool endsAtClose = false;

    QByteArray header(const QByteArray& lowerName) const;
};

struct HttpRequestSpec {
    QByteArray method;
    QUrl url;
    HeaderList headers; // sent as given, in order
    ApiBody body;
    ReplyType type = ReplyType::Json;
};

class HttpTransport : public QObject {
    Q_OBJECT
public:
    explicit HttpTransport(ApiTimeouts timeouts = {}, QObject* parent = nullptr);
    ~HttpTransport() override;

    // Sends and waits for the reply headers (and the whole body in JSON mode). Redirects are never
    // followed; every status below 600 is a reply. A JSON body over the cap is not read: the reply
    // then has its status and no body. Nothing is sent twice, and a connection is reused only when
    // nothing came on it while it was idle. Throws TransportError.
    QCoro::Task<HttpReply> send(HttpRequestSpec outgoing, CancellationHandle token);

    // Aborts every open exchange; later sends fail.
    void close();
    bool closed() const { return closed_; }
    const ApiTimeouts& timeouts() const { return timeouts_; }

private:
    friend class HttpExchange;
    friend class SocketUpload;
    ApiTimeouts timeouts_;
    QNetworkAccessManager* manager_;
    QSet<HttpExchange*> open_;
    QSet<SocketUpload*> uploads_;
    bool closed_ = false;
};

} // namespace cr
