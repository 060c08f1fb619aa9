#include "core/api/http_transport.h"

#include <QHttpMultiPart>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <coroutine>
#include <utility>

namespace cr {

namespace {

// A streamed reply is handed on in pieces of up to this size, and the network layer buffers at most
// a few of them: a slow reader holds the sender back instead of piling the body up in memory.
constexpr qint64 pieceBytes = 1024 * 1024;
constexpr qint64 streamedReadBuffer = 4 * pieceBytes;

bool isJsonType(const QByteArray& contentType) {
    QByteArray type = contentType;
    const qsizetype semi = type.indexOf(';');
    if (semi >= 0)
        type = type.left(semi);
    type = type.trimmed().toLower();
    if (type == "application/json" || type == "text/json")
        return true;
    const qsizetype slash = type.indexOf('/');
    return slash > 0 && type.mid(slash + 1).endsWith("+json");
}

// Errors of the connection itself, as opposed to the errors Qt derives from an HTTP status.
bool isTransportLevel(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code >= 1 && code <= 99) || (code >= 101 && code <= 104) || code == 199;
}

// A JSON-mode reply body: JSON when the type says so and it parses, text otherwise.
void decodeBody(HttpReply& reply, const QByteArray& body) {
    if (isJsonType(reply.header("content-type"))) {
        if (body.isEmpty()) {
            reply.isJson = true;
            reply.json = nullptr;
        } else {
            reply.json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
            reply.isJson = !reply.json.is_discarded();
            if (!reply.isJson) {
                reply.json = nullptr;
                reply.text = QString::fromUtf8(body);
            }
        }
    } else {
        reply.text = QString::fromUtf8(body);
    }
}

// Streamed uploads: bytes kept in the socket's buffer before the body device is read again, the
// most read from it at once, and the largest reply accepted.
constexpr qint64 uploadHighWater = 4 * 1024 * 1024;
constexpr qint64 uploadPieceBytes = 1024 * 1024;
constexpr qint64 uploadReplyLimit = 32 * 1024 * 1024;

// The size of a body whose length the caller gave, else the device's own size (-1 when unknown).
qint64 uploadLength(const HeaderList& headers, const QIODevice& device) {
    for (const auto& [name, value] : headers)
        if (name.toLower() == "content-length") {
            bool ok = false;
            const qint64 n = value.trimmed().toLongLong(&ok);
            return ok && n >= 0 ? n : -1;
        }
    return device.isSequential() ? -1 : device.size() - device.pos();
}

// The one coroutine of an exchange that waits for news from its socket. A wake-up resumes it from
// the event loop, once however many signals came meanwhile, never inside the signal that woke it.
class SocketWaiter {
public:
    explicit SocketWaiter(QObject* owner) : owner_(owner) {}

    struct Next {
        SocketWaiter* waiter;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { waiter->handle_ = h; }
        void await_resume() const noexcept {}
    };
    Next next() { return Next{this}; }

    void wake() {
        if (!handle_ || queued_)
            return;
        queued_ = true;
        QMetaObject::invokeMethod(
            owner_,
            [this] {
                queued_ = false;
                auto h = std::exchange(handle_, {});
                if (h)
                    h.resume();
            },
            Qt::QueuedConnection);
    }

private:
    QObject* owner_;
    std::coroutine_handle<> handle_;
    bool queued_ = false;
};

} // namespace

// A streamed upload over a connection of its own. Qt's network layer reads an upload device in
// 16 KiB pieces, each a round trip between its thread and this one, which holds an upload far below
// the speed of the disk and of hashing; here the body goes out in large pieces, held back only by
// the socket's buffer, with the same watchdogs as every other exchange. The connection is closed
// after the reply.
class SocketUpload : public QObject {
public:
    SocketUpload(HttpTransport* transport, CancellationHandle token)
        : transport_(transport), timeouts_(transport->timeouts()), token_(std::move(token)) {
        transport_->uploads_.insert(this);
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { stop(false); });
        connect(token_.get(), &CancellationToken::cancelled, this, [this] { stop(true); });
    }

    ~SocketUpload() override {
        if (transport_)
            transport_->uploads_.remove(this);
        if (socket_) {
            socket_->disconnect(this);
            socket_->abort();
            socket_->deleteLater();
        }
        if (device_)
            device_->disconnect(this);
    }

    void closeFromTransport() {
        transport_ = nullptr;
        stop(true);
    }

    QCoro::Task<HttpReply> run(HttpRequestSpec outgoing) {
        device_ = std::get<ByteStreamBody>(outgoing.body).device;
        length_ = uploadLength(outgoing.headers, *device_);
        const QUrl& url = outgoing.url;
        const bool tls = url.scheme() == QLatin1String("https");
        if (token_->isCancelled() || !transport_ || transport_->closed())
            throw TransportError{true};
        if ((!tls && url.scheme() != QLatin1String("http")) || url.host().isEmpty() || length_ < 0)
            throw TransportError{false};

        QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
        if (host.contains(':'))
            host = '[' + host + ']';
        const int defaultPort = tls ? 443 : 80;
        const int port = url.port(defaultPort);
        QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty())
            target = "/";
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        head_ = outgoing.method + ' ' + target + " HTTP/1.1\r\nhost: " + host;
        if (port != defaultPort)
            head_ += ':' + QByteArray::number(port);
        head_ += "\r\n";
        bool hasLength = false;
        for (const auto& [name, value] : outgoing.headers) {
            // This path writes the head by hand: a line break in a field would start a new one.
            const auto breaksLine = [](const QByteArray& field) {
                return field.contains('\r') || field.contains('\n') || field.contains('\0');
            };
            if (breaksLine(name) || breaksLine(value))
                throw TransportError{false};
            const QByteArray lower = name.toLower();
            if (lower == "host" || lower == "connection" || lower == "transfer-encoding")
                continue;
            hasLength = hasLength || lower == "content-length";
            head_ += name + ": " + value + "\r\n";
        }
        if (!hasLength)
            head_ += "content-length: " + QByteArray::number(length_) + "\r\n";
        head_ += "connection: close\r\n\r\n";

        QSslSocket* ssl = nullptr;
        if (tls) {
            ssl = new QSslSocket();
            socket_ = ssl;
            connect(ssl, &QSslSocket::encrypted, this, [this] { startSending(); });
        } else {
            socket_ = new QTcpSocket();
            connect(socket_, &QAbstractSocket::connected, this, [this] { startSending(); });
        }
        connect(socket_, &QAbstractSocket::bytesWritten, this, [this] { onWritten(); });
        connect(socket_, &QIODevice::readyRead, this, [this] { onReadable(); });
        connect(socket_, &QAbstractSocket::disconnected, this, [this] { onClosed(); });
        connect(socket_, &QAbstractSocket::errorOccurred, this, [this] { onClosed(); });
        connect(device_.get(), &QIODevice::readyRead, this, [this] { pump(); });
        timer_.start(timeouts_.connect);
        if (ssl)
            ssl->connectToHostEncrypted(url.host(), quint16(port));
        else
            socket_->connectToHost(url.host(), quint16(port));

        while (!complete_ && !error_)
            co_await waiter_.next();
        if (error_)
            throw *error_;
        if (status_ >= 600)
            throw TransportError{false};
        HttpReply reply;
        reply.status = status_;
        reply.headers = headers_;
        decodeBody(reply, body_);
        co_return reply;
    }

private:
    enum class Phase { Connecting, Sending, AwaitingHeaders, Body, Done };

    void wake() { waiter_.wake(); }

    void stop(bool cancelled) {
        if (complete_ || error_)
            return;
        error_ = TransportError{cancelled};
        timer_.stop();
        phase_ = Phase::Done;
        if (socket_)
            socket_->abort();
        wake();
    }

    void startSending() {
        if (phase_ != Phase::Connecting)
            return;
        phase_ = Phase::Sending;
        timer_.start(timeouts_.send);
        socket_->write(head_);
        head_.clear();
        pump();
    }

    // Feeds the socket from the body device while its buffer has room.
    void pump() {
        if (phase_ != Phase::Sending)
            return;
        while (sent_ < length_ && socket_->bytesToWrite() < uploadHighWater) {
            QByteArray piece(std::min(uploadPieceBytes, length_ - sent_), Qt::Uninitialized);
            const qint64 n = device_->read(piece.data(), piece.size());
            if (n < 0 || (n == 0 && device_->atEnd())) {
                // The body failed or ended before its length: it cannot be sent again.
                stop(token_->isCancelled());
                return;
            }
            if (n == 0)
                return; // the device signals readyRead when it has more
            piece.truncate(n);
            socket_->write(piece);
            sent_ += n;
        }
        if (sent_ >= length_ && socket_->bytesToWrite() == 0)
            awaitReply();
    }

    void onWritten() {
        if (phase_ != Phase::Sending)
            return;
        timer_.start(timeouts_.send);
        pump();
    }

    void awaitReply() {
        if (phase_ != Phase::Sending)
            return;
        phase_ = Phase::AwaitingHeaders;
        timer_.start(timeouts_.receive);
    }

    void onReadable() {
        if (complete_ || error_)
            return;
        in_ += socket_->readAll();
        if (in_.size() + body_.size() > uploadReplyLimit) {
            stop(false);
            return;
        }
        if (phase_ == Phase::Body || phase_ == Phase::AwaitingHeaders)
            timer_.start(timeouts_.receive);
        parse();
    }

    void parse() {
        while (!gotHeaders_) {
            const qsizetype end = in_.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = in_.left(end).split('\n');
            in_.remove(0, end + 4);
            const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
            bool ok = false;
            const int status =
                statusLine.size() >= 2 && statusLine[0].startsWith("HTTP/1.") ? statusLine[1].toInt(&ok) : 0;
            if (!ok) {
                stop(false);
                return;
            }
            if (status >= 100 && status < 200)
                continue; // an interim answer
            status_ = status;
            headers_.clear();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    headers_.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
            }
            gotHeaders_ = true;
            // A reply before the whole body went out (an early refusal) ends the sending.
            phase_ = Phase::Body;
            timer_.start(timeouts_.receive);
            QByteArray length, encoding;
            for (const auto& [name, value] : std::as_const(headers_)) {
                if (name == "content-length")
                    length = value;
                else if (name == "transfer-encoding")
                    encoding = value.toLower();
            }
            chunked_ = encoding.contains("chunked");
            if (status_ == 204 || status_ == 304) {
                remaining_ = 0;
            } else if (!chunked_ && !length.isEmpty()) {
                remaining_ = length.toLongLong(&ok);
                if (!ok || remaining_ < 0) {
                    stop(false);
                    return;
                }
            } else {
                remaining_ = -1; // chunked, or until the connection closes
            }
        }
        if (chunked_) {
            for (;;) {
                if (chunkLeft_ > 0) {
                    const qint64 n = std::min<qint64>(chunkLeft_, in_.size());
                    body_ += in_.left(n);
                    in_.remove(0, n);
                    chunkLeft_ -= n;
                    if (chunkLeft_ > 0)
                        return;
                    chunkTrailer_ = true;
                }
                const qsizetype eol = in_.indexOf("\r\n");
                if (eol < 0)
                    return;
                const QByteArray line = in_.left(eol).trimmed();
                in_.remove(0, eol + 2);
                if (chunkTrailer_) {
                    chunkTrailer_ = false; // the line end after a chunk's data
                    if (!line.isEmpty()) {
                        stop(false);
                        return;
                    }
                    continue;
                }
                if (lastChunk_) {
                    if (line.isEmpty()) {
                        finish();
                        return;
                    }
                    continue; // a trailer field
                }
                bool ok = false;
                const qsizetype semi = line.indexOf(';');
                const qint64 size = (semi < 0 ? line : line.left(semi)).toLongLong(&ok, 16);
                if (!ok || size < 0) {
                    stop(false);
                    return;
                }
                if (size == 0)
                    lastChunk_ = true;
                else
                    chunkLeft_ = size;
            }
        }
        if (remaining_ >= 0) {
            const qint64 n = std::min<qint64>(remaining_, in_.size());
            body_ += in_.left(n);
            in_.remove(0, n);
            remaining_ -= n;
            if (remaining_ == 0)
                finish();
            return;
        }
        body_ += in_;
        in_.clear();
    }

    void finish() {
        complete_ = true;
        phase_ = Phase::Done;
        timer_.stop();
        socket_->disconnect(this);
        socket_->abort();
        wake();
    }

    void onClosed() {
        if (complete_ || error_)
            return;
        onReadable();
        if (complete_ || error_)
            return;
        // A body that runs until the connection closes is complete now; anything else broke off.
        if (gotHeaders_ && !chunked_ && remaining_ < 0)
            finish();
        else
            stop(false);
    }

    QPointer<HttpTransport> transport_;
    ApiTimeouts timeouts_;
    CancellationHandle token_;
    std::shared_ptr<QIODevice> device_;
    QAbstractSocket* socket_ = nullptr;
    QTimer timer_;
    Phase phase_ = Phase::Connecting;
    QByteArray head_;
    qint64 length_ = 0;
    qint64 sent_ = 0;
    QByteArray in_;
    bool gotHeaders_ = false;
    int status_ = 0;
    HeaderList headers_;
    QByteArray body_;
    bool chunked_ = false;
    bool chunkTrailer_ = false;
    bool lastChunk_ = false;
    qint64 chunkLeft_ = 0;
    qint64 remaining_ = -1;
    bool complete_ = false;
    std::optional<TransportError> error_;
    SocketWaiter waiter_{this};
};

class HttpExchange : public QObject {
public:
    HttpExchange(HttpTransport* transport, CancellationHandle token)
        : transport_(transport), timeouts_(transport->timeouts()), token_(std::move(token)) {
        transport_->open_.insert(this);
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] {
            timedOut_ = true;
            stopReply();
        });
        connect(token_.get(), &CancellationToken::cancelled, this, [this] {
            cancelled_ = true;
            stopReply();
        });
        if (token_->isCancelled())
            cancelled_ = true;
    }

    ~HttpExchange() override {
        if (transport_)
            transport_->open_.remove(this);
        releaseReply();
    }

    void start(const HttpRequestSpec& outgoing) {
        if (cancelled_ || transport_->closed())
            return;
        QNetworkRequest request(outgoing.url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        for (const auto& [name, value] : outgoing.headers)
            request.setRawHeader(name, value);

        QNetworkAccessManager* manager = transport_->manager_;
        hasBody_ = true;
        if (const auto* json = std::get_if<Json>(&outgoing.body)) {
            const std::string text = json->dump();
            reply_ = manager->sendCustomRequest(request, outgoing.method,
                                                QByteArray(text.data(), qsizetype(text.size())));
        } else if (const auto* bytes = std::get_if<QByteArray>(&outgoing.body)) {
            reply_ = manager->sendCustomRequest(request, outgoing.method, *bytes);
        } else if (const auto* stream = std::get_if<ByteStreamBody>(&outgoing.body)) {
            upload_ = stream->device;
            reply_ = manager->sendCustomRequest(request, outgoing.method, upload_.get());
        } else if (const auto* form = std::get_if<MultipartForm>(&outgoing.body)) {
            auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
            if (!form->boundary.isEmpty())
                multi->setBoundary(form->boundary);
            for (const auto& part : form->parts) {
                QHttpPart p;
                QByteArray disposition = "form-data; name=\"" + part.name + '"';
                if (!part.fileName.isEmpty())
                    disposition += "; filename=\"" + part.fileName.toUtf8() + '"';
                p.setRawHeader("content-disposition", disposition);
                if (!part.contentType.isEmpty())
                    p.setRawHeader("content-type", part.contentType);
                p.setBody(part.data);
                multi->append(p);
            }
            reply_ = manager->sendCustomRequest(request, outgoing.method, multi);
            multi->setParent(reply_);
        } else {
            hasBody_ = false;
            reply_ = manager->sendCustomRequest(request, outgoing.method);
        }

        // Connecting ends with the first proof of a connection; a body then has the send limit
        // between two pieces written, and the reply headers the receive limit once it is all out.
        // (requestSent already comes once the request head is written, so it ends only the
        // connecting phase of a request with a body.)
        connect(reply_, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
            if (phase_ == Phase::Connecting && sent > 0)
                enter(Phase::Sending);
            if (phase_ != Phase::Sending)
                return;
            if (total > 0 && sent >= total)
                enter(Phase::AwaitingHeaders);
            else if (sent > 0)
                timer_.start(timeouts_.send);
        });
        // A finished TLS handshake proves the connection as well (a new HTTPS connection).
        connect(reply_, &QNetworkReply::encrypted, this, [this] {
            if (phase_ == Phase::Connecting)
                enter(hasBody_ ? Phase::Sending : Phase::AwaitingHeaders);
        });
        connect(reply_, &QNetworkReply::requestSent, this, [this] {
            if (phase_ == Phase::Connecting)
                enter(hasBody_ ? Phase::Sending : Phase::AwaitingHeaders);
        });
        if (outgoing.type == ReplyType::ByteStream)
            reply_->setReadBufferSize(streamedReadBuffer);
        connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { onHeaders(); });
        connect(reply_, &QNetworkReply::readyRead, this, [this] {
            onHeaders();
            if (!finished_)
                timer_.start(timeouts_.receive);
            wake();
        });
        connect(reply_, &QNetworkReply::finished, this, [this] {
            finished_ = true;
            timer_.stop();
            wake();
        });
        enter(Phase::Connecting);
    }

    // Waits until the reply headers are in; throws TransportError.
    QCoro::Task<int> waitHeaders() {
        for (;;) {
            throwIfStopped();
            if (!reply_)
                throw TransportError{true};
            if (headers_ || finished_)
                break;
            co_await waiter_.next();
        }
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || status.toInt() >= 600)
            throw TransportError{false};
        // Headers that arrived count as a reply even when the connection broke right after them;
        // the body reader reports that break.
        co_return status.toInt();
    }

    HeaderList headers() const {
        HeaderList out;
        if (!reply_)
            return out;
        for (const auto& [name, value] : reply_->rawHeaderPairs())
            out.append({name.toLower(), value});
        return out;
    }

    QCoro::Task<std::optional<QByteArray>> nextPiece() {
        for (;;) {
            throwIfStopped();
            if (!reply_)
                throw TransportError{cancelled_};
            if (reply_->bytesAvailable() > 0) {
                QByteArray piece = reply_->read(pieceBytes);
                co_return piece;
            }
            if (finished_) {
                if (reply_->error() != QNetworkReply::NoError && isTransportLevel(reply_->error()))
                    throw TransportError{false};
                co_return std::nullopt;
            }
            co_await waiter_.next();
        }
    }

    void abortTransfer() {
        stopped_ = true;
        stopReply();
    }

    // Called by the transport when it closes.
    void closeFromTransport() {
        transport_ = nullptr;
        closedByTransport_ = true;
        stopReply();
    }

private:
    enum class Phase { Connecting, Sending, AwaitingHeaders, Body };

    void throwIfStopped() const {
        if (cancelled_ || closedByTransport_ || stopped_)
            throw TransportError{true};
        if (timedOut_)
            throw TransportError{false};
    }

    void enter(Phase phase) {
        phase_ = phase;
        switch (phase) {
        case Phase::Connecting:
            timer_.start(timeouts_.connect);
            break;
        case Phase::Sending:
            timer_.start(timeouts_.send);
            break;
        case Phase::AwaitingHeaders:
        case Phase::Body:
            timer_.start(timeouts_.receive);
            break;
        }
    }

    void onHeaders() {
        if (headers_ || !reply_)
            return;
        if (!reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return;
        headers_ = true;
        enter(Phase::Body);
        wake();
    }

    void wake() { waiter_.wake(); }

    void stopReply() {
        timer_.stop();
        if (reply_ && !finished_)
            reply_->abort();
        wake();
    }

    void releaseReply() {
        if (!reply_)
            return;
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }

    QPointer<HttpTransport> transport_;
    ApiTimeouts timeouts_;
    CancellationHandle token_;
    QPointer<QNetworkReply> reply_;
    std::shared_ptr<QIODevice> upload_;
    QTimer timer_;
    Phase phase_ = Phase::Connecting;
    SocketWaiter waiter_{this};
    bool hasBody_ = false;
    bool headers_ = false;
    bool finished_ = false;
    bool timedOut_ = false;
    bool cancelled_ = false;
    bool stopped_ = false;
    bool closedByTransport_ = false;
};

QByteArray HttpReply::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

QCoro::Task<std::optional<QByteArray>> ReplyBodyStream::next() {
    if (!exchange_)
        co_return std::nullopt;
    auto keep = exchange_;
    co_return co_await keep->nextPiece();
}

void ReplyBodyStream::abort() {
    if (exchange_)
        exchange_->abortTransfer();
    exchange_.reset();
}

HttpTransport::HttpTransport(ApiTimeouts timeouts, QObject* parent)
    : QObject(parent), timeouts_(timeouts), manager_(new QNetworkAccessManager(this)) {
    manager_->setCookieJar(nullptr);
    manager_->setAutoDeleteReplies(false);
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpTransport::~HttpTransport() {
    close();
}

void HttpTransport::close() {
    closed_ = true;
    const auto open = open_;
    open_.clear();
    for (HttpExchange* exchange : open)
        exchange->closeFromTransport();
    const auto uploads = uploads_;
    uploads_.clear();
    for (SocketUpload* upload : uploads)
        upload->closeFromTransport();
    manager_->clearConnectionCache();
}

QCoro::Task<HttpReply> HttpTransport::send(HttpRequestSpec outgoing, CancellationHandle token) {
    if (closed_)
        throw TransportError{true};
    if (!token)
        token = newCancellation();
    if (const auto* stream = std::get_if<ByteStreamBody>(&outgoing.body);
        stream && stream->device && outgoing.type == ReplyType::Json &&
        uploadLength(outgoing.headers, *stream->device) >= 0) {
        auto upload = std::make_shared<SocketUpload>(this, token);
        co_return co_await upload->run(std::move(outgoing));
    }
    auto exchange = std::make_shared<HttpExchange>(this, token);
    exchange->start(outgoing);
    HttpReply reply;
    reply.status = co_await exchange->waitHeaders();
    reply.headers = exchange->headers();
    if (outgoing.type == ReplyType::ByteStream) {
        reply.stream = std::make_shared<ReplyBodyStream>(exchange);
        co_return reply;
    }
    QByteArray body;
    while (auto piece = co_await exchange->nextPiece())
        body += *piece;
    decodeBody(reply, body);
    co_return reply;
}

} // namespace cr
