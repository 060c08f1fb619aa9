#include "dev_service.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace devservice {

namespace {

std::vector<std::pair<const char*, DevService::Area>>& areas() {
    static std::vector<std::pair<const char*, DevService::Area>> list;
    return list;
}

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

constexpr qint64 inMemoryBodyLimit = 1024 * 1024;
constexpr qint64 headerLimit = 64 * 1024;
// What a connection takes from its socket at most before it is read, and what a spooled body may
// have waiting for its hash and its write before the connection stops reading (and TCP holds the
// client back).
constexpr qint64 socketReadBuffer = 2 * 1024 * 1024;
constexpr qint64 spoolHighWater = 4 * 1024 * 1024;
constexpr qint64 spoolLowWater = 1024 * 1024;

// A large request body on its way to disk: one thread hashes it and another writes it to the body
// file, each taking the pieces in order, so that receiving, hashing and writing overlap. The
// connection is told (through notify, on its own thread) when room frees up and when both are done.
class BodySpool {
public:
    // Without hashed, only the write lane runs and the hash stays empty.
    BodySpool(int fd, bool hashed, std::function<void()> notify)
        : fd_(fd), hashed_(hashed), notify_(std::move(notify)) {
        EVP_DigestInit_ex(hash_, EVP_sha256(), nullptr);
        if (!hashed_)
            finishedLanes_ = 1;
        for (int lane = hashed_ ? 0 : 1; lane < 2; ++lane)
            threads_[lane] = std::thread([this, lane] { run(lane); });
    }

    ~BodySpool() {
        {
            std::lock_guard lock(mutex_);
            for (Lane& l : lanes_)
                l.end = true;
            cancelled_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable())
                t.join();
        EVP_MD_CTX_free(hash_);
    }

    void add(const QByteArray& piece) {
        {
            std::lock_guard lock(mutex_);
            for (int lane = hashed_ ? 0 : 1; lane < 2; ++lane) {
                lanes_[lane].queue.push_back(piece);
                lanes_[lane].bytes += piece.size();
            }
        }
        wake_.notify_all();
    }

    // Bytes that the slower of the two has still to take; asks for a notice once it is low again
    // when it is high.
    qint64 backlog() {
        std::lock_guard lock(mutex_);
        const qint64 most = std::max(lanes_[0].bytes, lanes_[1].bytes);
        if (most > spoolHighWater)
            wantRoom_ = true;
        return most;
    }

    void finish() {
        {
            std::lock_guard lock(mutex_);
            for (Lane& l : lanes_)
                l.end = true;
        }
        wake_.notify_all();
    }

    bool done() {
        std::lock_guard lock(mutex_);
        return finishedLanes_ == 2;
    }
    bool failed() {
        std::lock_guard lock(mutex_);
        return writeFailed_;
    }
    QByteArray sha256Hex() {
        if (!hashed_)
            return {};
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(hash_, digest, &length);
        return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
    }

private:
    struct Lane {
        std::deque<QByteArray> queue;
        qint64 bytes = 0;
        bool end = false;
    };

    void run(int lane) {
        for (;;) {
            QByteArray piece;
            {
                std::unique_lock lock(mutex_);
                Lane& l = lanes_[lane];
                wake_.wait(lock, [&] { return !l.queue.empty() || l.end; });
                if (cancelled_)
                    return;
                if (l.queue.empty()) {
                    ++finishedLanes_;
                    if (finishedLanes_ == 2)
                        lock.unlock(), notify_();
                    return;
                }
                piece = l.queue.front();
            }
            if (lane == 0) {
                EVP_DigestUpdate(hash_, piece.constData(), size_t(piece.size()));
            } else {
                for (qsizetype done = 0; done < piece.size();) {
                    const ssize_t n = ::write(fd_, piece.constData() + done, size_t(piece.size() - done));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0) {
                        std::lock_guard lock(mutex_);
                        writeFailed_ = true;
                        break;
                    }
                    done += n;
                }
            }
            bool notify = false;
            {
                std::lock_guard lock(mutex_);
                Lane& l = lanes_[lane];
                l.queue.pop_front();
                l.bytes -= piece.size();
                if (wantRoom_ && std::max(lanes_[0].bytes, lanes_[1].bytes) <= spoolLowWater) {
                    wantRoom_ = false;
                    notify = true;
                }
            }
            if (notify)
                notify_();
        }
    }

    int fd_;
    bool hashed_;
    std::function<void()> notify_;
    EVP_MD_CTX* hash_ = EVP_MD_CTX_new();
    std::mutex mutex_;
    std::condition_variable wake_;
    Lane lanes_[2];
    std::thread threads_[2];
    int finishedLanes_ = 0;
    bool wantRoom_ = false;
    bool writeFailed_ = false;
    bool cancelled_ = false;
};

} // namespace

Json envelopeJson(const Json& data, const Json& misc) {
    Json out = Json::object();
    out["status"] = true;
    out["data"] = data;
    out["misc"] = misc;
    return out;
}

QString Request::queryValue(const QString& key) const {
    for (const auto& [k, v] : query)
        if (k == key)
            return v;
    return {};
}

QString Request::bearer() const {
    const QByteArray auth = header("authorization");
    if (!auth.startsWith("Bearer "))
        return {};
    return QString::fromUtf8(auth.mid(7)).trimmed();
}

Json Request::json() const {
    QByteArray data = body;
    if (!bodyFile.isEmpty()) {
        QFile f(bodyFile);
        if (f.open(QIODevice::ReadOnly))
            data = f.readAll();
    }
    return Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
}

// One client connection: parses requests one after another and writes their answers.
class Connection : public QObject {
public:
    Connection(DevService* service, QTcpSocket* socket)
        : QObject(socket), service_(service), socket_(socket) {
        socket->setReadBufferSize(socketReadBuffer);
        // A reply's head and body are written apart: without this the body of a small reply waits
        // for the client's delayed acknowledgement of the head.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadable);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpSocket* socket() const { return socket_; }
    void setSlow(int chunkBytes, int intervalMs) {
        slowChunk_ = chunkBytes;
        slowInterval_ = intervalMs;
    }
    void setDropMidBody() { dropMidBody_ = true; }

    void writeRaw(const QByteArray& bytes) {
        if (slowChunk_ > 0) {
            pendingSlow_ += bytes;
            if (!slowTimer_) {
                slowTimer_ = new QTimer(this);
                connect(slowTimer_, &QTimer::timeout, this, &Connection::writeSlowPiece);
                slowTimer_->start(slowInterval_);
            }
            return;
        }
        if (dropMidBody_ && bodyBytesWritten_ > 0) {
            socket_->abort();
            return;
        }
        socket_->write(bytes);
    }

    void noteBodyBytes(qint64 n) {
        bodyBytesWritten_ += n;
        if (dropMidBody_ && bodyBytesWritten_ > 0) {
            socket_->flush();
            socket_->abort();
        }
    }

    void finishResponse(bool keepAlive) {
        if (!pendingSlow_.isEmpty()) {
            // The slow writer finishes the response once it has drained.
            finishPending_ = true;
            keepAliveAfterSlow_ = keepAlive;
            return;
        }
        busy_ = false;
        slowChunk_ = 0;
        dropMidBody_ = false;
        bodyBytesWritten_ = 0;
        if (!keepAlive) {
            socket_->disconnectFromHost();
            return;
        }
        QTimer::singleShot(0, this, &Connection::onReadable);
    }

    void abort() { socket_->abort(); }

private:
    void writeSlowPiece() {
        if (!pendingSlow_.isEmpty()) {
            const int n = std::max(1, slowChunk_);
            socket_->write(pendingSlow_.left(n));
            pendingSlow_.remove(0, n);
            return;
        }
        slowTimer_->stop();
        slowTimer_->deleteLater();
        slowTimer_ = nullptr;
        if (finishPending_) {
            finishPending_ = false;
            slowChunk_ = 0;
            finishResponse(keepAliveAfterSlow_);
        }
    }

    void onReadable() {
        if (busy_)
            return;
        // A body whose spool is behind stays in the socket (and TCP holds the client back) instead
        // of piling up here.
        // (Only what is there is asked for: a read allocates what it asks for.)
        if (buffer_.size() < socketReadBuffer)
            buffer_ += socket_->read(std::min(socketReadBuffer - buffer_.size(), socket_->bytesAvailable()));
        while (!busy_) {
            if (!headerDone_) {
                const qsizetype end = buffer_.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (buffer_.size() > headerLimit)
                        socket_->abort();
                    return;
                }
                if (!parseHeader(buffer_.left(end))) {
                    socket_->write(
                        "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket_->disconnectFromHost();
                    return;
                }
                buffer_.remove(0, end + 4);
                headerDone_ = true;
            }
            if (!readBody())
                return;
            headerDone_ = false;
            busy_ = true;
            Request done = std::move(request_);
            request_ = Request{};
            bodyFile_.reset();
            if (done.bodySha256.isEmpty() && !std::exchange(unhashed_, false))
                done.bodySha256 = finishHash();
            service_->dispatch(this, std::move(done));
        }
    }

    bool parseHeader(const QByteArray& head) {
        const auto lines = head.split('\n');
        if (lines.isEmpty())
            return false;
        const auto parts = lines.first().trimmed().split(' ');
        if (parts.size() != 3 || !parts[2].startsWith("HTTP/1."))
            return false;
        request_.method = parts[0];
        const QByteArray target = parts[1];
        const qsizetype q = target.indexOf('?');
        request_.rawPath = QString::fromLatin1(q < 0 ? target : target.left(q));
        request_.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
        request_.rawQuery = q < 0 ? QString() : QString::fromUtf8(target.mid(q + 1));
        for (const auto& piece : request_.rawQuery.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const auto eq = piece.indexOf(QLatin1Char('='));
            auto decode = [](QString s) {
                s.replace(QLatin1Char('+'), QLatin1Char(' '));
                return QUrl::fromPercentEncoding(s.toUtf8());
            };
            request_.query.append(
                {decode(eq < 0 ? piece : piece.left(eq)), eq < 0 ? QString() : decode(piece.mid(eq + 1))});
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            request_.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        // HTTP/1.0, or a client that asked for it, gets the connection closed after the answer.
        closeAfter_ =
            parts[2] == "HTTP/1.0" || request_.headers.value("connection").toLower().contains("close");
        if (request_.headers.contains("transfer-encoding"))
            return false; // uploads come with their exact length
        bool ok = true;
        remaining_ = request_.headers.contains("content-length")
                         ? request_.headers.value("content-length").toLongLong(&ok)
                         : 0;
        if (!ok || remaining_ < 0)
            return false;
        request_.bodyLength = remaining_;
        startHash();
        unhashed_ = false;
        if (remaining_ > inMemoryBodyLimit) {
            bodyFile_ = std::make_unique<QTemporaryFile>(
                QDir(service_->dataDir()).filePath(QStringLiteral("body-XXXXXX")));
            bodyFile_->setAutoRemove(false);
            if (!bodyFile_->open())
                return false;
            request_.bodyFile = bodyFile_->fileName();
            QPointer<Connection> self(this);
            unhashed_ = !service_->hashesBody(request_.method, request_.path);
            spool_ = std::make_unique<BodySpool>(int(bodyFile_->handle()), !unhashed_, [self] {
                QMetaObject::invokeMethod(
                    self.data(),
                    [self] {
                        if (self)
                            self->onReadable();
                    },
                    Qt::QueuedConnection);
            });
            spoolEnded_ = false;
        }
        return true;
    }

    bool readBody() {
        if (spool_)
            return spoolBody();
        if (remaining_ > 0 && !buffer_.isEmpty()) {
            const qint64 n = std::min<qint64>(remaining_, buffer_.size());
            EVP_DigestUpdate(hash_, buffer_.constData(), size_t(n));
            if (bodyFile_)
                bodyFile_->write(buffer_.constData(), n);
            else
                request_.body.append(buffer_.constData(), n);
            buffer_.remove(0, n);
            remaining_ -= n;
        }
        if (remaining_ > 0) {
            buffer_ += socket_->readAll();
            if (!buffer_.isEmpty())
                return readBody();
            return false;
        }
        if (bodyFile_)
            bodyFile_->close();
        return true;
    }

    // Hands the body on to the spool as it comes, holding back while the spool is behind; complete
    // once the spool has hashed and written all of it.
    bool spoolBody() {
        for (;;) {
            while (remaining_ > 0 && !buffer_.isEmpty()) {
                if (spool_->backlog() > spoolHighWater)
                    return false; // the spool calls back when it has room
                const qint64 n = std::min<qint64>(remaining_, buffer_.size());
                if (n == buffer_.size()) {
                    spool_->add(buffer_);
                    buffer_.clear();
                } else {
                    spool_->add(buffer_.left(n));
                    buffer_.remove(0, n);
                }
                remaining_ -= n;
            }
            if (remaining_ == 0)
                break;
            buffer_ += socket_->readAll();
            if (buffer_.isEmpty())
                return false;
        }
        if (!spoolEnded_) {
            spoolEnded_ = true;
            spool_->finish();
        }
        if (!spool_->done())
            return false;
        const bool failed = spool_->failed();
        request_.bodySha256 = spool_->sha256Hex();
        spool_.reset();
        if (failed || !bodyFile_->flush()) {
            socket_->abort();
            return false;
        }
        bodyFile_->close();
        return true;
    }

    void startHash() {
        if (!hash_)
            hash_ = EVP_MD_CTX_new();
        EVP_DigestInit_ex(hash_, EVP_sha256(), nullptr);
    }

    QByteArray finishHash() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(hash_, digest, &length);
        return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
    }

public:
    ~Connection() override { EVP_MD_CTX_free(hash_); }
    bool closeAfter_ = false;

private:
    EVP_MD_CTX* hash_ = nullptr;
    DevService* service_;
    QTcpSocket* socket_;
    QByteArray buffer_;
    Request request_;
    std::unique_ptr<QTemporaryFile> bodyFile_;
    std::unique_ptr<BodySpool> spool_;
    bool spoolEnded_ = false;
    bool unhashed_ = false; // the spooled body of this request is kept without its hash
    qint64 remaining_ = 0;
    bool headerDone_ = false;
    bool busy_ = false;
    int slowChunk_ = 0;
    int slowInterval_ = 0;
    bool finishPending_ = false;
    bool keepAliveAfterSlow_ = true;
    bool dropMidBody_ = false;
    qint64 bodyBytesWritten_ = 0;
    QByteArray pendingSlow_;
    QTimer* slowTimer_ = nullptr;
};

Responder::Responder(QPointer<Connection> connection, bool headRequest)
    : connection_(std::move(connection)), head_(headRequest) {}

Responder::~Responder() {
    if (!connection_)
        return;
    if (!started_)
        connection_->abort();
    else if (!ended_)
        connection_->abort();
}

bool Responder::connected() const {
    return connection_ && connection_->socket()->state() == QAbstractSocket::ConnectedState;
}

void Responder::send(int status, const QByteArray& contentType, const QByteArray& body,
                     const QList<QPair<QByteArray, QByteArray>>& headers) {
    auto all = headers;
    if (!contentType.isEmpty())
        all.prepend({"Content-Type", contentType});
    begin(status, all, body.size());
    write(body);
    end();
}

void Responder::json(int status, const Json& value, const QList<QPair<QByteArray, QByteArray>>& headers) {
    const std::string text = value.dump();
    send(status, "application/json; charset=utf-8", QByteArray(text.data(), qsizetype(text.size())), headers);
}

void Responder::envelope(const Json& data, const Json& misc) {
    json(200, envelopeJson(data, misc));
}

void Responder::fail(int status, const QString& message) {
    Json out = Json::object();
    out["status"] = false;
    out["message"] = message.toStdString();
    json(status, out);
}

void Responder::begin(int status, const QList<QPair<QByteArray, QByteArray>>& headers, qint64 contentLength) {
    if (started_ || !connection_)
        return;
    started_ = true;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    if (contentLength >= 0) {
        head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    } else {
        chunked_ = true;
        head += "Transfer-Encoding: chunked\r\n";
    }
    head += "\r\n";
    connection_->writeRaw(head);
}

void Responder::write(const QByteArray& piece) {
    if (!connection_ || !started_ || ended_ || piece.isEmpty() || head_)
        return;
    if (chunked_)
        connection_->writeRaw(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    else
        connection_->writeRaw(piece);
    connection_->noteBodyBytes(piece.size());
}

void Responder::end() {
    if (!connection_ || !started_ || ended_)
        return;
    ended_ = true;
    if (chunked_ && !head_)
        connection_->writeRaw("0\r\n\r\n");
    connection_->finishResponse(!connection_->closeAfter_);
}

void Responder::whenDrained(qint64 lowWater, std::function<void()> next) {
    if (!connection_)
        return;
    QTcpSocket* socket = connection_->socket();
    if (socket->bytesToWrite() <= lowWater) {
        QTimer::singleShot(0, socket, std::move(next));
        return;
    }
    auto link = std::make_shared<QMetaObject::Connection>();
    *link = QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, lowWater, next, link] {
        if (socket->bytesToWrite() > lowWater)
            return;
        QObject::disconnect(*link);
        next();
    });
}

bool DevService::hashesBody(const QByteArray& method, const QString& path) const {
    for (const BodyFilter& filter : unhashed_)
        if (filter(method, path))
            return false;
    return true;
}

void Responder::drop() {
    ended_ = true;
    started_ = true;
    if (connection_)
        connection_->abort();
}

DevService::DevService(QString dataDir, QObject* parent) : QObject(parent), dataDir_(std::move(dataDir)) {
    if (dataDir_.isEmpty()) {
        tempDir_ = std::make_unique<QTemporaryDir>();
        dataDir_ = tempDir_->path();
    }
    QDir().mkpath(dataDir_);
    for (const auto& [name, area] : areas()) {
        Q_UNUSED(name);
        area(*this);
    }
}

DevService::~DevService() = default;

int DevService::registerArea(const char* name, Area area) {
    areas().emplace_back(name, area);
    return int(areas().size());
}

bool DevService::listen(const QHostAddress& address, quint16 port) {
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection())
            new Connection(this, socket);
    });
    return server_->listen(address, port);
}

bool DevService::listenTls(const QSslConfiguration& tls, const QHostAddress& address, quint16 port) {
    auto* server = new QSslServer(this);
    server->setSslConfiguration(tls);
    server_ = server;
    tls_ = true;
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection())
            new Connection(this, socket);
    });
    return server_->listen(address, port);
}

quint16 DevService::port() const {
    return server_ ? server_->serverPort() : 0;
}

QString DevService::origin() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port());
}

void DevService::route(const QByteArray& method, const QString& pattern, Handler handler) {
    Route r;
    r.method = method;
    r.segments = pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!r.segments.isEmpty() && r.segments.last() == QLatin1String("*")) {
        r.tail = true;
        r.segments.removeLast();
    }
    r.handler = std::move(handler);
    routes_.append(std::move(r));
}

void DevService::intercept(Interceptor interceptor) {
    interceptors_.append(std::move(interceptor));
}

void DevService::addFault(Fault fault) {
    faults_.append(std::move(fault));
}

void DevService::failNext(const QString& pathPrefix, int status, int count) {
    Fault f;
    f.kind = Fault::Kind::Status;
    f.pathPrefix = pathPrefix;
    f.status = status;
    f.remaining = count;
    addFault(f);
}

void DevService::dropNext(const QString& pathPrefix, int count) {
    Fault f;
    f.kind = Fault::Kind::Drop;
    f.pathPrefix = pathPrefix;
    f.remaining = count;
    addFault(f);
}

void DevService::slowBodyNext(const QString& pathPrefix, int chunkBytes, int intervalMs, int count) {
    Fault f;
    f.kind = Fault::Kind::SlowBody;
    f.pathPrefix = pathPrefix;
    f.chunkBytes = chunkBytes;
    f.intervalMs = intervalMs;
    f.remaining = count;
    addFault(f);
}

void DevService::clearFaults() {
    faults_.clear();
}

QList<LoggedRequest> DevService::requestsTo(const QString& path) const {
    QList<LoggedRequest> out;
    for (const auto& r : log_)
        if (r.path == path)
            out.append(r);
    return out;
}

std::optional<Fault> DevService::takeFault(const Request& request) {
    for (qsizetype i = 0; i < faults_.size(); ++i) {
        Fault& f = faults_[i];
        if (!request.path.startsWith(f.pathPrefix))
            continue;
        if (!f.method.isEmpty() && f.method != request.method)
            continue;
        Fault taken = f;
        if (--f.remaining <= 0)
            faults_.removeAt(i);
        return taken;
    }
    return std::nullopt;
}

void DevService::replay(Request request) {
    replaying_ = true;
    dispatch(nullptr, std::move(request));
    replaying_ = false;
}

void DevService::dispatch(Connection* connection, Request request) {
    if (observer_ && !replaying_)
        observer_(request);
    if (logging_)
        log_.append(LoggedRequest{request.method,
                                  request.path,
                                  request.rawQuery,
                                  request.rawPath,
                                  request.headers,
                                  request.body.left(64 * 1024),
                                  QDateTime::currentDateTimeUtc()});
    Q_EMIT requestReceived(QString::fromLatin1(request.method), request.path);

    auto responder = std::make_shared<Responder>(QPointer<Connection>(connection), request.method == "HEAD");
    if (auto fault = connection ? takeFault(request) : std::nullopt) {
        switch (fault->kind) {
        case Fault::Kind::Status:
            responder->fail(fault->status, QStringLiteral("Injected failure."));
            return;
        case Fault::Kind::Drop:
            responder->drop();
            return;
        case Fault::Kind::SlowBody:
            connection->setSlow(fault->chunkBytes, fault->intervalMs);
            break;
        case Fault::Kind::DropMidBody:
            connection->setDropMidBody();
            break;
        }
    }

    for (const auto& interceptor : std::as_const(interceptors_))
        if (interceptor(request, responder))
            return;

    // Segments as sent, each decoded on its own: an encoded "/" stays inside its segment.
    QStringList segments;
    for (const QString& raw : request.rawPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments.append(QUrl::fromPercentEncoding(raw.toLatin1()));
    bool pathMatched = false;
    for (const auto& r : std::as_const(routes_)) {
        if (r.tail ? segments.size() < r.segments.size() : segments.size() != r.segments.size())
            continue;
        // The literal segments first: every request is tried against every route before its own.
        bool ok = true;
        for (qsizetype i = 0; i < r.segments.size() && ok; ++i)
            ok = r.segments[i].startsWith(QLatin1Char(':')) || r.segments[i] == segments[i];
        if (!ok)
            continue;
        pathMatched = true;
        if (r.method != request.method && !(r.method == "GET" && request.method == "HEAD"))
            continue;
        QHash<QString, QString> params;
        for (qsizetype i = 0; i < r.segments.size(); ++i)
            if (r.segments[i].startsWith(QLatin1Char(':')))
                params.insert(r.segments[i].mid(1), segments[i]);
        if (r.tail)
            params.insert(QStringLiteral("*"), segments.mid(r.segments.size()).join(QLatin1Char('/')));
        request.params = std::move(params);
        r.handler(request, responder);
        return;
    }
    responder->fail(pathMatched ? 405 : 404,
                    pathMatched ? QStringLiteral("Method not allowed.") : QStringLiteral("Not found."));
}

} // namespace devservice
