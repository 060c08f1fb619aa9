#include "dev_service.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <openssl/evp.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <variant>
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

// Text that percent-decoding would give back unchanged (no escapes, nothing beyond ASCII).
template <class Text> bool plainAscii(const Text& text) {
    for (const auto c : text) {
        const auto code = static_cast<unsigned>(QChar(c).unicode());
        if (code == '%' || code >= 0x80)
            return false;
    }
    return true;
}

constexpr qint64 inMemoryBodyLimit = 1024 * 1024;
constexpr qint64 headerLimit = 64 * 1024;
// What a connection takes from its socket at most before it is read, and what a spooled body may
// have waiting for its hash and its write before the connection stops reading (and TCP holds the
// client back). Kept small: a request answered before the next is sent (an upload's parts) waits
// for all that these hold to drain, and at 2 and 4 MiB that cost an 8 MiB part half its time.
constexpr qint64 socketReadBuffer = 512 * 1024;
constexpr qint64 spoolHighWater = 1024 * 1024;
constexpr qint64 spoolLowWater = 256 * 1024;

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

// The byte stream under a connection: a plain TCP socket read and written with the system's own
// calls, or a Qt socket where TLS is needed. QTcpSocket copies every piece through buffers of its own
// and turns its write notifier on and off for every answer, which cost more than a small request.
class Wire {
public:
    virtual ~Wire() = default;
    // Appends up to max bytes of what has arrived to buffer; false when nothing came.
    virtual bool readInto(QByteArray& buffer, qint64 max) = 0;
    // Whether the connection still reads: off once the caller's buffer is full, so the socket holds
    // the rest (and TCP holds the client back). Reading on keeps the end of the peer in sight.
    virtual void setReading(bool on) = 0;
    virtual void write(const QByteArray& bytes) = 0;
    // Sends what is queued now, where it can.
    virtual void flush() = 0;
    virtual qint64 bytesToWrite() const = 0;
    virtual bool connected() const = 0;
    // Closes at once, dropping what is queued.
    virtual void abort() = 0;
    // Closes once what is queued has gone out.
    virtual void closeAfterWrites() = 0;

    std::function<void()> readable; // bytes (or the end) came
    std::function<void()> written;  // queued bytes went out
    std::function<void()> gone;     // closed, by either side
};

class PlainWire : public Wire {
public:
    PlainWire(qintptr fd, QObject* context) : fd_(int(fd)) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        // A reply's head and body may go out apart: without this the body of a small reply waits
        // for the client's delayed acknowledgement of the head.
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        reader_ = new QSocketNotifier(fd, QSocketNotifier::Read, context);
        writer_ = new QSocketNotifier(fd, QSocketNotifier::Write, context);
        writer_->setEnabled(false);
        QObject::connect(reader_, &QSocketNotifier::activated, context, [this] {
            if (readable)
                readable();
        });
        QObject::connect(writer_, &QSocketNotifier::activated, context, [this] { drain(); });
    }
    ~PlainWire() override { shut(); }

    bool readInto(QByteArray& buffer, qint64 max) override {
        if (fd_ < 0)
            return false;
        bool got = false;
        // Room for all of it at once: grown by each read, the buffer was copied over and over.
        if (buffer.capacity() < buffer.size() + max)
            buffer.reserve(buffer.size() + max);
        while (max > 0) {
            const qsizetype old = buffer.size();
            const qint64 room = std::min<qint64>(max, 256 * 1024);
            buffer.resize(old + room);
            const ssize_t n = ::recv(fd_, buffer.data() + old, size_t(room), 0);
            buffer.resize(old + std::max<ssize_t>(n, 0));
            if (n > 0) {
                got = true;
                max -= n;
                if (n < room)
                    break;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // The end of the peer's stream, or a failure: what is queued still goes out, as
            // QTcpSocket did.
            reader_->setEnabled(false);
            peerEnded_ = true;
            closeAfterWrites();
            break;
        }
        return got;
    }

    void setReading(bool on) override {
        if (fd_ >= 0 && !peerEnded_)
            reader_->setEnabled(on);
    }

    void write(const QByteArray& bytes) override {
        if (fd_ < 0 || closing_ || bytes.isEmpty())
            return;
        queue_.push_back(bytes);
        queued_ += bytes.size();
        if (queue_.size() == 1)
            drain();
    }

    void flush() override { drain(); }
    qint64 bytesToWrite() const override { return queued_; }
    bool connected() const override { return fd_ >= 0 && !closing_; }

    void abort() override {
        if (fd_ < 0)
            return;
        queue_.clear();
        queued_ = 0;
        shut();
        if (gone)
            gone();
    }

    void closeAfterWrites() override {
        if (fd_ < 0)
            return;
        closing_ = true;
        if (queue_.empty())
            abort();
    }

private:
    void drain() {
        while (fd_ >= 0 && !queue_.empty()) {
            const QByteArray& front = queue_.front();
            const ssize_t n =
                ::send(fd_, front.constData() + offset_, size_t(front.size() - offset_), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n < 0) {
                abort();
                return;
            }
            offset_ += n;
            queued_ -= n;
            if (offset_ == front.size()) {
                queue_.pop_front();
                offset_ = 0;
            }
        }
        if (fd_ < 0)
            return;
        writer_->setEnabled(!queue_.empty());
        if (queue_.empty() && closing_) {
            abort();
            return;
        }
        if (written)
            written();
    }

    void shut() {
        if (fd_ < 0)
            return;
        reader_->setEnabled(false);
        writer_->setEnabled(false);
        ::close(fd_);
        fd_ = -1;
    }

    int fd_;
    QSocketNotifier* reader_;
    QSocketNotifier* writer_;
    std::deque<QByteArray> queue_;
    qsizetype offset_ = 0;
    qint64 queued_ = 0;
    bool closing_ = false;
    bool peerEnded_ = false;
};

// TLS connections keep Qt's socket.
class QtWire : public Wire {
public:
    QtWire(QTcpSocket* socket, QObject* context) : socket_(socket) {
        socket->setParent(context);
        socket->setReadBufferSize(socketReadBuffer);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(socket, &QTcpSocket::readyRead, context, [this] {
            if (readable)
                readable();
        });
        QObject::connect(socket, &QTcpSocket::bytesWritten, context, [this] {
            if (written)
                written();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, context, [this] {
            if (gone)
                gone();
        });
    }

    bool readInto(QByteArray& buffer, qint64 max) override {
        // Only what is there is asked for: a read allocates what it asks for.
        const qint64 n = std::min(max, socket_->bytesAvailable());
        if (n <= 0)
            return false;
        buffer += socket_->read(n);
        return true;
    }
    void setReading(bool) override {} // the socket's own read buffer has its bound
    void write(const QByteArray& bytes) override { socket_->write(bytes); }
    void flush() override { socket_->flush(); }
    qint64 bytesToWrite() const override { return socket_->bytesToWrite(); }
    bool connected() const override { return socket_->state() == QAbstractSocket::ConnectedState; }
    void abort() override { socket_->abort(); }
    void closeAfterWrites() override { socket_->disconnectFromHost(); }

private:
    QTcpSocket* socket_;
};

// One client connection: parses requests one after another and writes their answers.
class Connection : public QObject {
public:
    // Takes the socket (a plain descriptor, or a Qt socket where TLS is needed).
    Connection(DevService* service, std::variant<qintptr, QTcpSocket*> socket)
        : QObject(service), service_(service) {
        if (const auto* fd = std::get_if<qintptr>(&socket))
            wire_ = std::make_unique<PlainWire>(*fd, this);
        else
            wire_ = std::make_unique<QtWire>(std::get<QTcpSocket*>(socket), this);
        wire_->readable = [this] { onSocketReadable(); };
        wire_->written = [this] { onWritten(); };
        wire_->gone = [this] {
            gone_ = true;
            deleteLater();
        };
    }

    bool connected() const { return !gone_ && wire_->connected(); }
    qint64 bytesToWrite() const { return wire_->bytesToWrite(); }
    // Calls next once at most lowWater bytes are left to send; never once the connection is gone.
    void whenDrained(qint64 lowWater, std::function<void()> next) {
        if (gone_)
            return;
        if (wire_->bytesToWrite() <= lowWater) {
            QTimer::singleShot(0, this, std::move(next));
            return;
        }
        drainWaiters_.push_back({lowWater, std::move(next)});
    }
    void setSlow(int chunkBytes, int intervalMs) {
        slowChunk_ = chunkBytes;
        slowInterval_ = intervalMs;
    }
    void setDropMidBody() { dropMidBody_ = true; }
    // No fault slows or cuts what is written.
    bool plainWrites() const { return slowChunk_ <= 0 && !dropMidBody_; }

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
            wire_->abort();
            return;
        }
        wire_->write(bytes);
    }

    void noteBodyBytes(qint64 n) {
        bodyBytesWritten_ += n;
        if (dropMidBody_ && bodyBytesWritten_ > 0) {
            wire_->flush();
            wire_->abort();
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
            wire_->closeAfterWrites();
            return;
        }
        // Out now rather than at the next turn of the event loop.
        wire_->flush();
        // An answer given while the request was dispatched: the reading loop goes on by itself.
        if (!reading_)
            QTimer::singleShot(0, this, &Connection::onReadable);
    }

    void abort() { wire_->abort(); }

private:
    void writeSlowPiece() {
        if (!pendingSlow_.isEmpty()) {
            const int n = std::max(1, slowChunk_);
            wire_->write(pendingSlow_.left(n));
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

    void onWritten() {
        for (std::size_t i = 0; i < drainWaiters_.size();) {
            if (wire_->bytesToWrite() > drainWaiters_[i].first) {
                ++i;
                continue;
            }
            auto next = std::move(drainWaiters_[i].second);
            drainWaiters_.erase(drainWaiters_.begin() + qsizetype(i));
            next();
            if (gone_)
                return;
        }
    }

    void onSocketReadable() {
        // While a request is answered the socket is still read (up to the buffer's bound), so the
        // end of the peer is seen at once.
        pull();
        onReadable();
    }

    // Takes what has arrived, up to the buffer's bound; false when nothing came. A body whose
    // spool is behind stays in the socket (and TCP holds the client back) instead of piling up here.
    bool pull() {
        bool got = false;
        if (buffer_.size() < socketReadBuffer)
            got = wire_->readInto(buffer_, socketReadBuffer - buffer_.size());
        wire_->setReading(buffer_.size() < socketReadBuffer);
        return got;
    }

    void onReadable() {
        if (busy_ || gone_ || reading_)
            return;
        reading_ = true;
        struct Reading {
            bool* flag;
            ~Reading() { *flag = false; }
        } reading{&reading_};
        pull();
        while (!busy_ && !gone_) {
            if (!headerDone_) {
                const qsizetype end = buffer_.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (buffer_.size() > headerLimit)
                        wire_->abort();
                    return;
                }
                if (!parseHeader(QByteArrayView(buffer_).first(end))) {
                    wire_->write(
                        "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    wire_->closeAfterWrites();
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

    bool parseHeader(QByteArrayView head) {
        // Lines are read in place: splitting the head into copies cost more than the rest of a
        // small request.
        const auto nextLine = [&head](qsizetype* at) {
            const qsizetype start = *at;
            qsizetype end = head.indexOf('\n', start);
            if (end < 0)
                end = head.size();
            *at = end + 1;
            return head.sliced(start, end - start).trimmed();
        };
        qsizetype at = 0;
        const QByteArrayView first = nextLine(&at);
        const qsizetype sp1 = first.indexOf(' ');
        const qsizetype sp2 = sp1 < 0 ? -1 : first.indexOf(' ', sp1 + 1);
        if (sp1 <= 0 || sp2 <= sp1 + 1 || first.indexOf(' ', sp2 + 1) >= 0)
            return false;
        const QByteArrayView version = first.sliced(sp2 + 1);
        if (!version.startsWith("HTTP/1."))
            return false;
        request_.method = first.first(sp1).toByteArray();
        const QByteArrayView target = first.sliced(sp1 + 1, sp2 - sp1 - 1);
        const qsizetype q = target.indexOf('?');
        const QByteArrayView rawPath = q < 0 ? target : target.first(q);
        request_.rawPath = QString::fromLatin1(rawPath);
        request_.path =
            plainAscii(rawPath) ? request_.rawPath : QUrl::fromPercentEncoding(rawPath.toByteArray());
        request_.rawQuery = q < 0 ? QString() : QString::fromUtf8(target.sliced(q + 1));
        for (const auto& piece : request_.rawQuery.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const auto eq = piece.indexOf(QLatin1Char('='));
            auto decode = [](QString s) {
                s.replace(QLatin1Char('+'), QLatin1Char(' '));
                return QUrl::fromPercentEncoding(s.toUtf8());
            };
            request_.query.append(
                {decode(eq < 0 ? piece : piece.left(eq)), eq < 0 ? QString() : decode(piece.mid(eq + 1))});
        }
        while (at < head.size()) {
            const QByteArrayView line = nextLine(&at);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            request_.headers.insert(line.first(colon).trimmed().toByteArray().toLower(),
                                    line.sliced(colon + 1).trimmed().toByteArray());
        }
        // HTTP/1.0, or a client that asked for it, gets the connection closed after the answer.
        closeAfter_ =
            version == "HTTP/1.0" || request_.headers.value("connection").toLower().contains("close");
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
            pull();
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
            pull();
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
            wire_->abort();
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
    std::unique_ptr<Wire> wire_;
    bool gone_ = false;
    bool reading_ = false; // in the reading loop (which dispatches the requests)
    std::vector<std::pair<qint64, std::function<void()>>> drainWaiters_;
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
    return connection_ && connection_->connected();
}

void Responder::send(int status, const QByteArray& contentType, const QByteArray& body,
                     const QList<QPair<QByteArray, QByteArray>>& headers) {
    auto all = headers;
    if (!contentType.isEmpty())
        all.prepend({"Content-Type", contentType});
    // A whole answer goes out as one write, unless a fault is to cut or slow its body.
    if (connection_ && !started_ && !head_ && connection_->plainWrites()) {
        started_ = true;
        QByteArray out = head(status, all, body.size());
        out += body;
        connection_->writeRaw(out);
        connection_->noteBodyBytes(body.size());
        end();
        return;
    }
    begin(status, all, body.size());
    write(body);
    end();
}

void Responder::json(int status, const Json& value, const QList<QPair<QByteArray, QByteArray>>& headers) {
    const std::string text = value.dump();
    send(status, "application/json; charset=utf-8", QByteArray(text.data(), qsizetype(text.size())), headers);
}

void Responder::envelope(const Json& data, const Json& misc) {
    // The envelope's text without a copy of the data into an envelope object (the same bytes as
    // envelopeJson(data, misc).dump()).
    std::string text = "{\"status\":true,\"data\":";
    text += data.dump();
    text += ",\"misc\":";
    text += misc.dump();
    text += '}';
    send(200, "application/json; charset=utf-8", QByteArray(text.data(), qsizetype(text.size())));
}

void Responder::fail(int status, const QString& message) {
    Json out = Json::object();
    out["status"] = false;
    out["message"] = message.toStdString();
    json(status, out);
}

QByteArray Responder::head(int status, const QList<QPair<QByteArray, QByteArray>>& headers,
                           qint64 contentLength) {
    QByteArray out;
    out.reserve(256);
    out += "HTTP/1.1 ";
    out += QByteArray::number(status);
    out += ' ';
    out += reason(status);
    out += "\r\n";
    for (const auto& [name, value] : headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    if (contentLength >= 0) {
        out += "Content-Length: ";
        out += QByteArray::number(contentLength);
        out += "\r\n";
    } else {
        chunked_ = true;
        out += "Transfer-Encoding: chunked\r\n";
    }
    out += "\r\n";
    return out;
}

void Responder::begin(int status, const QList<QPair<QByteArray, QByteArray>>& headers, qint64 contentLength) {
    if (started_ || !connection_)
        return;
    started_ = true;
    connection_->writeRaw(head(status, headers, contentLength));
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
    connection_->whenDrained(lowWater, std::move(next));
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

namespace {

// Hands each accepted descriptor over as it is, without a QTcpSocket around it.
class PlainServer : public QTcpServer {
public:
    PlainServer(std::function<void(qintptr)> accepted, QObject* parent)
        : QTcpServer(parent), accepted_(std::move(accepted)) {}

protected:
    void incomingConnection(qintptr descriptor) override { accepted_(descriptor); }

private:
    std::function<void(qintptr)> accepted_;
};

} // namespace

bool DevService::listen(const QHostAddress& address, quint16 port) {
    server_ = new PlainServer([this](qintptr descriptor) { new Connection(this, descriptor); }, this);
    return server_->listen(address, port);
}

bool DevService::listenTls(const QSslConfiguration& tls, const QHostAddress& address, quint16 port) {
    auto* server = new QSslServer(this);
    server->setSslConfiguration(tls);
    server_ = server;
    tls_ = true;
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection())
            new Connection(this, std::variant<qintptr, QTcpSocket*>(socket));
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
        segments.append(plainAscii(raw) ? raw : QUrl::fromPercentEncoding(raw.toLatin1()));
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
