#include "core/api/http_transport.h"

#include <QHttpMultiPart>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <coroutine>

namespace cr {

namespace {

constexpr qint64 pieceBytes = 64 * 1024;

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

} // namespace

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

    void start(const HttpRequestSpec& spec) {
        if (cancelled_ || transport_->closed())
            return;
        QNetworkRequest request(spec.url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        for (const auto& [name, value] : spec.headers)
            request.setRawHeader(name, value);

        QNetworkAccessManager* manager = transport_->manager_;
        hasBody_ = true;
        if (const auto* json = std::get_if<Json>(&spec.body)) {
            const std::string text = json->dump();
            reply_ = manager->sendCustomRequest(request, spec.method,
                                                QByteArray(text.data(), qsizetype(text.size())));
        } else if (const auto* bytes = std::get_if<QByteArray>(&spec.body)) {
            reply_ = manager->sendCustomRequest(request, spec.method, *bytes);
        } else if (const auto* stream = std::get_if<ByteStreamBody>(&spec.body)) {
            upload_ = stream->device;
            reply_ = manager->sendCustomRequest(request, spec.method, upload_.get());
        } else if (const auto* form = std::get_if<MultipartForm>(&spec.body)) {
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
            reply_ = manager->sendCustomRequest(request, spec.method, multi);
            multi->setParent(reply_);
        } else {
            hasBody_ = false;
            reply_ = manager->sendCustomRequest(request, spec.method);
        }

        connect(reply_, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
            if (phase_ == Phase::Connecting && sent > 0)
                enter(Phase::Sending);
            if (phase_ == Phase::Sending && total > 0 && sent >= total)
                enter(Phase::AwaitingHeaders);
        });
        connect(reply_, &QNetworkReply::requestSent, this, [this] {
            if (phase_ == Phase::Connecting || phase_ == Phase::Sending)
                enter(Phase::AwaitingHeaders);
        });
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
            co_await Wake{this};
        }
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || status.toInt() >= 600)
            throw TransportError{false};
        if (finished_ && isTransportLevel(reply_->error()))
            throw TransportError{false};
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
            co_await Wake{this};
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

    struct Wake {
        HttpExchange* exchange;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { exchange->waiter_ = h; }
        void await_resume() const noexcept {}
    };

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

    void wake() {
        if (!waiter_ || resumeQueued_)
            return;
        resumeQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                resumeQueued_ = false;
                auto h = waiter_;
                waiter_ = {};
                if (h)
                    h.resume();
            },
            Qt::QueuedConnection);
    }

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
    std::coroutine_handle<> waiter_;
    bool resumeQueued_ = false;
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
    manager_->clearConnectionCache();
}

QCoro::Task<HttpReply> HttpTransport::send(HttpRequestSpec spec, CancellationHandle token) {
    if (closed_)
        throw TransportError{true};
    if (!token)
        token = newCancellation();
    auto exchange = std::make_shared<HttpExchange>(this, token);
    exchange->start(spec);
    HttpReply reply;
    reply.status = co_await exchange->waitHeaders();
    reply.headers = exchange->headers();
    if (spec.type == ReplyType::ByteStream) {
        reply.stream = std::make_shared<ReplyBodyStream>(exchange);
        co_return reply;
    }
    QByteArray body;
    while (auto piece = co_await exchange->nextPiece())
        body += *piece;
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
    co_return reply;
}

} // namespace cr
